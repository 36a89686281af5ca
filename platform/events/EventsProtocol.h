#pragma once
// What publishers, jobs and the launcher's event-stream broker say to each other: dictionary
// messages on the broker's service. Requests carry "Request"; the broker's messages carry
// "Event". Error numbers are the device's.

#include <string_view>

namespace platform::events::protocol {

inline constexpr std::string_view kServiceName = "com.tamsor.platform.events";

inline constexpr std::string_view kRequestKey = "Request";
inline constexpr std::string_view kEventKey = "Event";

// Publisher requests.
inline constexpr std::string_view kActivate = "Activate";          // Stream, InitialLoadNotice -> Error
inline constexpr std::string_view kFire = "Fire";                  // Stream, Token, Payload, Boost, FireId? -> Error
inline constexpr std::string_view kSetKeepAlive = "SetKeepAlive";  // Stream, Token, KeepAlive -> Error
inline constexpr std::string_view kEventName = "EventName";        // Stream, Token -> Name | Error
// Job requests.
inline constexpr std::string_view kSetHandler = "SetHandler";  // Stream -> Error
inline constexpr std::string_view kSetEvent = "SetEvent";      // Stream, Name, Descriptor (absent: remove) -> Error
inline constexpr std::string_view kGetEvent = "GetEvent";      // Stream, Name -> Descriptor? | Error
inline constexpr std::string_view kHandled = "Handled";        // DeliveryId, Reply (one-way)
inline constexpr std::string_view kShouldDefer = "ShouldDefer";  // Name -> Defer

// Broker events to publishers.
inline constexpr std::string_view kAdded = "Added";                  // Stream, Token, Descriptor
inline constexpr std::string_view kRemoved = "Removed";              // Stream, Token
inline constexpr std::string_view kInitialLoadDone = "InitialLoadDone";  // Stream
inline constexpr std::string_view kFireReply = "FireReply";          // FireId, Reply | Error
// Broker events to jobs.
inline constexpr std::string_view kLaunchEvent = "LaunchEvent";  // Stream, DeliveryId, Payload, WantsReply

inline constexpr std::string_view kStreamKey = "Stream";
inline constexpr std::string_view kTokenKey = "Token";
inline constexpr std::string_view kDescriptorKey = "Descriptor";
inline constexpr std::string_view kPayloadKey = "Payload";
inline constexpr std::string_view kBoostKey = "Boost";
inline constexpr std::string_view kFireIdKey = "FireId";
inline constexpr std::string_view kDeliveryIdKey = "DeliveryId";
inline constexpr std::string_view kWantsReplyKey = "WantsReply";
inline constexpr std::string_view kReplyKey = "Reply";
inline constexpr std::string_view kKeepAliveKey = "KeepAlive";
inline constexpr std::string_view kInitialLoadNoticeKey = "InitialLoadNotice";
inline constexpr std::string_view kNameKey = "Name";
inline constexpr std::string_view kDeferKey = "Defer";
inline constexpr std::string_view kErrorKey = "Error";

}  // namespace platform::events::protocol

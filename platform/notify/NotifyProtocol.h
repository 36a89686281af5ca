#pragma once
// What the notification clients and the broker say to each other: dictionary messages on the
// broker's service, one connection per client process. Requests carry "Request"; the broker's
// messages to a client carry "Event".

#include <string_view>

namespace platform::notify::protocol {

inline constexpr std::string_view kServiceName = "com.tamsor.platform.notifyd";

inline constexpr std::string_view kRequestKey = "Request";
inline constexpr std::string_view kEventKey = "Event";

// Requests (all but Cancel expect a reply).
inline constexpr std::string_view kPost = "Post";            // Name
inline constexpr std::string_view kSetState = "SetState";    // Name, State
inline constexpr std::string_view kGetState = "GetState";    // Name -> State, Generation
inline constexpr std::string_view kRegister = "Register";    // Name, Token, SkipOwnPosts
inline constexpr std::string_view kCancel = "Cancel";        // Token (one-way)
inline constexpr std::string_view kSuspend = "Suspend";      // Pid -> Error
inline constexpr std::string_view kResume = "Resume";        // Pid -> Error

// Events.
inline constexpr std::string_view kNotify = "Notify";  // Token

inline constexpr std::string_view kNameKey = "Name";
inline constexpr std::string_view kStateKey = "State";
inline constexpr std::string_view kGenerationKey = "Generation";
inline constexpr std::string_view kTokenKey = "Token";
inline constexpr std::string_view kSkipOwnPostsKey = "SkipOwnPosts";
inline constexpr std::string_view kPidKey = "Pid";
inline constexpr std::string_view kErrorKey = "Error";

}  // namespace platform::notify::protocol

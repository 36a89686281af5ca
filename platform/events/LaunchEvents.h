#pragma once
// Names shared by every side of launch-event streams.

#include <string_view>

namespace platform::events {

// The entitlement a process needs to publish a stream.
inline constexpr std::string_view kEventMonitorEntitlement = "com.tamsor.private.xpc.zideved.event-monitor";

// Streams the launcher serves itself.
inline constexpr std::string_view kNotificationMatchingStream = "com.tamsor.notifyd.matching";
inline constexpr std::string_view kActivityStream = "com.tamsor.xpc.activity";

// Key of a job's definition: {stream: {subscription name: descriptor}}.
inline constexpr std::string_view kLaunchEventsKey = "LaunchEvents";

// Every event a job receives names the subscription it fired for under this key.
inline constexpr std::string_view kEventNameKey = "EventName";

// The notification-matching descriptor's and event's key.
inline constexpr std::string_view kNotificationKey = "Notification";

}  // namespace platform::events

#pragma once
// The messaging client framework's always-log: lines kept under a tag whatever the log level,
// each appended to "/var/mobile/Library/Logs/MessagingAlwaysLog/<tag>.log" (kAlwaysLogFolder),
// which diagnostics gathering and tests read. A tag logs unless the mobile preference domain
// "com.tamsor.messaging.AlwaysLog" lists it under "DisabledTags". A tag is a file name (no "/",
// not "." or ".."); a line of another tag, or one that cannot be written, is dropped.

#include <string>
#include <string_view>
#include <vector>

namespace platform::messagingclient {

inline constexpr std::string_view kAlwaysLogFolder = "/var/mobile/Library/Logs/MessagingAlwaysLog";
inline constexpr std::string_view kAlwaysLogDomain = "com.tamsor.messaging.AlwaysLog";
inline constexpr std::string_view kAlwaysLogDisabledTagsKey = "DisabledTags";

bool alwaysLogWillLog(std::string_view tag);
void alwaysLog(std::string_view tag, std::string_view text);
// The tag's lines so far, oldest first.
std::vector<std::string> alwaysLogLines(std::string_view tag);

}  // namespace platform::messagingclient

#pragma once
// The feeds the simulated shell reads (platform/simfeed); internal to the shell library.

namespace platform::shell::detail {

inline constexpr const char* kApplicationStateFeed = "shell.application-state";
inline constexpr const char* kApplicationInfoFeed = "shell.application-info";
inline constexpr const char* kDisplayLayoutFeed = "shell.display-layout";

}  // namespace platform::shell::detail

#pragma once
// Test points: where a test may stop a daemon at one exact step (a request taken, nothing of it
// done) or make a step throw. Off unless the process's environment names a file in
// kTestPointVariable (a job definition's EnvironmentVariables); the file holds one line,
// "<point> stop" or "<point> throw". When the named point is reached the file is removed and
// the process stops itself with SIGSTOP (for the test to kill or continue it), or the step
// throws a platform exception named kTestPointExceptionName. One file, one effect: a file the
// process cannot remove is not taken.

#include <string_view>

namespace platform::procinfo {

inline constexpr const char* kTestPointVariable = "WRIST_TEST_POINT_FILE";
inline constexpr std::string_view kTestPointExceptionName = "TestPointException";

// Returns at once unless the point was asked for: then after the process continues, or throws.
void reachTestPoint(std::string_view point);

}  // namespace platform::procinfo

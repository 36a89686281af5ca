#pragma once
// The test hooks of test-only builds of daemons (wrist_add_test_build; never in the device
// image). A test installs the build with platform::testkit::Device::runTestBuild, which points
// the job at it, and drives the hooks through the job's environment; before main runs the
// build reads:
//   kTestPointVariable            a file naming one test point (platform/procinfo/TestPoint.h)
//                                 and what to do there: one line "<point> <action>", or
//                                 "<point> <action> <n>" for the n-th time the process reaches
//                                 it while the file names it (the first by default). Then the
//                                 file is removed and the process stops itself
//                                 with SIGSTOP ("stop", for the test to kill or continue it),
//                                 the step throws a platform exception named
//                                 kTestPointExceptionName ("throw"), or the process ends at
//                                 once with status 1 ("exit"). One file, one effect: a file
//                                 the process cannot remove is not taken.
//   kWorkerCapVariable            n > 0: the dispatch pool's cap is n from the start.
//   kFailIdentityRestoreVariable  set: the first return of a thread to the process's own
//                                 identity fails, as a broken kernel call would.

#include <string_view>

namespace platform::testhooks {

inline constexpr const char* kTestPointVariable = "WRIST_TEST_POINT_FILE";
inline constexpr std::string_view kTestPointExceptionName = "TestPointException";
inline constexpr const char* kWorkerCapVariable = "WRIST_DISPATCH_WORKER_CAP";
inline constexpr const char* kFailIdentityRestoreVariable = "WRIST_FAIL_IDENTITY_RESTORE";

}  // namespace platform::testhooks

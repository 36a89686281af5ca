// Crash synthesis through the crash-report support library loaded by path.

#include "daemons/contactferryd/toolkit/CrashSynthesizer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/fs/DeviceRoot.h"
#include "common/testing/TempDeviceRoot.h"

namespace contactferryd::toolkit {
namespace {

// The stub library has to be in place before the first call, because the lookup happens once per
// process and its result is kept.
TEST(CrashSynthesizerTest, BothReportsReachTheLibraryWithTheSynthesizedCode) {
    common::testing::TempDeviceRoot root;
    // Maps the device path to a place on the host, where the stub is then copied for the loader to
    // find.
    const auto library = common::fs::hostPath(kCrashReportLibrary);
    std::filesystem::create_directories(library.parent_path());
    std::filesystem::copy_file(CRASH_REPORT_STUB, library);
    const auto calls = root.path() / "calls.txt";
    ::setenv("CRASH_REPORT_STUB_LOG", calls.c_str(), 1);
    NDTCrashSynthesizer::writeStackshot("slow save");
    NDTCrashSynthesizer::writeCrashReport("stuck session");
    ::unsetenv("CRASH_REPORT_STUB_LOG");
    std::ifstream in(calls);
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    // The stackshot call passes no process id, so the -1 is the stub's own; adeadcad is
    // kSynthesizedExceptionCode in hexadecimal.
    EXPECT_EQ(first, "stackshot -1 adeadcad slow save");
    EXPECT_EQ(second, "crash " + std::to_string(getpid()) + " adeadcad stuck session");
}

}  // namespace
}  // namespace contactferryd::toolkit

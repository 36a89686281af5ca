/*
 * Prepares a device with the sample job for each launcher test, and starts the launcher only when
 * the test asks. Job files and the start go through device_, and a failure in either is reported
 * to the running test.
 */
#include "platform/testkit/LauncherFixture.h"

#include <iostream>

#include "platform/testkit/Matchers.h"

namespace platform::testkit {

LauncherFixture::LauncherFixture() : device_(DeviceOptions{.simulator = false, .jobLogs = false}) {}

void LauncherFixture::SetUp() {
    ASSERT_THAT(device_.installSampleJob(), Succeeded());
    std::filesystem::create_directories(host(kZideveDaemons));
}

void LauncherFixture::TearDown() {
    device_.shutdown();
    if (HasFailure()) std::cerr << "launcher log:\n" << readText(logPath());
}

// A failure is recorded without stopping the test, since gtest's fatal assertions need a void
// function; the caller then gets an empty path.
std::filesystem::path LauncherFixture::writeJob(const std::string& label, std::vector<std::string> arguments,
                                                common::Dictionary keys, std::string_view folder,
                                                common::plist::Format format) {
    auto path = device_.writeSampleJob(label, std::move(arguments), std::move(keys), folder, format);
    EXPECT_THAT(path, Succeeded());
    return path ? *path : std::filesystem::path();
}

// The launcher, or `via` in its place, comes first, then the fixed time-outs, then `options`. A
// failed start ends this function, not the calling test.
void LauncherFixture::startLauncher(std::vector<std::string> options, std::vector<std::string> via) {
    std::vector<std::string> command = via.empty() ? std::vector<std::string>{launcherProgram()} : std::move(via);
    for (const char* o : {"--idle-timeout-ms", "150", "--exit-timeout-ms", "300", "--throttle-ms", "20"}) command.push_back(o);
    command.insert(command.end(), options.begin(), options.end());
    ASSERT_THAT(device_.startLauncher(command), Succeeded());
}

}  // namespace platform::testkit

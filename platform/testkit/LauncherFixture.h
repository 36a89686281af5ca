#pragma once
// The fixture of the launcher's own tests and of end-to-end tests that run their programs as
// its jobs: a device root (a testkit::Device) with the sample job installed, no daemon of the
// platform's unless a test adds it, jobs' output in the launcher's log, short time-outs, and the
// launcher started by each test with the options it names. A failed test prints the log.

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/testkit/Device.h"

namespace platform::testkit {

class LauncherFixture : public ::testing::Test {
protected:
    LauncherFixture();
    void SetUp() override;
    void TearDown() override;

    const std::filesystem::path& root() const { return device_.root(); }
    std::filesystem::path host(std::string_view devicePath) const { return device_.host(devicePath); }
    std::filesystem::path logPath() const { return device_.launcherLog(); }
    pid_t launcherPid() const { return device_.launcherPid(); }

    // A job file `<folder>/<label>.plist` running the sample job with `arguments`.
    std::filesystem::path writeJob(const std::string& label, std::vector<std::string> arguments,
                                   common::Dictionary keys = {}, std::string_view folder = kZideveDaemons,
                                   common::plist::Format format = common::plist::Format::Xml);
    static common::Dictionary services(std::initializer_list<const char*> names) { return serviceNames(names); }
    static void writePlist(const std::filesystem::path& host, const common::Value& value) {
        ASSERT_TRUE(writePlistFile(host, value));
    }

    // Starts the launcher (through `via`, a program that hands the options on, when given) with
    // the fixture's time-outs and `options`.
    void startLauncher(std::vector<std::string> options = {}, std::vector<std::string> via = {});
    int stopLauncher() { return device_.stopLauncher(); }
    ToolResult tool(const std::vector<std::string>& arguments) { return device_.zidevectl(arguments); }
    pid_t listedPid(const std::string& label) { return device_.listedPid(label); }

    static common::Result<ipc::Message> ask(const ipc::Connection& connection, const std::string& op) {
        return askSampleJob(connection, op);
    }
    static ipc::Connection connect(const std::string& service) { return Device::connect(service); }
    static common::Result<ipc::Message> askOnce(const std::string& service, const std::string& op) {
        return askSampleJobOnce(service, op);
    }

    Device device_;
};

}  // namespace platform::testkit

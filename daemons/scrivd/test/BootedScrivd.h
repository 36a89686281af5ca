#pragma once
// The tests' fixture: scrivd as the device runs it, a job of the launch service in a booted
// device root, and what it wrote read back with the tests' own readers.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "daemons/scrivd/test/TraceFiles.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/Matchers.h"
#include "platform/testkit/Processes.h"
#include "platform/traceruntime/TraceRuntime.h"

namespace scrivd::testing {

namespace fs = std::filesystem;

constexpr const char* kLabel = "com.tamsor.scrivd";

class Scrivd : public ::testing::Test {
protected:
    void SetUp() override {
        platform::testkit::DeviceOptions options;
        options.components = {"scrivd"};
        options.linkComponents = true;
        device_ = std::make_unique<platform::testkit::Device>(std::move(options));
    }
    void boot() {
        ASSERT_THAT(device_->boot(), platform::testkit::Succeeded());
        // Serving once the start-up bit is cleared again.
        ASSERT_TRUE(platform::testkit::waitUntil([&] { return fs::exists(store() / "version.plist") && !starting(); }))
            << platform::testkit::readText(device_->jobLog(kLabel));
    }
    static bool starting() {
        return platform::traceruntime::diagnosticFlags() & platform::traceruntime::kDiagnosticStartingBit;
    }
    fs::path store() const { return device_->host("/private/var/db/diagnostics"); }
    // Ends the daemon with SIGTERM and waits for its last line.
    void terminate() {
        ASSERT_EQ(device_->zidevectl({"stop", kLabel}).status, 0);
        ASSERT_TRUE(device_->waitForLogLine(store() / "shutdown.log", "All buffers flushed", std::chrono::seconds(20)))
            << platform::testkit::readText(device_->jobLog(kLabel)) << platform::testkit::readText(store() / "shutdown.log");
    }
    std::vector<ReadTraceFile> book(const char* name) const {
        std::vector<fs::path> paths;
        for (const auto& entry : fs::directory_iterator(store() / name)) paths.push_back(entry.path());
        std::sort(paths.begin(), paths.end());
        std::vector<ReadTraceFile> files;
        for (const fs::path& p : paths) files.push_back(readTraceFile(p));
        return files;
    }
    // Every stored page of this process in a book.
    std::vector<std::vector<std::uint8_t>> pagesOf(const char* name, std::uint64_t procId) const {
        std::vector<std::vector<std::uint8_t>> pages;
        for (const auto& file : book(name))
            for (const auto& part : file.parts)
                for (const auto& set : part.chunkSets)
                    for (const auto& chunk : set.firehose)
                        if (chunk.procId == procId) pages.push_back(chunk.page);
        return pages;
    }
    // Runs the admin service's test client from `devicePath`, entitled with `entitlements`
    // (as user `uid`): one line per request, its reply as JSON or "none".
    std::vector<std::string> admin(std::string_view devicePath, const common::Dictionary& entitlements,
                                   const std::vector<std::string>& requests, int uid = 0) {
        std::vector<std::string> lines;
        auto installed = device_->installClient(SCRIVD_ADMIN_CLIENT_PATH, devicePath, entitlements);
        EXPECT_TRUE(installed) << installed.error().description();
        std::vector<std::string> arguments{device_->host(devicePath).string()};
        if (uid != 0) arguments.insert(arguments.end(), {"--uid", std::to_string(uid)});
        arguments.insert(arguments.end(), requests.begin(), requests.end());
        const fs::path output = device_->root() / "admin-client.out";
        const pid_t pid = platform::testkit::spawn(arguments, {output});
        EXPECT_EQ(platform::testkit::waitForExit(pid, std::chrono::seconds(30)), 0);
        std::istringstream text(platform::testkit::readText(output));
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        return lines;
    }
    std::unique_ptr<platform::testkit::Device> device_;
};

}  // namespace scrivd::testing

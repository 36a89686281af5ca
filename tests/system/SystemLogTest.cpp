// The log store of the device ./run boots holds what every service logs: the companion proxy,
// the reverse proxy and the media-sync launcher log through the system log daemon like the
// others; the companion proxy also ends on SIGTERM with its shutdown lines.

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/core/Fd.h"
#include "daemons/scrivd/test/TraceFiles.h"
#include "platform/ipc/Connection.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/Processes.h"

namespace {

namespace stdfs = std::filesystem;

constexpr const char* kLogStoreDaemon = "com.tamsor.scrivd";
constexpr const char* kLogStoreCompanionProxy = "com.tamsor.zovorov_proxy";
constexpr const char* kLogStoreReverseProxy = "com.tamsor.OberinReverseProxy";
constexpr const char* kLogStoreMediaSync = "com.tamsor.spirrowctl";

class SystemLogTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(device_.boot()); }
    stdfs::path store() const { return device_.host("/private/var/db/diagnostics"); }
    // A client on a launched job's service name, which starts the job.
    void startThroughService(const char* label) {
        auto connection = platform::ipc::Connection::toService(label);
        connection.setEventHandler([](common::Result<platform::ipc::Message>) {});
        connection.activate();
        connection.send(common::Value(common::Dictionary{}));
        connections_.push_back(std::move(connection));
        ASSERT_TRUE(platform::testkit::waitUntil([&] { return device_.listedPid(label) > 0; })) << label;
    }
    // Every record page of the books the daemon wrote, as one text to search.
    std::string storedRecords() {
        std::string all;
        for (const char* book : {"Persist", "Special"}) {
            std::error_code ec;
            for (const auto& entry : stdfs::directory_iterator(store() / book, ec))
                for (const auto& part : scrivd::testing::readTraceFile(entry.path()).parts)
                    for (const auto& set : part.chunkSets)
                        for (const auto& chunk : set.firehose) all.append(chunk.page.begin(), chunk.page.end());
        }
        return all;
    }

    platform::testkit::Device device_{{.wholeInstall = true}};
    std::vector<platform::ipc::Connection> connections_;
};

TEST_F(SystemLogTest, TheProxiesAndTheMediaSyncLauncherLogThroughTheLogDaemon) {
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return stdfs::exists(store() / "version.plist"); }));
    // The reverse proxy refuses a local client without entitlements.
    common::UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket = device_.host(std::string("/private/var/run/") + kLogStoreReverseProxy + ".notify").string();
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << socket;
    ASSERT_TRUE(device_.waitForLogLine(device_.jobLog(kLogStoreReverseProxy), "RPSocketCopyEntitlements failed"));

    ASSERT_NO_FATAL_FAILURE(startThroughService(kLogStoreMediaSync));
    ASSERT_TRUE(device_.waitForLogLine(device_.jobLog(kLogStoreMediaSync), "SPIRROWCTL starting up"));

    ASSERT_NO_FATAL_FAILURE(startThroughService(kLogStoreCompanionProxy));
    ASSERT_EQ(device_.zidevectl({"stop", kLogStoreCompanionProxy}).status, 0);
    ASSERT_TRUE(device_.waitForLogLine(device_.jobLog(kLogStoreCompanionProxy), "Got SIGTERM, exiting now."));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return device_.listedExitStatus(kLogStoreCompanionProxy) == "0"; }));

    // The log daemon writes out what it holds when it ends.
    ASSERT_EQ(device_.zidevectl({"stop", kLogStoreDaemon}).status, 0);
    ASSERT_TRUE(device_.waitForLogLine(store() / "shutdown.log", "All buffers flushed", std::chrono::seconds(20)));
    const std::string stored = storedRecords();
    for (const char* line : {"RPSocketCopyEntitlements failed", "SPIRROWCTL starting up", "Got SIGTERM, performing shutdown.",
                             "Got SIGTERM, exiting now."})
        EXPECT_NE(stored.find(line), std::string::npos) << line;
}

}  // namespace

#pragma once
// Tests of the data-migration daemon and its migrators through real processes: a booted device
// in a temporary root with pivrantor, the plug-in wrapper and chosen bundles installed (by
// install component), clients as separate processes (with or without the daemon's control
// entitlement), and readers of what the daemon and the test bundles show. Link
// `platform_migration_testing`.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "platform/device/Device.h"
#include "platform/ipc/Entitlements.h"
#include "platform/migration/MigrationEnvironment.h"
#include "platform/migration/PivrantorProtocol.h"
#include "platform/migration/PluginFileSystemRep.h"
#include "platform/notify/Notify.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/Matchers.h"

namespace platform::migration::testing {

namespace stdfs = std::filesystem;
using namespace platform::migration;

inline constexpr const char* kEntitledClient = "/usr/local/bin/pivrantor-control-client";
inline constexpr const char* kPlainClient = "/usr/local/bin/pivrantor-plain-client";
// Where the daemon's test bundles record their runs.
inline constexpr const char* kRunsLog = "/private/var/tmp/test-migrator-runs.log";
inline constexpr const char* kBuildA = "3T100";
inline constexpr const char* kBuildB = "4T200";

inline common::Value msg(PivrantorRequest request, common::Dictionary keys = {}) {
    keys[std::string(kMessageIdKey)] = common::Value::int64(static_cast<std::int64_t>(request));
    return common::Value(std::move(keys));
}

// A client process's request in flight.
struct PendingRequest {
    pid_t pid = -1;
    stdfs::path reply;
};

class MigrationDeviceTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("WRIST_LOG_LEVEL", "debug", 1); }

    void TearDown() override {
        if (HasFailure() && device_)
            std::cerr << "pivrantor log:\n" << platform::testkit::readText(daemonLog()) << "launcher log:\n"
                      << platform::testkit::readText(device_->launcherLog());
    }

    // Boots with the daemon, the wrapper and `bundles` (test bundle targets) installed.
    void boot(const std::vector<std::string>& bundles, bool alerts = false) {
        platform::testkit::DeviceOptions options;
        options.components = {"pivrantor", "pivrantpluginwrapper"};
        options.components.insert(options.components.end(), bundles.begin(), bundles.end());
        options.alerts = alerts;
        device_.emplace(std::move(options));
        ASSERT_THAT(device_->boot(), platform::testkit::Succeeded());
        for (const char* client : {kEntitledClient, kPlainClient}) {
            const auto host = device_->host(client);
            stdfs::create_directories(host.parent_path());
            stdfs::copy_file(WRIST_MIGRATION_TEST_CLIENT, host, stdfs::copy_options::overwrite_existing);
            ::chmod(host.c_str(), 0755);
        }
        ASSERT_TRUE(platform::ipc::grantEntitlementsForTesting(kEntitledClient, {{std::string(kPivrantorControlEntitlement), true}}));
        stdfs::create_directories(device_->host("/private/var/tmp"));
    }

    stdfs::path daemonLog() const { return device_->jobLog("com.tamsor.pivrantor"); }
    std::string daemonLogText() const { return platform::testkit::readText(daemonLog()); }
    std::size_t logCount(std::string_view text) const {
        const std::string log = daemonLogText();
        std::size_t count = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
        return count;
    }

    // The running build and the last migrated one.
    void setBuilds(std::optional<std::string> lastBuild, const std::string& build) {
        ASSERT_TRUE(device_->simulator().setProperties({{"BuildVersion", build}}));
        auto env = MigrationEnvironment::open();
        ASSERT_TRUE(env);
        if (lastBuild) {
            ASSERT_TRUE(env->setLastBuildVersion(*lastBuild));
        }
    }

    // A copy of an installed test bundle under another name, with another identifier.
    void cloneBundle(const std::string& installed, const std::string& name, const std::string& identifier) {
        const auto directory = device_->host(kPluginDirectory);
        const auto from = directory / (installed + ".migrator");
        const auto to = directory / name;
        stdfs::create_directories(to);
        stdfs::copy_file(from / installed, to / installed, stdfs::copy_options::overwrite_existing);
        auto info = common::plist::readFile(from / "Info.plist");
        ASSERT_TRUE(info);
        info->set("CFBundleIdentifier", identifier);
        auto bytes = common::plist::write(*info, common::plist::Format::Xml);
        ASSERT_TRUE(bytes);
        std::ofstream(to / "Info.plist", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    }

    PendingRequest startRequest(const common::Value& request, const char* client = kEntitledClient) {
        const int n = ++requests_;
        const auto path = device_->root() / ("request-" + std::to_string(n) + ".plist");
        auto bytes = common::plist::write(request, common::plist::Format::Xml);
        EXPECT_TRUE(bytes);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
        PendingRequest pending;
        pending.reply = device_->root() / ("reply-" + std::to_string(n) + ".plist");
        pending.pid = platform::testkit::spawn({device_->host(client).string(), path.string(), pending.reply.string()},
                                               {.output = device_->root() / ("client-" + std::to_string(n) + ".out")});
        return pending;
    }

    // The reply's body; an error when the client got none.
    common::Result<common::Value> finish(const PendingRequest& pending,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        // A failed spawn leaves -1, which waitpid and kill would take as "every process".
        if (pending.pid <= 0) return common::fail(common::PlatformError::Invalid, "the client did not start");
        if (platform::testkit::waitForExit(pending.pid, timeout) == -1) {
            ::kill(pending.pid, SIGKILL);
            ::waitpid(pending.pid, nullptr, 0);
            return common::fail(common::PlatformError::Timeout, "the client got no reply in time");
        }
        const std::string text = platform::testkit::readText(pending.reply);
        if (text.rfind("no reply", 0) == 0) return common::fail(common::PlatformError::Cancelled, text);
        return common::plist::readFile(pending.reply);
    }

    common::Result<common::Value> request(const common::Value& body, const char* client = kEntitledClient,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        return finish(startRequest(body, client), timeout);
    }

    std::optional<std::int64_t> migrate(common::Dictionary keys = {{std::string(kCheckNecessityKey), true}},
                                        std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        auto reply = request(msg(PivrantorRequest::Migrate, std::move(keys)), kEntitledClient, timeout);
        if (!reply) {
            std::cerr << "the migration request got no answer: " << reply.error().description() << "\n";
            return std::nullopt;
        }
        return reply->int64At(kMigrationResultKey);
    }

    // "<bundle folder> <context flags>" of each test-bundle run, in order.
    std::vector<std::string> runs() const {
        std::vector<std::string> lines;
        std::ifstream in(device_->host(kRunsLog));
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) lines.push_back(line);
        return lines;
    }

    // Counts posts of a notification from now on.
    std::shared_ptr<std::atomic<int>> countPosts(std::string_view name) {
        auto count = std::make_shared<std::atomic<int>>(0);
        auto registration = platform::notify::registerHandler(name, platform::Queue::serial("test.posts"), [count] { ++*count; });
        EXPECT_TRUE(registration);
        if (registration) registrations_.push_back(std::move(*registration));
        return count;
    }

    std::optional<platform::testkit::Device> device_;
    std::vector<platform::notify::Registration> registrations_;
    int requests_ = 0;
};

}  // namespace platform::migration::testing

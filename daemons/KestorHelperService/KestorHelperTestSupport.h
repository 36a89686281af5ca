#pragma once
// End-to-end tests of KestorHelperService: a booted device with the helper and the container
// manager installed, kestord's folders made as kestord makes them, and kestor-helper-probe
// copies installed at device paths with the entitlements a test gives them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/plist/PropertyList.h"
#include "common/value/Value.h"
#include "libs/kestorinstall/KestorHelperProtocol.h"
#include "platform/device/Device.h"
#include "platform/ipc/Entitlements.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/Matchers.h"
#include "platform/testkit/Processes.h"

namespace kestor::helper::testing {

namespace stdfs = std::filesystem;
using common::Value;

inline constexpr const char* kLabel = "com.tamsor.KestorHelperService";
inline constexpr const char* kStagingRoot = "/private/var/kestord/Library/Caches/com.tamsor.mobile.kestord.staging";
inline constexpr const char* kKestordLogs = "/private/var/kestord/Library/Logs/Kestor";
inline constexpr const char* kHelperLogGroup = "/private/var/containers/Shared/SystemGroup";

inline Value request(std::string_view operation, common::Dictionary keys = {}) {
    keys[std::string(kOperationKey)] = Value(std::string(operation));
    return Value(std::move(keys));
}

inline std::string json(const Value& v) {
    auto text = common::plist::writeJson(v, {.dataAsBase64 = true, .datesAsIso8601 = true});
    return text ? *text : std::string("null");
}

// The reply's error code (0 for none) and description. No reply at all, or an error without
// a code, is -1: never a success the caller would go on to read fields from.
inline std::int64_t errorCode(const Value& reply) {
    if (!reply.isDictionary()) return -1;
    const Value* error = reply.find(kErrorKey);
    if (!error) return 0;
    const Value* code = error->find("Code");
    return code ? code->asInt64().value_or(-1) : -1;
}
inline std::string errorDescription(const Value& reply) {
    const Value* error = reply.find(kErrorKey);
    if (!error) return {};
    auto e = common::Error::fromValue(*error);
    return e ? e->localizedDescription() : std::string();
}

class HelperDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the helper switches user ids: root only";
        ::setenv("WRIST_LOG_LEVEL", "debug", 1);
    }
    void TearDown() override {
        if (HasFailure() && device_) std::cerr << "helper log:\n" << helperLog();
    }

    void boot(bool internal = false, common::Dictionary jobEnvironment = {}) {
        platform::testkit::DeviceOptions options;
        options.components = {"holletd", "KestorHelperService"};
        device_.emplace(std::move(options));
        ASSERT_THAT(device_->boot(), platform::testkit::Succeeded());
        if (internal) {
            ASSERT_THAT(device_->simulator().setProperties({{"InternalBuild", true}, {"ReleaseType", "Internal"}}),
                        platform::testkit::Succeeded());
        }
        // The test hooks the environment names are the helper's test-only build's
        // (platform/testhooks/TestHooks.h).
        if (!jobEnvironment.empty()) {
            constexpr const char* kJob = "/System/Library/ZideveDaemons/com.tamsor.KestorHelperService.plist";
            ASSERT_EQ(device_->zidevectl({"unload", kLabel}).status, 0);
            ASSERT_THAT(device_->runTestBuild(kJob, std::move(jobEnvironment)), platform::testkit::Succeeded());
            const auto loaded = device_->zidevectl({"load", kJob});
            ASSERT_EQ(loaded.status, 0) << loaded.output;
        }
        for (const char* folder : {"/private/var/kestord/Library", "/private/var/kestord/Library/Caches", kStagingRoot,
                                   "/private/var/kestord/Library/Logs", kKestordLogs})
            kestordFolder(folder);
    }

    // A folder of kestord's home, as kestord makes it.
    void kestordFolder(const std::string& devicePath) const {
        stdfs::create_directories(host(devicePath));
        ::chmod(host(devicePath).c_str(), 0755);
        ASSERT_EQ(::chown(host(devicePath).c_str(), 33, 33), 0);
    }

    // A probe copy at /usr/local/bin/<name> with `entitlements`.
    std::string probe(const std::string& name, common::Dictionary entitlements) {
        const std::string path = "/usr/local/bin/" + name;
        EXPECT_THAT(device_->installClient(KESTOR_HELPER_PROBE_PATH, path, std::move(entitlements)), platform::testkit::Succeeded());
        return path;
    }
    std::string allowedProbe() { return probe("kestord-probe", {{std::string(kEntitlement), true}}); }

    std::vector<Value> sendAll(const std::string& path, const std::vector<Value>& requests, bool parallel = false) {
        std::vector<std::string> arguments{host(path).string(), parallel ? "send-parallel" : "send"};
        for (const Value& r : requests) arguments.push_back(json(r));
        auto ran = platform::testkit::runTool(arguments, device_->root() / "probe.out");
        EXPECT_EQ(ran.status, 0) << ran.output;
        std::vector<Value> out;
        std::istringstream lines(ran.output);
        for (std::string line; std::getline(lines, line);) {
            if (auto v = common::plist::readJson(line)) out.push_back(*v);
        }
        return out;
    }
    Value send(const std::string& path, const Value& r) {
        auto replies = sendAll(path, {r});
        return replies.empty() ? Value() : replies.front();
    }
    Value stage(const std::string& path, const std::string& url, common::Dictionary options = {}) {
        return send(path, request(kStageItem, {{std::string(kURLKey), url}, {std::string(kOptionsKey), Value(std::move(options))}}));
    }

    std::string helperLog() const { return platform::testkit::readText(device_->jobLog(kLabel)); }
    bool logged(std::string_view text) const { return helperLog().find(text) != std::string::npos; }

    std::vector<std::string> stagingEntries() const {
        std::vector<std::string> names;
        for (const auto& e : stdfs::directory_iterator(host(kStagingRoot))) names.push_back(e.path().filename().string());
        return names;
    }

    stdfs::path host(std::string_view devicePath) const { return device_->host(devicePath); }
    void writeFile(std::string_view devicePath, const std::string& text, uid_t owner = 0, mode_t mode = 0644) const {
        stdfs::create_directories(host(devicePath).parent_path());
        std::ofstream(host(devicePath), std::ios::binary) << text;
        EXPECT_EQ(::chown(host(devicePath).c_str(), owner, owner), 0);
        ::chmod(host(devicePath).c_str(), mode);
    }
    struct stat lstatOf(std::string_view devicePath) const {
        struct stat st {};
        EXPECT_EQ(::lstat(host(devicePath).c_str(), &st), 0) << devicePath;
        return st;
    }

    std::optional<platform::testkit::Device> device_;
};

}  // namespace kestor::helper::testing

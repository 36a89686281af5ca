#pragma once
// End-to-end tests of holletd: a booted device with the daemon installed, and hollet-probe
// copies installed at device paths, each with the entitlements and signing identifier a test
// gives it. Requests go out as the probe's JSON ("uuid:<UUID>" for UUID values); replies come
// back as values with their UUIDs restored.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/plist/PropertyList.h"
#include "common/value/Value.h"
#include "platform/containermanager/HolletProtocol.h"
#include "platform/device/Device.h"
#include "platform/ipc/Entitlements.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/Matchers.h"
#include "platform/testkit/Processes.h"

namespace hollet::testing {

namespace stdfs = std::filesystem;
namespace pc = platform::containermanager;
using common::Value;

inline constexpr const char* kMobileHome = "/private/var/mobile";
inline constexpr const char* kAppDataRoot = "/private/var/mobile/Containers/Data/Application";
inline constexpr const char* kMigrationStatus = "/private/var/root/Library/Hollet/hlt_migration_status.plist";

// A request of `command` with `keys` (numbers become unsigned 64-bit values).
inline Value request(pc::Command command, common::Dictionary keys = {}) {
    keys[std::string(pc::kCommandKey)] = Value::uint64(static_cast<std::uint64_t>(command));
    return Value(std::move(keys));
}

inline Value withUuidText(const Value& v) {
    if (v.isUuid()) return Value("uuid:" + v.asUuid()->string());
    if (const common::Array* a = v.array()) {
        common::Array out;
        for (const Value& e : *a) out.push_back(withUuidText(e));
        return Value(std::move(out));
    }
    if (const common::Dictionary* d = v.dictionary()) {
        common::Dictionary out;
        for (const auto& [k, e] : *d) out[k] = withUuidText(e);
        return Value(std::move(out));
    }
    return v;
}

inline Value withUuidValues(const Value& v) {
    if (const std::string* s = v.string(); s && s->starts_with("uuid:"))
        if (auto uuid = common::Uuid::parse(s->substr(5))) return Value(*uuid);
    if (const common::Array* a = v.array()) {
        common::Array out;
        for (const Value& e : *a) out.push_back(withUuidValues(e));
        return Value(std::move(out));
    }
    if (const common::Dictionary* d = v.dictionary()) {
        common::Dictionary out;
        for (const auto& [k, e] : *d) out[k] = withUuidValues(e);
        return Value(std::move(out));
    }
    return v;
}

inline std::string json(const Value& v) {
    auto text = common::plist::writeJson(withUuidText(v), {.dataAsBase64 = true, .datesAsIso8601 = true});
    return text ? *text : std::string("null");
}

inline std::uint64_t replyError(const Value& reply) { return reply.uint64At(pc::kReplyErrorKey).value_or(0); }

// Every line of a probe's output as a value; a line that is not JSON becomes its text.
inline std::vector<Value> parseLines(const std::string& output) {
    std::vector<Value> out;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        auto v = common::plist::readJson(line);
        out.push_back(v ? withUuidValues(*v) : Value(line));
    }
    return out;
}

class HolletDeviceTest : public ::testing::Test {
protected:
    // The daemon's debug messages reach its job log.
    void SetUp() override { ::setenv("WRIST_LOG_LEVEL", "debug", 1); }
    void TearDown() override {
        if (HasFailure() && device_) std::cerr << "holletd log:\n" << daemonLog();
    }

    // Boots with holletd installed; `internal` boots an internal build.
    void boot(bool internal = false) {
        platform::testkit::DeviceOptions options;
        options.components = {"holletd"};
        device_.emplace(std::move(options));
        ASSERT_THAT(device_->boot(), platform::testkit::Succeeded());
        if (internal) {
            ASSERT_TRUE(device_->simulator().setProperties(
                {{"InternalBuild", true}, {"ReleaseType", "Internal"}, {"BuildVersion", "3T100i"}}));
        }
    }

    // Installs a probe copy at /usr/local/bin/<name>; its signing identifier is attested unless none.
    std::string probe(const std::string& name, common::Dictionary entitlements = {},
                      std::optional<std::string> signing = std::string(pc::kTestClientIdentifier)) {
        const std::string path = "/usr/local/bin/" + name;
        const stdfs::path host = device_->host(path);
        stdfs::create_directories(host.parent_path());
        stdfs::copy_file(HOLLET_PROBE_PATH, host, stdfs::copy_options::overwrite_existing);
        ::chmod(host.c_str(), 0755);
        if (!entitlements.empty()) {
            EXPECT_TRUE(platform::ipc::grantEntitlementsForTesting(path, std::move(entitlements)));
        }
        if (signing) {
            EXPECT_TRUE(platform::ipc::grantSigningIdentifierForTesting(path, *signing));
        }
        return path;
    }
    // The probe with "com.tamsor.private.Hollet.allowed".
    std::string allowedProbe() { return probe("allowed-probe", {{std::string(pc::kEntitlementAllowed), true}}); }

    platform::testkit::ToolResult runProbe(const std::string& path, std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), device_->host(path).string());
        return platform::testkit::runTool(arguments, device_->root() / "probe.out");
    }
    std::vector<Value> sendAll(const std::string& path, const std::vector<Value>& requests) {
        std::vector<std::string> arguments{"send"};
        for (const Value& r : requests) arguments.push_back(json(r));
        auto ran = runProbe(path, arguments);
        EXPECT_EQ(ran.status, 0) << ran.output;
        return parseLines(ran.output);
    }
    Value send(const std::string& path, const Value& r) {
        auto replies = sendAll(path, {r});
        return replies.empty() ? Value() : replies.front();
    }
    std::uint64_t sendForError(const std::string& path, const Value& r) { return replyError(send(path, r)); }
    Value call(const std::string& path, std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "call");
        auto ran = runProbe(path, arguments);
        EXPECT_EQ(ran.status, 0) << ran.output;
        auto lines = parseLines(ran.output);
        return lines.empty() ? Value() : lines.back();
    }

    // Command 0 for the current user.
    Value createOrLookup(const std::string& path, std::uint64_t containerClass, const std::string& identifier, bool create = true,
                         bool transient = false) {
        return send(path, request(pc::Command::CreateOrLookupContainer,
                                  {{std::string(pc::kContainerClassKey), Value::uint64(containerClass)},
                                   {std::string(pc::kUserIdKey), Value::uint64(pc::kCurrentUserId)},
                                   {std::string(pc::kIdentifierKey), identifier},
                                   {std::string(pc::kCreateIfNecessaryKey), create},
                                   {std::string(pc::kTransientKey), transient}}));
    }

    std::string daemonLog() const {
        return platform::testkit::readText(device_->jobLog("com.tamsor.holletd"));
    }
    std::size_t logCount(std::string_view text) const {
        const std::string log = platform::testkit::readText(device_->jobLog("com.tamsor.holletd"));
        std::size_t count = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
        return count;
    }
    // Stops the daemon (the launcher starts it again on demand).
    void stopDaemon() { device_->zidevectl({"kill", "com.tamsor.holletd", "SIGKILL"}); }

    stdfs::path host(std::string_view devicePath) const { return device_->host(devicePath); }
    void writeFile(std::string_view devicePath, const std::string& text) const {
        stdfs::create_directories(host(devicePath).parent_path());
        std::ofstream(host(devicePath), std::ios::binary) << text;
    }
    std::optional<common::Dictionary> plistAt(std::string_view devicePath) const {
        auto d = common::plist::readDictionaryFile(host(devicePath), "plist");
        return d ? std::optional<common::Dictionary>(std::move(*d)) : std::nullopt;
    }

    std::optional<platform::testkit::Device> device_;
};

}  // namespace hollet::testing

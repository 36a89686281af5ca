#pragma once
// End-to-end tests of kestord: a booted device with kestord, the installation helper and the
// container manager installed, kestord's home made as the system ships it, and kestor-probe
// copies installed at device paths with the entitlements a test gives them.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/fs/DeviceRoot.h"
#include "common/plist/Base64.h"
#include "common/plist/PropertyList.h"
#include "common/value/Value.h"
#include "platform/install/KestorInstallerProtocol.h"
#include "platform/containermanager/HolletProtocol.h"
#include "platform/ipc/Entitlements.h"
#include "platform/ipc/Peer.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/Matchers.h"
#include "platform/testkit/Processes.h"

namespace kestor::testing {

namespace stdfs = std::filesystem;
using common::Value;
namespace pi = platform::install;

inline constexpr const char* kLabel = "com.tamsor.mobile.kestord";
inline constexpr const char* kContainerManagerLabel = "com.tamsor.holletd";
inline constexpr const char* kHome = "/private/var/kestord";
inline constexpr const char* kDataDirectory = "/private/var/kestord/Library/Kestor";
inline constexpr const char* kStagingRoot = "/private/var/kestord/Library/Caches/com.tamsor.mobile.kestord.staging";

inline std::string json(const Value& v) {
    auto text = common::plist::writeJson(v, {.dataAsBase64 = true, .datesAsIso8601 = true});
    return text ? *text : std::string("null");
}
// Call arguments as kestor-probe reads them: JSON, or a binary property list in base64 when they
// hold data (JSON would carry it as a string).
inline std::string argumentText(const Value& arguments) {
    if (auto text = common::plist::writeJson(arguments, {.datesAsIso8601 = true})) return *text;
    auto binary = common::plist::writeBinary(arguments);
    return binary ? "base64:" + common::plist::base64Encode(*binary) : std::string("null");
}

// One call: its selector and its arguments.
struct Call {
    std::string_view selector;
    common::Array arguments;
};

class KestordDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "kestord runs as _kestord and its helper switches user ids: root only";
        ::setenv("WRIST_LOG_LEVEL", "debug", 1);
    }
    void TearDown() override {
        if (HasFailure() && device_) std::cerr << "kestord log:\n" << daemonLog() << "helper log:\n" << helperLog();
    }

    void boot(std::vector<std::string> components = {"holletd", "KestorHelperService", "kestord"}) {
        platform::testkit::DeviceOptions options;
        options.components = std::move(components);
        device_.emplace(std::move(options));
        ASSERT_THAT(device_->boot(), platform::testkit::Succeeded());
        stdfs::create_directories(host(kHome));
        ::chmod(host(kHome).c_str(), 0755);
        ASSERT_EQ(::chown(host(kHome).c_str(), 33, 33), 0);
    }
    void reboot() {
        device_->shutdown();
        ASSERT_THAT(device_->boot(), platform::testkit::Succeeded());
    }
    // Ends the daemon; the next lookup starts it again in the same boot.
    void stopDaemon() {
        const pid_t pid = device_->listedPid(kLabel);
        device_->zidevectl({"kill", kLabel, "SIGKILL"});
        ASSERT_TRUE(platform::testkit::waitUntil([&] { return pid <= 0 || device_->listedPid(kLabel) != pid; }));
    }

    // A job again, from its definition with `environment` added.
    // The job runs again as the test-only build of its program, with the test hooks that
    // `environment` names (platform/testhooks/TestHooks.h).
    void restartWith(const std::string& label, const common::Dictionary& environment) {
        const std::string job = std::string(platform::testkit::kZideveDaemons) + "/" + label + ".plist";
        ASSERT_EQ(device_->zidevectl({"unload", label}).status, 0);
        ASSERT_THAT(device_->runTestBuild(job, environment), platform::testkit::Succeeded());
        ASSERT_EQ(device_->zidevectl({"load", job}).status, 0);
    }

    // Whether the job's process is stopped (as a test point leaves it).
    bool jobStopped(const std::string& label) {
        const pid_t pid = device_->listedPid(label);
        const std::string stat = pid > 0 ? platform::testkit::readText("/proc/" + std::to_string(pid) + "/stat") : "";
        const auto close = stat.rfind(')');
        return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
    }

    // A probe copy at /usr/local/bin/<name> with `entitlements`.
    std::string probe(const std::string& name, common::Dictionary entitlements = {}) {
        const std::string path = "/usr/local/bin/" + name;
        EXPECT_THAT(device_->installClient(KESTOR_PROBE_PATH, path, std::move(entitlements)), platform::testkit::Succeeded());
        return path;
    }
    std::string probeAllowed(const Value& allowedSPI) {
        static int n = 0;
        return probe("kestor-client-" + std::to_string(++n), {{std::string(pi::kAllowedSPIEntitlement), allowedSPI}});
    }

    // Every line the probe printed for `calls`, made on one connection in turn, as kestord's
    // user (see kestor-probe).
    std::vector<Value> run(const std::string& path, const std::vector<Call>& calls) {
        std::vector<std::string> arguments{host(path).string(), "--as", "33", "call"};
        for (const Call& c : calls) {
            arguments.emplace_back(c.selector);
            arguments.push_back(argumentText(Value(c.arguments)));
        }
        auto ran = platform::testkit::runTool(arguments, device_->root() / "probe.out");
        EXPECT_EQ(ran.status, 0) << ran.output;
        std::vector<Value> out;
        std::istringstream lines(ran.output);
        for (std::string line; std::getline(lines, line);) {
            if (auto v = common::plist::readJson(line)) out.push_back(*v);
        }
        return out;
    }
    // The reply of one call (null when none came).
    Value reply(const std::string& path, Call c) {
        for (const Value& line : run(path, {std::move(c)}))
            if (const Value* r = line.find("Reply")) return *r;
        return Value();
    }
    static std::int64_t errorCode(const Value& reply) {
        const Value* error = reply.find(pi::kReplyErrorKey);
        if (!reply.isDictionary()) return -1;
        if (!error) return 0;
        const Value* code = error->find("Code");
        return code ? code->asInt64().value_or(-1) : -1;
    }
    static std::string errorDescription(const Value& reply) {
        const Value* error = reply.find(pi::kReplyErrorKey);
        auto e = error ? common::Error::fromValue(*error) : std::nullopt;
        return e ? e->localizedDescription() : std::string();
    }

    std::string daemonLog() const { return platform::testkit::readText(device_->jobLog(kLabel)); }
    std::string helperLog() const { return platform::testkit::readText(device_->jobLog("com.tamsor.KestorHelperService")); }
    // This process speaks to holletd as the container manager's clients do (again after each boot).
    void entitleForHollet() {
        common::fs::setDeviceRootForProcess(device_->root());
        auto self = platform::ipc::openPidfd(::getpid());
        ASSERT_TRUE(self);
        ASSERT_THAT(platform::ipc::recordJobEntitlements(platform::ipc::uniqueProcessIdOf(self->borrow()),
                                                         {{std::string(platform::containermanager::kEntitlementAllowed), true}}),
                    platform::testkit::Succeeded());
    }
    // How often `text` stands in `log` (kestord's own log by default).
    static std::size_t logCountIn(const std::string& log, std::string_view text) {
        std::size_t count = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
        return count;
    }
    std::size_t logCount(std::string_view text) const { return logCountIn(daemonLog(), text); }
    std::optional<common::Dictionary> plistAt(std::string_view devicePath) const {
        auto d = common::plist::readDictionaryFile(host(devicePath), "plist");
        return d ? std::optional<common::Dictionary>(*d) : std::nullopt;
    }

    stdfs::path host(std::string_view devicePath) const { return device_->host(devicePath); }

    std::optional<platform::testkit::Device> device_;
};

}  // namespace kestor::testing

#pragma once
// End-to-end tests of tavrind: a booted device with the daemon installed, and tavrin-probe
// copies at device paths with the entitlements (and signing identifier) a test gives them.
// The device, and with it the launcher and the daemon, ends with the fixture even when a test
// fails.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "platform/alerts/AlertResponder.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/Notify.h"
#include "common/value/Value.h"
#include "platform/device/Device.h"
#include "platform/ipc/Entitlements.h"
#include "platform/testhooks/TestHooks.h"
#include "platform/profiles/ClientTypeLoaders.h"
#include "platform/profiles/Manifest.h"
#include "platform/profiles/Profile.h"
#include "platform/profiles/ProfileErrors.h"
#include "platform/profiles/ProfilePaths.h"
#include "platform/profiles/Restrictions.h"
#include "platform/profiles/TavrindProtocol.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/Matchers.h"
#include "platform/testkit/Processes.h"

namespace tavrind::testing {

namespace profiles = platform::profiles;
using common::Value;

// The oldest alert waiting for the wearer, once one is.
inline std::optional<platform::alerts::PendingAlert> shownAlert() {
    std::optional<platform::alerts::PendingAlert> alert;
    platform::testkit::waitUntil([&] {
        auto pending = platform::alerts::listPendingAlerts();
        if (pending && !pending->empty()) alert = pending->front();
        return alert.has_value();
    });
    return alert;
}

inline std::string json(const Value& v) {
    auto text = common::plist::writeJson(v, {.dataAsBase64 = true, .datesAsIso8601 = true});
    return text ? *text : std::string("null");
}

struct Call {
    std::string_view selector;
    common::Array arguments;
};

// A restriction dictionary that sets one boolean feature.
inline Value boolRestrictions(std::string_view feature, bool value) {
    return Value(common::Dictionary{{std::string(profiles::kRestrictedBoolKey),
                                     Value(common::Dictionary{{std::string(feature), Value(common::Dictionary{{"value", value}})}})}});
}
// The client truth of `uuid` (type "com.example.type"), set or cleared (an empty dictionary).
inline Call clientTruth(Value restrictions, const char* uuid) {
    return {profiles::kApplyRestrictionDictionary, {std::move(restrictions), Value(), Value("com.example.type"), Value(uuid), Value("A client"), Value()}};
}

// A configuration profile with nothing in it.
inline common::Dictionary emptyProfile(const std::string& identifier) {
    return {{"PayloadType", "Configuration"}, {"PayloadIdentifier", identifier}, {"PayloadUUID", identifier + "-UUID"},
            {"PayloadVersion", Value::int64(1)}, {"PayloadContent", Value(common::Array{})}};
}

class TavrindDeviceTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("WRIST_LOG_LEVEL", "debug", 1); }
    void TearDown() override {
        if (HasFailure() && (device_ || external_))
            std::cerr << "tavrind log:\n" << daemonLog() << "\nlauncher log:\n" << platform::testkit::readText(device().launcherLog());
    }

    // `beforeLaunch` prepares the root before the launcher runs: a boot event may start the
    // daemon at once, so whatever its start-up must find is laid there first.
    void boot(const std::function<void()>& beforeLaunch = {}, const std::function<void(platform::testkit::DeviceOptions&)>& configure = {}) {
        platform::testkit::DeviceOptions options;
        options.components = {"tavrind"};
        if (configure) configure(options);
        device_.emplace(std::move(options));
        if (beforeLaunch) beforeLaunch();
        ASSERT_THAT(device_->boot(), platform::testkit::Succeeded());
    }

    // Truths of the tests' client type ("com.example.type") outlive the orphan passes of logins,
    // installations and removals: the loaders file marks the type never orphan-checked. Before the
    // daemon's first start, which reads the file.
    void keepTestClientTypeTruths() {
        const auto path = device().host(profiles::kClientTypeLoadersFilePath);
        auto loaders = common::plist::readFile(path);
        common::Dictionary entries = loaders && loaders->dictionary() ? *loaders->dictionary() : common::Dictionary{};
        entries["com.example.type"] = Value(common::Dictionary{{std::string(profiles::kClientTypeNeverOrphanCheckKey), true}});
        auto bytes = common::plist::write(Value(entries), common::plist::Format::Xml);
        ASSERT_TRUE(bytes && common::fs::writeFileAtomically(path, *bytes, 0644));
    }

    // The file the daemon's test points read (platform/testhooks/TestHooks.h).
    static constexpr const char* kTestPointFile = "/private/var/tmp/tavrind-test-point";
    // Boots with the daemon's test-only build, following test points.
    void bootFollowingTestPoints() {
        boot([&] {
            ASSERT_THAT(device_->prepare(), platform::testkit::Succeeded());
            const std::string job = std::string(platform::testkit::kZideveDaemons) + "/" + std::string(profiles::kDaemonLabel) + ".plist";
            ASSERT_THAT(device_->runTestBuild(job, {{platform::testhooks::kTestPointVariable, kTestPointFile}}),
                        platform::testkit::Succeeded());
        });
    }
    // The daemon stops itself at the next `point` it reaches (for the test to continue or kill it).
    void stopDaemonAt(std::string_view point) {
        ASSERT_TRUE(common::fs::writeFileAtomically(device_->host(kTestPointFile), std::string(point) + " stop\n", 0644));
    }
    bool daemonStopped() {
        const pid_t pid = device_->listedPid(std::string(profiles::kDaemonLabel));
        const std::string stat = pid > 0 ? platform::testkit::readText("/proc/" + std::to_string(pid) + "/stat") : "";
        const auto close = stat.rfind(')');
        return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
    }
    // The probe making one call in the background; its output goes to "<name>.out" in the root.
    pid_t spawnCall(const std::string& path, const Call& c, const std::string& name) {
        return platform::testkit::spawn({device_->host(path).string(), "call", std::string(c.selector), json(Value(c.arguments))},
                                        {.output = device_->root() / (name + ".out")});
    }

    // A probe copy at /usr/local/bin/<name> with `entitlements`, signed as `signingIdentifier`.
    std::string probe(const std::string& name, common::Dictionary entitlements = {},
                      std::optional<std::string> signingIdentifier = std::nullopt) {
        const std::string path = "/usr/local/bin/" + name;
        EXPECT_THAT(device().installClient(TAVRIN_PROBE_PATH, path, std::move(entitlements)), platform::testkit::Succeeded());
        if (signingIdentifier) {
            EXPECT_THAT(platform::ipc::grantSigningIdentifierForTesting(path, *signingIdentifier), platform::testkit::Succeeded());
        }
        return path;
    }

    // The reply of each call, made on one connection in turn (null where none came).
    std::vector<Value> run(const std::string& path, const std::vector<Call>& calls) {
        std::vector<Value> out;
        for (const Value& line : runLines(path, calls)) {
            const Value* reply = line.find("Reply");
            out.push_back(reply ? *reply : Value());
        }
        return out;
    }
    // Every line the probe printed, in order; with a script the probe is the installation's user
    // interface (its "UICall" lines are the daemon's calls on it).
    std::vector<Value> runLines(const std::string& path, const std::vector<Call>& calls, std::optional<Value> uiScript = std::nullopt) {
        std::vector<std::string> arguments{device().host(path).string()};
        if (uiScript) {
            const auto script = device().root() / ("ui-script-" + std::to_string(runs_++) + ".json");
            const std::string text = json(*uiScript);
            EXPECT_TRUE(common::fs::writeFileAtomically(script, common::Bytes(text.begin(), text.end()), 0644));
            arguments.push_back("--ui");
            arguments.push_back(script.string());
        }
        arguments.emplace_back("call");
        for (const Call& c : calls) {
            arguments.emplace_back(c.selector);
            arguments.push_back(json(Value(c.arguments)));
        }
        // Each run writes its own file: calls may run side by side.
        auto ran = platform::testkit::runTool(arguments, device().root() / ("probe-" + std::to_string(runs_++) + ".out"));
        EXPECT_EQ(ran.status, 0) << ran.output;
        std::vector<Value> out;
        std::istringstream lines(ran.output);
        for (std::string line; std::getline(lines, line);) {
            auto v = common::plist::readJson(line);
            if (v) out.push_back(std::move(*v));
        }
        return out;
    }
    // An argument the probe sends as these bytes.
    Value dataArgument(const common::Bytes& bytes) {
        const auto path = device().root() / ("argument-" + std::to_string(runs_++) + ".bin");
        EXPECT_TRUE(common::fs::writeFileAtomically(path, bytes, 0644));
        return Value("@data:" + path.string());
    }
    Value reply(const std::string& path, Call c) {
        auto replies = run(path, {std::move(c)});
        return replies.empty() ? Value() : replies.front();
    }

public:
    // The reply's error (at `selector`'s error index), none when it carries none.
    static std::optional<common::Error> errorOf(std::string_view selector, const Value& reply) {
        const auto at = profiles::replyErrorIndex(selector);
        const common::Array* values = reply.array();
        if (!at || !values || *at >= values->size()) return std::nullopt;
        return profiles::decodeOptionalError((*values)[*at]);
    }

protected:
    // Starts the daemon and waits until its start-up work has run and announced itself.
    void startDaemon(const std::string& probePath) {
        ASSERT_EQ(reply(probePath, {profiles::kWaitForMigration, {Value(true)}}), Value(common::Array{Value()}));
        drainNotifications();
    }
    // Waits until every notification posted before it reached this process (the broker delivers
    // in order).
    static void drainNotifications() {
        const platform::Queue queue = platform::Queue::serial("test notification drain");
        auto heard = std::make_shared<std::atomic<bool>>(false);
        auto registration = platform::notify::registerHandler("com.example.tavrind-test.sentinel", queue, [heard] { *heard = true; });
        ASSERT_TRUE(registration);
        ASSERT_TRUE(platform::notify::post("com.example.tavrind-test.sentinel"));
        ASSERT_TRUE(platform::testkit::waitUntil([&] { return heard->load(); }));
    }

    // Profiles as if installed earlier: their stubs and the system manifest, in this order; those
    // named in `hidden` are listed as hidden profiles instead.
    void writeInstalledProfiles(const std::vector<common::Dictionary>& installed, const std::set<std::string>& hidden = {}) {
        const std::string store = profiles::kSystemProfileStorageDirectory;
        common::Array ordered, hiddenIdentifiers;
        for (const common::Dictionary& p : installed) {
            auto parsed = common::plist::write(Value(p), common::plist::Format::Xml);
            ASSERT_TRUE(parsed);
            auto profile = profiles::Profile::profileWithData(*parsed);
            ASSERT_TRUE(profile);
            auto stub = profile->stubData();
            ASSERT_TRUE(stub);
            const auto host = device_->host(store + "/" + profiles::hashedFilenameWithExtension(profile->identifier(), "stub"));
            std::filesystem::create_directories(host.parent_path());
            ASSERT_TRUE(common::fs::writeFileAtomically(host, *stub, 0644));
            (hidden.count(profile->identifier()) ? hiddenIdentifiers : ordered).emplace_back(profile->identifier());
        }
        common::Dictionary lists{{"OrderedProfiles", Value(std::move(ordered))}};
        if (!hiddenIdentifiers.empty()) lists["HiddenProfiles"] = Value(std::move(hiddenIdentifiers));
        auto manifest = common::plist::write(Value(std::move(lists)), common::plist::Format::Binary);
        ASSERT_TRUE(manifest);
        ASSERT_TRUE(common::fs::writeFileAtomically(device_->host(store + "/" + profiles::kManifestFileName), *manifest, 0644));
    }

    // The work assertions the running daemon holds (-1 when the device cannot tell): each work
    // item holds one until it, and what it handed on, has run.
    long heldWorkAssertions() {
        const pid_t daemon = device().listedPid(std::string(profiles::kDaemonLabel));
        auto assertions = device().simulator().assertions();
        if (!assertions) return -1;
        return std::count_if(assertions->begin(), assertions->end(),
                             [&](const platform::device::PowerAssertion& a) { return a.pid == daemon && a.name == "com.tamsor.tavrind.work"; });
    }

    std::string daemonLog() const { return platform::testkit::readText(device().jobLog(profiles::kDaemonLabel)); }
    std::size_t logCount(std::string_view text) const {
        const std::string log = daemonLog();
        std::size_t count = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
        return count;
    }

    // The device the probes run on: the fixture's own, or one a derived fixture boots itself.
    platform::testkit::Device& device() { return external_ ? *external_ : *device_; }
    const platform::testkit::Device& device() const { return external_ ? *external_ : *device_; }

    std::optional<platform::testkit::Device> device_;
    platform::testkit::Device* external_ = nullptr;
    std::atomic<int> runs_{0};
};

}  // namespace tavrind::testing

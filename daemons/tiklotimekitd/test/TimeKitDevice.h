#pragma once
// A booted device with tiklotimekitd and the clock-face framework installed, the test styles,
// and clients of its services: wrist-clockface processes run from the device, granted the
// clock-face entitlements.

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <sstream>
#include <string>

#include "common/archive/Encoder.h"
#include "common/fs/Users.h"
#include "common/plist/PropertyList.h"
#include "daemons/tiklotimekitd/test/TimeKitTestSupport.h"
#include "platform/device/Device.h"
#include "platform/ipc/Entitlements.h"
#include "platform/pairedsync/PreferencesSync.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/Matchers.h"
#include "platform/testkit/Processes.h"

namespace tiklotimekitd::testing {

inline constexpr std::string_view kJob = "com.tamsor.tiklotimekitd";
inline constexpr std::string_view kClientPath = "/usr/local/bin/wrist-clockface";

class TimeKitDevice : public ::testing::Test {
protected:
    // The styles after the boot (which installs the framework's own), before the daemon starts.
    void SetUp() override {
        ASSERT_TRUE(device_.boot());
        installStyles();
    }

    // Completes the phone's initial sync (library curation waits for it).
    void completeInitialSync() { (void)platform::pairedsync::completeInitialSync(); }

    // A client of "collections" or "complications", with `entitled` deciding its entitlements.
    std::unique_ptr<platform::testkit::ScriptedProcess> client(const std::string& service, bool entitled = true) {
        auto installed = device_.host(kClientPath);
        if (!std::filesystem::exists(installed)) {
            std::filesystem::create_directories(installed.parent_path());
            std::filesystem::copy_file(WRIST_CLOCKFACE_TOOL, installed);
        }
        common::Dictionary entitlements;
        if (entitled) {
            entitlements[std::string(platform::clockface::kCollectionClientEntitlement)] = true;
            entitlements[std::string(platform::clockface::kComplicationStoreClientEntitlement)] = true;
        }
        EXPECT_TRUE(platform::ipc::grantEntitlementsForTesting(kClientPath, entitlements));
        auto output = device_.root() / ("client-" + std::to_string(++clients_) + ".out");
        // As the wearer's apps do, clients run as mobile.
        return std::make_unique<platform::testkit::ScriptedProcess>(std::vector<std::string>{installed.string(), service}, output,
                                                                    std::pair<uid_t, gid_t>{common::fs::kMobileUid, common::fs::kMobileUid});
    }

    // The JSON object of a client's output line.
    static common::Value event(const std::optional<std::string>& line) {
        if (!line) return common::Value();
        auto value = common::plist::readJson(*line);
        return value ? *value : common::Value();
    }

    // The next event of a kind whose line holds all of `texts`, as JSON.
    static common::Value awaitEvent(const platform::testkit::ScriptedProcess& process, const std::string& kind,
                                    std::vector<std::string> texts = {}) {
        texts.push_back("\"event\":\"" + kind + "\"");
        return event(process.waitForLine(texts));
    }
    static std::size_t count(const platform::testkit::ScriptedProcess& process, const std::string& text) {
        std::size_t n = 0;
        for (const std::string& line : process.lines()) n += line.find(text) != std::string::npos;
        return n;
    }
    // Sends a flush and waits for its completion: every notification the earlier requests
    // caused has reached the client by then.
    static bool flush(platform::testkit::ScriptedProcess& process, const std::string& identifier) {
        process.send("flush " + identifier);
        return process.waitForLine({"flushed", identifier}).has_value();
    }
    // A registered library client and the full load it got.
    std::pair<std::unique_ptr<platform::testkit::ScriptedProcess>, common::Value> libraryClient() {
        auto c = client("collections");
        c->send("register LibraryFaces - -");
        auto load = awaitEvent(*c, "load");
        EXPECT_TRUE(load.isDictionary()) << jobLog();
        return {std::move(c), load};
    }
    static std::vector<std::string> uuidsOf(const common::Value& load) {
        std::vector<std::string> out;
        if (const common::Array* list = load.arrayAt("orderedUUIDs"))
            for (const common::Value& v : *list) out.push_back(std::string(v.stringOr("")));
        return out;
    }

    std::string jobLog() const { return readText(device_.jobLog(kJob)); }
    std::filesystem::path home(const std::string& relative = "") const {
        auto base = device_.host(platform::clockface::kHomeDirectory);
        return relative.empty() ? base : base / relative;
    }
    std::filesystem::path library(const std::string& relative = "") const {
        auto base = home("CollectionStores/GlobalStores/LibraryFaces");
        return relative.empty() ? base : base / relative;
    }

    // The daemon's pid as the launcher lists it; 0 when it is not running.
    int daemonPid() {
        std::istringstream listed(device_.zidevectl({"list"}).output);
        for (std::string line; std::getline(listed, line);)
            if (line.size() > kJob.size() && line.compare(line.size() - kJob.size(), kJob.size(), kJob) == 0)
                return std::atoi(line.c_str());
        return 0;
    }
    // Ends the daemon at once; the next connection starts it again.
    void killDaemon() {
        device_.zidevectl({"kill", std::string(kJob), "9"});
        ASSERT_TRUE(platform::testkit::waitUntil([&] { return daemonPid() == 0; }));
    }

    static platform::testkit::DeviceOptions options() {
        platform::testkit::DeviceOptions options;
        options.components = {"tiklotimekitd", "clockface"};
        return options;
    }

    platform::testkit::Device device_{options()};
    int clients_ = 0;
};

}  // namespace tiklotimekitd::testing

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
#include "libs/prefsync/PreferencesSync.h"
#include "libs/prefsync/YPSServerInterface.h"
#include "libs/prefsync/testing/RecordingPrefSyncServer.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/Matchers.h"
#include "platform/testkit/LineProcess.h"
#include "platform/testkit/Processes.h"

namespace tiklotimekitd::testing {

inline constexpr std::string_view kJob = "com.tamsor.tiklotimekitd";
inline constexpr std::string_view kClientPath = "/usr/local/bin/wrist-clockface";

// A wrist-clockface process: the commands it is sent, and every line it printed so far.
class ClockFaceClient {
public:
    explicit ClockFaceClient(std::unique_ptr<platform::testkit::LineProcess> process) : process_(std::move(process)) {}

    bool running() const { return process_ != nullptr; }
    void send(const std::string& line) {
        if (process_) process_->send(line);
    }
    // The first line so far, or to come within `timeout`, that holds every one of `texts`.
    std::optional<std::string> waitForLine(const std::vector<std::string>& texts, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        for (const std::string& line : lines_)
            if (holds(line, texts)) return line;
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (process_) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            auto line = process_->readLine(left);
            if (!line) return std::nullopt;
            lines_.push_back(*line);
            if (holds(*line, texts)) return line;
        }
        return std::nullopt;
    }
    // Every line printed so far.
    const std::vector<std::string>& lines() {
        while (process_)
            if (auto line = process_->readLine(std::chrono::milliseconds(0))) lines_.push_back(*line);
            else break;
        return lines_;
    }
    // Ends the process (and so its connection).
    void end() { process_.reset(); }

private:
    static bool holds(const std::string& line, const std::vector<std::string>& texts) {
        for (const std::string& t : texts)
            if (line.find(t) == std::string::npos) return false;
        return true;
    }
    std::unique_ptr<platform::testkit::LineProcess> process_;
    std::vector<std::string> lines_;
};

class TimeKitDevice : public ::testing::Test {
protected:
    explicit TimeKitDevice(platform::testkit::DeviceOptions options = TimeKitDevice::options()) : device_(std::move(options)) {}

    // The styles after the boot (which installs the framework's own), before the daemon starts.
    void SetUp() override {
        ASSERT_TRUE(device_.boot());
        auto server = prefsync::testing::RecordingPrefSyncServer::start();
        ASSERT_TRUE(server);
        prefsSync_ = std::move(*server);
        installStyles();
    }

    // Completes the phone's initial sync (library curation waits for it).
    void completeInitialSync() { (void)prefsync::completeInitialSync(); }
    // The backup files the daemon handed to the preferences sync so far.
    std::vector<std::string> announcedBackups() const {
        std::vector<std::string> paths;
        for (const auto& call : prefsSync_->calls(prefsync::kBackupFileSelector)) paths.push_back(call.domainOrPath);
        return paths;
    }

    // A client of "collections", "complications", "relay" or "snapshots", with `entitled` deciding its entitlements.
    std::unique_ptr<ClockFaceClient> client(const std::string& service, bool entitled = true) {
        auto installed = device_.host(kClientPath);
        if (!std::filesystem::exists(installed)) {
            std::filesystem::create_directories(installed.parent_path());
            std::filesystem::copy_file(WRIST_CLOCKFACE_TOOL, installed);
        }
        common::Dictionary entitlements;
        if (entitled) {
            entitlements[std::string(platform::clockface::kCollectionClientEntitlement)] = true;
            entitlements[std::string(platform::clockface::kComplicationStoreClientEntitlement)] = true;
            entitlements[std::string(platform::clockface::kCompanionRelayClientEntitlement)] = true;
            entitlements[std::string(platform::clockface::kFaceSnapshotClientEntitlement)] = true;
        }
        // As the wearer's apps do, clients run as mobile.
        auto process = platform::testkit::LineProcess::spawn({installed.string(), service}, entitlements,
                                                            std::pair<uid_t, gid_t>{common::fs::kMobileUid, common::fs::kMobileUid});
        EXPECT_TRUE(process);
        return std::make_unique<ClockFaceClient>(std::move(process));
    }

    // The JSON object of a client's output line.
    static common::Value event(const std::optional<std::string>& line) {
        if (!line) return common::Value();
        auto value = common::plist::readJson(*line);
        return value ? *value : common::Value();
    }

    // The next event of a kind whose line holds all of `texts`, as JSON.
    static common::Value awaitEvent(ClockFaceClient& process, const std::string& kind,
                                    std::vector<std::string> texts = {}) {
        texts.push_back("\"event\":\"" + kind + "\"");
        return event(process.waitForLine(texts));
    }
    static std::size_t count(ClockFaceClient& process, const std::string& text) {
        std::size_t n = 0;
        for (const std::string& line : process.lines()) n += line.find(text) != std::string::npos;
        return n;
    }
    // Sends a flush and waits for its completion: every notification the earlier requests
    // caused has reached the client by then.
    static bool flush(ClockFaceClient& process, const std::string& identifier) {
        process.send("flush " + identifier);
        return process.waitForLine({"flushed", identifier}).has_value();
    }
    // A registered library client and the full load it got.
    std::pair<std::unique_ptr<ClockFaceClient>, common::Value> libraryClient() {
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

    platform::testkit::Device device_;

    std::unique_ptr<prefsync::testing::RecordingPrefSyncServer> prefsSync_;
};

}  // namespace tiklotimekitd::testing

// brockeld on a booted device: started by the launcher with the multiplexer stand-in, asked by
// the host tool as a local client with entitlements and as a USB host through the multiplexer.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "daemons/brockeld/BrockelTestSupport.h"
#include "daemons/brockeld/DataArk.h"
#include "platform/device/Device.h"
#include "platform/appregistry/AppRegistrySimulator.h"
#include "platform/ipc/Entitlements.h"
#include "platform/profiles/RestrictionManager.h"
#include "platform/profiles/testing/EffectiveSettings.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/Matchers.h"
#include "platform/testkit/Processes.h"
#include "platform/testkit/Ports.h"
#include "tests/peers/host/HostLoad.h"

namespace brockeld {
namespace {

using common::Value;
using platform::testkit::Succeeded;

constexpr std::string_view kClient = "/usr/local/bin/wrist-value-client";
constexpr std::string_view kLocalSocket = "/var/run/brockeld.socket";
constexpr std::string_view kLabel = "com.tamsor.mobile.brockeld";

class ValuesProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::testkit::DeviceOptions options;
        options.components = {"wrist-hostbridged"};
        device_ = std::make_unique<platform::testkit::Device>(std::move(options));
        ASSERT_THAT(device_->install("brockeld"), Succeeded());
        const auto job = device_->host("/System/Library/ZideveDaemons/com.tamsor.mobile.brockeld.plist");
        testing::writeJobOnPort(job, job, platform::testkit::freeLoopbackPort());
        ASSERT_THAT(device_->boot(), Succeeded());
        const auto client = device_->host(kClient);
        std::filesystem::create_directories(client.parent_path());
        std::filesystem::copy_file(std::string(std::getenv("WRIST_BUILD_DIR")) + "/tests/peers/host/wrist-host", client);
        ::chmod(client.c_str(), 0755);
        ASSERT_TRUE(serving()) << platform::testkit::readText(device_->launcherLog());
    }
    void TearDown() override {
        if (!HasFailure()) return;
        std::cerr << platform::testkit::readText(device_->jobLog(kLabel))
                  << platform::testkit::readText(device_->jobLog("com.tamsor.platform.hostbridge"))
                  << platform::testkit::readText(device_->launcherLog());
    }

    // Once brockeld itself answers on its local socket (the launcher holds the socket before).
    bool serving() {
        return platform::testkit::waitUntil([&] { return tryLocal({}, {"get-value", "-", "DeviceName"}).has_value(); });
    }

    // The host tool's printed reply, or none (with its output) when it printed none.
    common::Result<Value> tool(std::vector<std::string> args) {
        auto ran = platform::testkit::runTool(args, device_->root() / "tool.out");
        auto reply = common::plist::read(std::span(reinterpret_cast<const std::uint8_t*>(ran.output.data()), ran.output.size()));
        if (!reply) return common::fail(common::PlatformError::Invalid, ran.output);
        return reply;
    }
    // The host tool run as a local client holding `entitlements`.
    common::Result<Value> tryLocal(const common::Dictionary& entitlements, const std::vector<std::string>& request) {
        EXPECT_TRUE(platform::ipc::grantEntitlementsForTesting(kClient, entitlements));
        std::vector<std::string> args{device_->host(kClient).string(), "--unix", device_->host(kLocalSocket).string()};
        args.insert(args.end(), request.begin(), request.end());
        return tool(std::move(args));
    }
    Value local(const common::Dictionary& entitlements, const std::vector<std::string>& request) {
        auto reply = tryLocal(entitlements, request);
        EXPECT_THAT(reply, Succeeded()) << (reply ? std::string() : reply.error().description());
        return reply ? *reply : Value();
    }
    // The host tool as a USB host through the multiplexer, tried again until the multiplexer's
    // socket exists and it relays to brockeld (every request sent this way is idempotent).
    Value usb(const std::vector<std::string>& request) {
        std::vector<std::string> args{std::string(std::getenv("WRIST_BUILD_DIR")) + "/tests/peers/host/wrist-host", "--unix",
                                      (common::fs::platformStateDir() / "hostbridge.socket").string()};
        args.insert(args.end(), request.begin(), request.end());
        common::Result<Value> reply = common::fail(common::PlatformError::Invalid, "not tried");
        platform::testkit::waitUntil([&] { return bool(reply = tool(args)); });
        EXPECT_THAT(reply, Succeeded());
        return reply ? *reply : Value();
    }
    // brockeld's pid as the launcher lists it; 0 when it does not run.
    pid_t brockeldPid() {
        std::istringstream lines(device_->zidevectl({"list"}).output);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::string pid, status, state, name;
            fields >> pid >> status >> state >> name;
            if (name == kLabel) return pid == "-" ? 0 : std::stoi(pid);
        }
        return 0;
    }
    static common::Dictionary rights(const char* entitlement, std::initializer_list<const char*> entries) {
        common::Array list;
        for (const char* entry : entries) list.emplace_back(entry);
        return common::Dictionary{{entitlement, Value(std::move(list))}};
    }
    // A string of the reply; a failed request reads as "<none>" instead of ending the test binary.
    static std::string text(const Value& reply, const char* key) {
        const std::string* value = reply.stringAt(key);
        return value ? *value : "<none>";
    }
    static std::string error(const Value& reply) {
        const std::string* e = reply.stringAt("Error");
        return e ? *e : "";
    }

    std::unique_ptr<platform::testkit::Device> device_;
};

constexpr const char* kGet = "com.tamsor.private.brockel.finegrained-get";
constexpr const char* kSet = "com.tamsor.private.brockel.finegrained-set";

TEST_F(ValuesProcessTest, LocalClientReadsItsOneKeyAndNothingElse) {
    const auto entitled = rights(kGet, {"NULL/DeviceName"});
    EXPECT_EQ(text(local(entitled, {"get-value", "-", "DeviceName"}), "Value"), "Wrist");
    for (const char* key : {"ProtocolVersion", "TimeZone"})
        EXPECT_EQ(error(local(entitled, {"get-value", "-", key})), "GetProhibited") << key;
    EXPECT_EQ(error(local({}, {"get-value", "-", "DeviceName"})), "GetProhibited");
}

TEST_F(ValuesProcessTest, EntitledLocalClientNamesTheDevice) {
    auto changed = device_->notification("com.tamsor.mobile.brockel.device_name_changed");
    const auto entitled = rights(kSet, {"NULL/DeviceName", "NULL/TimeZone"});
    EXPECT_EQ(error(local(entitled, {"set-value", "-", "DeviceName", "Ann's Watch"})), "");
    EXPECT_THAT(changed.get(), Succeeded());
    auto names = device_->simulator().storeValues({"Setup:/System"});
    ASSERT_THAT(names, Succeeded());
    const Value& system = names->at("Setup:/System");
    EXPECT_EQ(*system.stringAt("ComputerName"), "Ann's Watch");
    EXPECT_EQ(*system.stringAt("HostName"), "Anns-Watch");
    EXPECT_EQ(*system.stringAt("LocalHostName"), "Anns-Watch");
    EXPECT_EQ(text(usb({"get-value", "-", "DeviceName"}), "Value"), "Ann's Watch");

    EXPECT_EQ(error(local(entitled, {"set-value", "-", "DeviceName", std::string(64, 'n')})), "SetProhibited");
    const auto zone = device_->simulator().time()->timeZone;
    EXPECT_EQ(error(local(entitled, {"set-value", "-", "TimeZone", "Mars/Olympus"})), "SetProhibited");
    EXPECT_EQ(device_->simulator().time()->timeZone, zone);
    EXPECT_EQ(error(local(entitled, {"set-value", "-", "TimeZone", "Asia/Tokyo"})), "");
    EXPECT_EQ(device_->simulator().time()->timeZone, "Asia/Tokyo");
}

TEST_F(ValuesProcessTest, AProfileThatForbidsRenamingKeepsTheName) {
    const auto entitled = rights(kSet, {"NULL/DeviceName"});
    ASSERT_TRUE(platform::profiles::testing::writeEffectiveBool(
        platform::profiles::kFeatureDeviceNameModificationAllowed, false));
    EXPECT_EQ(error(local(entitled, {"set-value", "-", "DeviceName", "Renamed"})), "SetProhibited");
    EXPECT_EQ(text(usb({"get-value", "-", "DeviceName"}), "Value"), "Wrist");
}

TEST_F(ValuesProcessTest, ValuesOutliveARestartButUnsavedOnesAreNotWritten) {
    EXPECT_EQ(error(local(rights(kSet, {"NULL/Color"}), {"set-value", "-", "Color", "blue"})), "");
    EXPECT_EQ(error(usb({"set-value", "-", "UntrustedHostBUID", "host-1"})), "");
    // A dash in the domain and in the key: the pair comes back as it was set.
    EXPECT_EQ(error(local(rights(kSet, {"com.example.a-b/k-1"}), {"set-value", "com.example.a-b", "k-1", "dashed"})), "");
    // brockeld saves once it has seen a connection end, which may come after the tool has left:
    // the kill waits for both connections' saves.
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        const auto saved = common::plist::readFile(device_->host(kDataArkPath));
        const Value* dashed = saved ? saved->find("DashedDomains") : nullptr;
        return saved && saved->contains("-Color") && dashed && dashed->contains("com.example.a-b");
    }));
    // Killed: only what was saved when the connections ended survives.
    const pid_t before = brockeldPid();
    ASSERT_GT(before, 0);
    ::kill(before, SIGKILL);
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        const pid_t now = brockeldPid();
        return now > 0 && now != before && tryLocal(rights(kGet, {"NULL/Color"}), {"get-value", "-", "Color"});
    }));
    const Value color = local(rights(kGet, {"NULL/Color"}), {"get-value", "-", "Color"});
    ASSERT_TRUE(color.stringAt("Value")) << error(color);
    EXPECT_EQ(*color.stringAt("Value"), "blue");
    EXPECT_EQ(text(local(rights(kGet, {"com.example.a-b/k-1"}), {"get-value", "com.example.a-b", "k-1"}), "Value"),
              "dashed");
    const auto file = common::plist::readFile(device_->host(kDataArkPath));
    ASSERT_THAT(file, Succeeded());
    EXPECT_TRUE(file->contains("-Color"));
    for (const char* unsaved : {"-UntrustedHostBUID", "-ProductType"})
        EXPECT_FALSE(file->contains(unsaved)) << unsaved;
}

// Hosts at once through the multiplexer: every connection has a request in flight together, and
// every request is answered.
TEST_F(ValuesProcessTest, TwoHundredHostsAtOnceAreEachAnsweredEveryTime) {
    // Once the multiplexer relays to brockeld.
    ASSERT_NE(text(usb({"get-value", "-", "ProductVersion"}), "Value"), "<none>");
    const Value request(common::Dictionary{{"Request", Value("GetValue")}, {"Key", Value("ProductVersion")},
                                           {"Label", Value("many-hosts")}, {"ProtocolVersion", Value("2")}});
    auto report = peers::host::runConcurrentRequests(common::fs::platformStateDir() / "hostbridge.socket", request,
                                                     {.connections = 200, .requestsPerConnection = 10});
    ASSERT_THAT(report, Succeeded());
    EXPECT_EQ(report->answered, 2000u) << report->firstFailure;
    EXPECT_EQ(report->failed, 0u) << report->firstFailure;
}

// brockeld's start: its log line, and the public staging folder emptied once per boot (the run
// folder's marker says the boot has done it).
TEST_F(ValuesProcessTest, TheFirstStartOfABootEmptiesPublicStaging) {
    EXPECT_THAT(platform::testkit::readText(device_->jobLog(kLabel)), ::testing::HasSubstr("main: Starting Up"));
    const auto staging = device_->host("/private/var/mobile/Media/PublicStaging");
    const auto marker = device_->host("/private/var/run/brockel_first_run");
    struct stat info {};
    ASSERT_EQ(::stat(marker.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    auto restartBrockeld = [&] {
        const pid_t before = brockeldPid();
        ASSERT_GT(before, 0);
        ::kill(before, SIGKILL);
        ASSERT_TRUE(platform::testkit::waitUntil([&] {
            const pid_t now = brockeldPid();
            return now > 0 && now != before && tryLocal({}, {"get-value", "-", "DeviceName"}).has_value();
        }));
    };
    auto stage = [&] {
        std::filesystem::create_directories(staging / "upload" / "deep");
        std::ofstream(staging / "upload" / "deep" / "app.ipa") << "bundle";
        std::ofstream(staging / "loose") << "x";
    };
    stage();
    restartBrockeld();  // the marker is there: a restart within the boot keeps what is staged
    EXPECT_TRUE(std::filesystem::exists(staging / "upload" / "deep" / "app.ipa"));
    std::filesystem::remove(marker);  // as after a new boot
    restartBrockeld();
    EXPECT_TRUE(std::filesystem::is_directory(staging));
    EXPECT_TRUE(std::filesystem::is_empty(staging));
    EXPECT_TRUE(std::filesystem::exists(marker));
}

// The app registry's notices reach the launched daemon: after an install the next calculation
// sums the apps' bundles anew.
TEST_F(ValuesProcessTest, AnInstallMakesTheNextUsageCalculationCountBundlesAnew) {
    const auto app = testing::appUsing;
    const auto rightsToRead = rights(kGet, {"com.tamsor.disk_usage/CalculateDiskUsage", "com.tamsor.disk_usage/MobileApplicationUsage"});
    auto usageAfterCalculating = [&](std::int64_t expected) {
        EXPECT_EQ(text(local(rightsToRead, {"get-value", "com.tamsor.disk_usage", "CalculateDiskUsage"}), "Value"), "OkilyDokily");
        return platform::testkit::waitUntil([&] {
            auto reply = tryLocal(rightsToRead, {"get-value", "com.tamsor.disk_usage", "MobileApplicationUsage"});
            return reply && reply->int64At("Value") == expected;
        });
    };
    ASSERT_TRUE(platform::appregistry::AppRegistrySimulator::install({app("com.example.one", 1000, 20)}));
    EXPECT_TRUE(usageAfterCalculating(1020));
    ASSERT_TRUE(platform::appregistry::AppRegistrySimulator::install({app("com.example.two", 300, 4)}));
    EXPECT_TRUE(usageAfterCalculating(1324));
}

TEST_F(ValuesProcessTest, MultiplexerAttachAndDetachArePosted) {
    auto attached = device_->notification("com.tamsor.mobile.brockel.host_attached");
    auto detached = device_->notification("com.tamsor.mobile.brockel.host_detached");
    EXPECT_EQ(text(usb({"query-type"}), "Type"), "com.tamsor.mobile.brockel");
    EXPECT_THAT(attached.get(), Succeeded());
    EXPECT_THAT(detached.get(), Succeeded());
}

}  // namespace
}  // namespace brockeld

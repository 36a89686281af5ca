// The kit as tests use it: a booted device in a temporary root, a sample service reached by
// name, notifications awaited, the simulator driven, and nothing left running afterwards.
#include "platform/testkit/Device.h"

#include <signal.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/alerts/AlertRequest.h"
#include "platform/codesigning/CodeSignatureValidation.h"
#include "platform/device/Device.h"
#include "platform/device/DeviceProtocol.h"
#include "platform/testkit/Matchers.h"

namespace platform::testkit {
namespace {

using common::Dictionary;
using common::Value;

constexpr const char* kGuarded = "com.example.guarded";

class DeviceTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (HasFailure()) std::cerr << "launcher log:\n" << readText(device_.launcherLog());
    }

    void bootWithGuardedService() {
        // A daemon of a user of its own, which cannot read its clients' executables.
        ASSERT_THAT(device_.writeSampleJob(kGuarded, {"serve", kGuarded},
                                           {{"MachServices", Value(Dictionary{{kGuarded, Value(true)}})},
                                            {"UserName", Value("_kestord")}}),
                    Succeeded());
        ASSERT_THAT(device_.boot(), Succeeded());
    }

    Device device_;
};

TEST_F(DeviceTest, ClientsOfAServiceAreAdmittedByTheirEntitlements) {
    bootWithGuardedService();
    struct Case {
        const char* name;
        Dictionary entitlements;
        const char* user;
        const char* answer;
    } cases[] = {
        {"entitled", {{"com.example.launch.allowed", Value(true)}}, "", "allowed"},
        {"entitled, as mobile", {{"com.example.launch.allowed", Value(true)}}, "mobile", "allowed"},
        {"no entitlements", {}, "", "refused"},
        {"no entitlements, as mobile", {}, "mobile", "refused"},
        {"entitlement set to false", {{"com.example.launch.allowed", Value(false)}}, "", "refused"},
        {"another entitlement", {{"com.example.launch.other", Value(true)}}, "", "refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClientOptions client;
        client.entitlements = c.entitlements;
        client.user = c.user;
        auto answer = device_.askAsClient(kGuarded, client);
        ASSERT_THAT(answer, Succeeded());
        EXPECT_EQ(*answer, c.answer);
    }
    // This process is outside the device root, so it has no entitlements.
    auto connection = device_.connect(kGuarded);
    common::Value request{Dictionary{{"op", Value("guarded")}}};
    auto reply = connection.sendWithReplySync(std::move(request));
    ASSERT_THAT(reply, Succeeded());
    EXPECT_EQ(reply->body().boolAt("ok"), false);
    connection.cancel();
}

// Components are built-in code: signed ad hoc with their jobs' labels and entitlements into the
// root's trust cache, each install adding to it, whether copied or linked from an image.
TEST(DeviceComponentTest, InstalledProgramsValidateAsBuiltInCode) {
    namespace cs = platform::codesigning;
    const Dictionary trustCacheOnly{{std::string(cs::kTTRValidationOptionTrustCacheOnly), Value(true)}};
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "linked from images" : "copied");
        std::vector<ino_t> inodes;
        for (int round = 0; round < (linked ? 2 : 1); ++round) {
            DeviceOptions options;
            options.simulator = false;
            options.linkComponents = linked;
            Device device(std::move(options));
            ASSERT_THAT(device.install("wrist-hostbridged"), Succeeded());
            ASSERT_THAT(device.install("wrist-alertd"), Succeeded());
            Dictionary info;
            ASSERT_EQ(cs::TTRValidateSignatureAndCopyInfo("/usr/libexec/wrist-hostbridged", trustCacheOnly, &info), cs::kTTRSuccess);
            EXPECT_EQ(*info.find(cs::kTTRValidationInfoSigningID)->second.string(), "com.tamsor.platform.hostbridge");
            EXPECT_EQ(info.find(cs::kTTRValidationInfoEntitlements)->second.dictionary()->count("com.tamsor.private.brockel.usb-multiplexer"), 1u);
            EXPECT_EQ(cs::TTRValidateSignatureAndCopyInfo("/usr/libexec/wrist-alertd", trustCacheOnly, &info), cs::kTTRSuccess);
            struct stat st {};
            ASSERT_EQ(::stat(device.host("/usr/libexec/wrist-hostbridged").c_str(), &st), 0);
            inodes.push_back(st.st_ino);
        }
        // A second root links the image as the first left it: signing never rewrote it.
        if (linked) {
            EXPECT_EQ(inodes[0], inodes[1]);
        }
    }
}

TEST_F(DeviceTest, UnlockingTheSimulatorPostsFirstUnlockOnce) {
    ASSERT_THAT(device_.boot(), Succeeded());
    // With a passcode the simulator boots locked; the launcher restarts it after the kill.
    ASSERT_THAT(device_.simulator().setPasscode("1234"), Succeeded());
    ASSERT_EQ(device_.zidevectl({"kill", "com.tamsor.platform.device"}).status, 0);
    ASSERT_TRUE(waitUntil([&] {
        auto state = device_.simulator().lockState();
        return state && state->locked && !state->unlockedSinceBoot;
    }));

    auto firstUnlock = device_.notification(device::protocol::kFirstUnlockNotification);
    ASSERT_THAT(device_.simulator().unlock("1234"), Succeeded());
    EXPECT_THAT(firstUnlock.get(), Succeeded());

    auto again = device_.notification(device::protocol::kFirstUnlockNotification);
    ASSERT_THAT(device_.simulator().lock(), Succeeded());
    ASSERT_THAT(device_.simulator().unlock("1234"), Succeeded());
    EXPECT_THAT(again.get(std::chrono::milliseconds(300)), HasError(common::PlatformError::Timeout));
}

TEST_F(DeviceTest, TheSimulatorIsDrivenThroughItsTool) {
    ASSERT_THAT(device_.boot(), Succeeded());
    ASSERT_EQ(device_.deviceTool({"network-down", "en0"}).status, 0);
    auto network = device_.simulator().networkStatus();
    ASSERT_THAT(network, Succeeded());
    EXPECT_FALSE(network->reachable);
    ASSERT_EQ(device_.deviceTool({"sleep"}).status, 0);
    auto asleep = device_.simulator().asleep();
    ASSERT_THAT(asleep, Succeeded());
    EXPECT_TRUE(*asleep);
}

TEST_F(DeviceTest, AJobsOutputIsAwaitedInItsLog) {
    ASSERT_THAT(device_.writeSampleJob("com.example.noisy", {"no-such-mode"}, {{"RunAtLoad", Value(true)}}), Succeeded());
    ASSERT_THAT(device_.boot(), Succeeded());
    EXPECT_TRUE(device_.waitForLogLine(device_.jobLog("com.example.noisy"), "usage:"));
}

TEST(DeviceAlertsTest, AnAlertIsAnsweredWithTheButtonPressed) {
    DeviceOptions options;
    options.alerts = true;
    Device device(std::move(options));
    ASSERT_THAT(device.boot(), Succeeded());
    alerts::Alert alert;
    alert.header = "Pair with the phone?";
    alert.alternateButton = "Not now";
    Future<alerts::AlertResponse> response;
    auto request = alerts::show(alert, Queue::serial("test.alert"), response.completion());
    ASSERT_THAT(request, Succeeded());
    ASSERT_THAT(device.answerAlert(alerts::AlertButton::Alternate), Succeeded());
    auto answered = response.get();
    ASSERT_THAT(answered, Succeeded());
    EXPECT_EQ(answered->button, alerts::AlertButton::Alternate);
}

TEST(DeviceShutdownTest, LeavesNoProcessBehind) {
    DeviceOptions options;
    options.alerts = options.companion = true;
    Device device(std::move(options));
    ASSERT_THAT(device.writeSampleJob("com.example.kept", {"serve", "com.example.kept"},
                                      {{"RunAtLoad", Value(true)}, {"KeepAlive", Value(true)},
                                       {"MachServices", Value(Dictionary{{"com.example.kept", Value(true)}})}}),
                Succeeded());
    ASSERT_THAT(device.boot(), Succeeded());
    pid_t launcher = device.launcherPid();
    // The launcher, the simulator, the paired-device broker and the kept job.
    ASSERT_TRUE(waitUntil([&] { return device.strayProcesses().size() >= 4; })) << device.zidevectl({"list"}).output;
    device.shutdown();
    EXPECT_THAT(device.strayProcesses(), ::testing::IsEmpty());
    EXPECT_EQ(::kill(launcher, 0), -1);
}

}  // namespace
}  // namespace platform::testkit

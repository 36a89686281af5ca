#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/core/Time.h"
#include "daemons/Occurrel/test/OccurrelTestSupport.h"
#include "platform/device/Device.h"
#include "platform/profiles/ProfileConnection.h"
#include "platform/profiles/RestrictionManager.h"
#include "platform/telephony/TelephonyClient.h"

namespace occurrel::testing {
namespace {

using platform::testkit::waitUntil;
using platform::profiles::ProfileConnection;
using platform::profiles::RecordedCall;

constexpr const char* kOccurrelLabel = "com.tamsor.Occurrel";

class TavrinUEATest : public OccurrelFixture {
protected:
    void SetUp() override {
        OccurrelFixture::SetUp();
        installBundle(std::string(BUNDLES_DIR) + "/TavrinUEA.plugin", "TavrinUEA");
    }

    static std::vector<RecordedCall> callsNamed(const std::string& name) {
        std::vector<RecordedCall> out;
        auto calls = ProfileConnection::recordedCalls();
        EXPECT_TRUE(calls);
        if (calls)
            for (const auto& call : *calls)
                if (call.name == name) out.push_back(call);
        return out;
    }
};

TEST_F(TavrinUEATest, InstalledThroughTheFactoryItTellsTheProfilesOfAnUnlockWhileAPasscodeIsRequired) {
    ASSERT_TRUE(platform::profiles::RestrictionManager::setEffectiveBoolForTesting(
        platform::profiles::kFeaturePasscodeRequired, true));
    auto globals = host("/private/var/mobile/Library/Preferences/.GlobalPreferences.plist");
    std::filesystem::create_directories(globals.parent_path());
    writePlist(globals, common::Value(common::Dictionary{}));
    startLauncher();
    ASSERT_TRUE(logShows("TGUEAinstall: done")) << launcherLog();
    EXPECT_TRUE(logShows("Factory called"));
    EXPECT_EQ(callsNamed("performBootTimeChecks").size(), 1u);
    struct stat st {};
    ASSERT_EQ(::stat(globals.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 501u);

    auto device = platform::device::Device::connect();
    ASSERT_TRUE(device->setPasscode("1234"));
    ASSERT_TRUE(device->lock());
    ASSERT_TRUE(logShows("Lock status changed.")) << launcherLog();
    // The lock's handler reads the lock state after its log line; one still reading when the
    // device unlocks finds it unlocked and tells the profiles too. A host started again on the
    // locked device has no handler pending, so exactly the unlock's is left to tell them.
    ASSERT_EQ(tool({"kill", kOccurrelLabel, "KILL"}).status, 0);
    ASSERT_TRUE(waitUntil([&] { return count(launcherLog(), "TGUEAinstall: done") == 2; })) << launcherLog();
    const double unlockedAt = common::now().seconds;
    ASSERT_TRUE(device->unlock("1234"));
    ASSERT_TRUE(waitUntil([&] { return !callsNamed("notifyDeviceUnlocked").empty(); })) << launcherLog();
    const double delay = callsNamed("notifyDeviceUnlocked")[0].date.seconds - unlockedAt;
    EXPECT_GT(delay, 0.7);
    EXPECT_LT(delay, 2.0);
    EXPECT_EQ(callsNamed("notifyDeviceUnlocked").size(), 1u);
}

TEST_F(TavrinUEATest, SimChangesScriptedFromAnotherProcessCheckTheCarrierProfile) {
    startLauncher();
    ASSERT_TRUE(logShows("TGUEAinstall: done")) << launcherLog();
    using telephony = platform::telephony::RemoteTelephonySimulator;
    ASSERT_TRUE(telephony::setSimStatus(1, std::string(platform::telephony::kCTSIMSupportSIMStatusPINLocked)));
    ASSERT_TRUE(telephony::setSimStatus(1, std::string(platform::telephony::kCTSIMSupportSIMStatusReady)));
    ASSERT_TRUE(logShows("TGUEA-CT: SIM is now ready.")) << launcherLog();
    ASSERT_TRUE(waitUntil([&] { return !callsNamed("checkCarrierProfile").empty(); })) << launcherLog();
    EXPECT_EQ(callsNamed("checkCarrierProfile").size(), 1u);  // the locked SIM is ignored
}

}  // namespace
}  // namespace occurrel::testing

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/core/Time.h"
#include "daemons/Occurrel/test/OccurrelTestSupport.h"
#include "platform/device/Device.h"
#include "common/plist/PropertyList.h"
#include "platform/profiles/ClientTypeLoaders.h"
#include "platform/profiles/ProfilePaths.h"
#include "platform/profiles/RestrictionManager.h"
#include "platform/profiles/TavrindProtocol.h"
#include "platform/telephony/TelephonyClient.h"

namespace occurrel::testing {
namespace {

using platform::testkit::waitUntil;
namespace profiles = platform::profiles;

constexpr const char* kOccurrelLabel = "com.tamsor.Occurrel";

class TavrinUEATest : public OccurrelFixture {
protected:
    void SetUp() override {
        OccurrelFixture::SetUp();
        installBundle(std::string(BUNDLES_DIR) + "/TavrinUEA.plugin", "TavrinUEA");
        // The profile daemon the plug-in tells, started by its first call.
        ASSERT_THAT(device_.installProgram(TAVRIND_PATH, "/usr/libexec/tavrind"), platform::testkit::Succeeded());
        ASSERT_THAT(device_.installFile(TAVRIND_JOB_FILE, std::string(platform::testkit::kZideveDaemons) + "/com.tamsor.tavrind.plist"),
                    platform::testkit::Succeeded());
        // The daemon's component brings the client types it never checks for orphans.
        ASSERT_THAT(device_.installFile(TAVRIND_CLIENT_TYPE_LOADERS, profiles::kClientTypeLoadersFilePath), platform::testkit::Succeeded());
    }

    // The build the daemon's start-up checks recorded, once it ran.
    std::optional<std::string> migratedBuild() {
        auto meta = common::plist::readFile(host(profiles::kSystemMetadataFilePath));
        const std::string* build = meta ? meta->stringAt(profiles::kMetaLastMigratedBuildKey) : nullptr;
        return build ? std::optional<std::string>(*build) : std::nullopt;
    }
    // Requires a passcode through a client truth, as a client of the daemon with that right. Its
    // type is one the daemon never checks for orphans (an Exchange account's), so the truth
    // outlives the daemon's restarts: each start's login drops truths of types no loader lists.
    void requirePasscode() {
        ASSERT_THAT(device_.installClient(TAVRIN_PROBE_PATH, "/usr/local/bin/tavrin-probe",
                                          {{std::string(profiles::kSetEntitlement), common::Value(common::Array{common::Value("ClientRestrictions")})}}),
                    platform::testkit::Succeeded());
        const std::string truth = R"([{"restrictedBool": {"TGFeaturePasscodeRequired": {"value": true}}}, null, "com.tamsor.tavrin.eas-account", "UUID-PASSCODE", "A client", null])";
        auto ran = platform::testkit::runTool({host("/usr/local/bin/tavrin-probe").string(), "call", std::string(profiles::kApplyRestrictionDictionary), truth},
                                              root() / "probe.out");
        ASSERT_EQ(ran.status, 0) << ran.output;
        ASSERT_EQ(platform::profiles::RestrictionManager::shared().effectiveRestrictedBoolForSetting(profiles::kFeaturePasscodeRequired),
                  platform::profiles::RestrictionManager::kYes)
            << ran.output;
    }
    // Each unlock the daemon was told of recomputes the passcode requirement message once.
    std::size_t unlocksTold() { return count(launcherLog(), "Finished recomputing nag message"); }
};

TEST_F(TavrinUEATest, InstalledThroughTheFactoryItTellsTheProfilesOfAnUnlockWhileAPasscodeIsRequired) {
    auto globals = host("/private/var/mobile/Library/Preferences/.GlobalPreferences.plist");
    std::filesystem::create_directories(globals.parent_path());
    writePlist(globals, common::Value(common::Dictionary{}));
    startLauncher();
    ASSERT_TRUE(logShows("TGUEAinstall: done")) << launcherLog();
    EXPECT_TRUE(logShows("Factory called"));
    // The boot-time checks' call starts the daemon, whose start-up checks run before it answers.
    ASSERT_TRUE(waitUntil([&] { return migratedBuild().has_value(); })) << launcherLog();
    requirePasscode();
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
    const std::size_t before = unlocksTold();
    ASSERT_TRUE(device->unlock("1234"));
    ASSERT_TRUE(waitUntil([&] { return unlocksTold() == before + 1; })) << launcherLog();
}

TEST_F(TavrinUEATest, SimChangesScriptedFromAnotherProcessCheckTheCarrierProfile) {
    startLauncher();
    ASSERT_TRUE(logShows("TGUEAinstall: done")) << launcherLog();
    using telephony = platform::telephony::RemoteTelephonySimulator;
    ASSERT_TRUE(telephony::setSimStatus(1, std::string(platform::telephony::kCTSIMSupportSIMStatusPINLocked)));
    ASSERT_TRUE(telephony::setSimStatus(1, std::string(platform::telephony::kCTSIMSupportSIMStatusReady)));
    ASSERT_TRUE(logShows("TGUEA-CT: SIM is now ready.")) << launcherLog();
    // The daemon ran the one carrier check (the locked SIM asked nothing): with no data SIM it
    // checked without a carrier bundle.
    const std::string checked = "CheckCarrierProfile: Checking for new carrier profile at path: <nil>";
    ASSERT_TRUE(logShows(checked)) << launcherLog();
    EXPECT_EQ(count(launcherLog(), "CheckCarrierProfile: checkCarrierProfileAndForceReinstallation:completion:"), 1u);
}

}  // namespace
}  // namespace occurrel::testing

// The daemon's device-state events and maintenance requests through the service: the one-time
// auto-install pass that waits for an unlock, expired profiles, sensitive URLs, the post-setup
// profile and the cloud configuration details.

#include <filesystem>

#include "common/core/Time.h"
#include "common/plist/Base64.h"
#include "common/prefs/Preferences.h"
#include "daemons/tavrind/tests/TavrindBuiltInIdentity.h"
#include "daemons/tavrind/tests/TavrindTestSupport.h"
#include "platform/security/Cms.h"
#include "platform/device/Device.h"
#include "platform/keybag/KeyBag.h"
#include "platform/launch/NamedSemaphore.h"
#include "platform/profiles/MDMClient.h"
#include "platform/simfeed/Feed.h"
#include "platform/notify/Notify.h"
#include "platform/profiles/Restrictions.h"
#include "platform/profiles/StorePaths.h"
#include "platform/profiles/Manifest.h"
#include "platform/profiles/Profile.h"
#include "platform/profiles/ProfilePaths.h"
#include "platform/profiles/RestrictionManager.h"
#include "platform/systemapps/Workspace.h"

namespace tavrind::testing {
namespace {

using common::Array;
using common::Dictionary;

class TavrindDeviceStateTest : public TavrindDeviceTest {
protected:
    void writeProfile(const std::filesystem::path& host, const Dictionary& profile) {
        std::filesystem::create_directories(host.parent_path());
        auto bytes = common::plist::write(Value(profile), common::plist::Format::Xml);
        ASSERT_TRUE(bytes);
        ASSERT_TRUE(common::fs::writeFileAtomically(host, *bytes, 0644));
    }
    std::string admin() {
        return probe("tavrin-admin", {{std::string(profiles::kMasterEntitlement), Value(true)},
                                      {std::string(profiles::kOpenSensitiveURLEntitlement), Value(true)}});
    }
    std::size_t position(std::string_view text) const {
        const std::string log = daemonLog();
        return log.find(text);
    }
};

TEST_F(TavrindDeviceStateTest, AutoInstallWaitsForAnUnlockThenInstallsInOrderOnce) {
    boot();
    const auto folder = device_->host("/Library/AutoInstall/Profiles");
    writeProfile(folder / "a" / "a.mobileconfig", emptyProfile("com.example.a"));
    writeProfile(folder / "b.mobileconfig", emptyProfile("com.example.b"));
    writeProfile(folder / "notes.txt", emptyProfile("com.example.not-a-profile"));
    ASSERT_TRUE(device_->simulator().setPasscode("1234"));
    ASSERT_TRUE(device_->simulator().lock());
    const std::string client = admin();
    startDaemon(client);
    // An expiring profile put into the store behind the daemon's back: nothing but the pass's
    // own reschedule, even one that waits for an unlock, brings it to the janitor.
    Dictionary expiring = emptyProfile("com.example.expiring");
    expiring["RemovalDate"] = Value(common::Date{common::now().seconds + 7 * 86400});
    writeInstalledProfiles({expiring});
    constexpr std::string_view kJanitorScheduled = "Scheduling check for expired profiles";

    ASSERT_EQ(reply(client, {profiles::kNotifyDeviceUnlocked, {}}), Value(Array{Value()}));
    EXPECT_EQ(logCount("Cannot check for auto-install profiles: device is locked."), 1u);
    EXPECT_EQ(profiles::Manifest::shared().allInstalledProfileIdentifiers(), std::vector<std::string>{"com.example.expiring"});
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return logCount(kJanitorScheduled) >= 1; })) << daemonLog();

    ASSERT_TRUE(device_->simulator().unlock(std::string("1234")));
    ASSERT_EQ(reply(client, {profiles::kNotifyDeviceUnlocked, {}}), Value(Array{Value()}));
    // Four entries: the folder "a", its profile, the other profile and the text file.
    EXPECT_EQ(logCount("Auto-installing 4 profiles."), 1u);
    EXPECT_LT(position("Automatically installing a/a.mobileconfig"), position("Automatically installing b.mobileconfig"));
    EXPECT_EQ(profiles::Manifest::shared().allInstalledProfileIdentifiers(),
              (std::vector<std::string>{"com.example.expiring", "com.example.a", "com.example.b"}));

    ASSERT_EQ(reply(client, {profiles::kNotifyDeviceUnlocked, {}}), Value(Array{Value()}));
    EXPECT_EQ(logCount("Auto-installing"), 1u);

    // A migration from a management server runs the pass once more, over what is there now.
    writeProfile(folder / "c.mobileconfig", emptyProfile("com.example.c"));
    ASSERT_EQ(reply(client, {profiles::kMigratePostMDMPivrantor, {Value::int64(2)}}), Value(Array{Value()}));
    EXPECT_EQ(logCount("Auto-installing 5 profiles."), 1u);
    const auto installed = profiles::Manifest::shared().allInstalledProfileIdentifiers();
    EXPECT_NE(std::find(installed.begin(), installed.end(), "com.example.c"), installed.end());
}

// A login drops the truths of clients that are gone; on a shared device the first login of a
// boot also cleans the store up, once, however often the daemon starts in that boot.
TEST_F(TavrindDeviceStateTest, ALoginDropsOrphanedTruthsAndASharedDevicesFirstLoginOfABootCleansUpOnce) {
    boot();
    const std::string client = probe("tavrin-logins", {{std::string(profiles::kSetEntitlement), Value(Array{Value("ClientRestrictions")})},
                                                       {std::string(profiles::kShutdownEntitlement), Value(true)}});
    startDaemon(client);
    auto& reader = profiles::RestrictionManager::shared();
    // A truth of a type no loader lists: an orphan from the moment it is set.
    const auto loginDropsAnOrphan = [&] {
        ASSERT_TRUE(reply(client, clientTruth(boolRestrictions(profiles::kFeatureCameraAllowed, false), "UUID-ORPHAN")).isArray());
        ASSERT_EQ(reader.effectiveRestrictedBoolForSetting(profiles::kFeatureCameraAllowed), profiles::RestrictionManager::kNo);
        ASSERT_TRUE(platform::notify::post(profiles::kUserLoggedInEvent));
        EXPECT_TRUE(platform::testkit::waitUntil(
            [&] { return reader.effectiveRestrictedBoolForSetting(profiles::kFeatureCameraAllowed) == profiles::RestrictionManager::kYes; }))
            << daemonLog();
    };
    constexpr std::string_view kCleanUp = "Checking for MDM installation...";
    constexpr const char* kSemaphore = "tavrind.firstboot_check";
    loginDropsAnOrphan();
    EXPECT_EQ(logCount(kCleanUp), 0u);
    EXPECT_FALSE(platform::launch::namedSemaphoreExists(kSemaphore));

    // Shared from the next boot on: the cloud configuration's user mode and the device's mode.
    const auto details = device_->host(profiles::kCloudConfigurationDetailsFilePath);
    auto bytes = common::plist::write(Value(Dictionary{{profiles::kCloudConfigurationUserModeKey, Value::int64(1)}}), common::plist::Format::Binary);
    ASSERT_TRUE(bytes && common::fs::writeFileAtomically(details, *bytes, 0644));
    ASSERT_THAT(device_->simulator().setDeviceMode("MultiUser"), platform::testkit::Succeeded());
    const auto mdmFile = device_->host(profiles::kMDMFilePath);
    const auto rebootWithStaleManagementFile = [&] {
        ASSERT_TRUE(common::fs::writeFileAtomically(mdmFile, std::string_view("stale"), 0644));
        device_->stopLauncher();
        ASSERT_THAT(device_->boot(), platform::testkit::Succeeded());
        startDaemon(client);
    };
    // What the device-management clients were told: the user's to update its token and to act
    // as if pushed; the device's nothing, as the clean-up found it unmanaged.
    const auto toldClients = [] {
        std::vector<std::string> told;
        for (const Value& record : platform::simfeed::records(profiles::kMDMClientFeed).value_or(std::vector<Value>{}))
            told.push_back(*record.stringAt("Event") + (record.boolAt("User") == true ? " (user)" : ""));
        return told;
    };
    const std::vector<std::string> firstLogin{"ScheduleTokenUpdate (user)", "SimulatePush (user)"};
    rebootWithStaleManagementFile();
    EXPECT_EQ(logCount(kCleanUp), 1u);
    EXPECT_FALSE(std::filesystem::exists(mdmFile));
    EXPECT_TRUE(platform::launch::namedSemaphoreExists(kSemaphore));
    EXPECT_EQ(toldClients(), firstLogin);

    // Later logins, and a new start of the daemon in the same boot, only drop orphans.
    loginDropsAnOrphan();
    ASSERT_EQ(reply(client, {profiles::kShutDown, {}}), Value(Array{Value()}));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return device_->listedPid(std::string(profiles::kDaemonLabel)) <= 0; }));
    ASSERT_TRUE(common::fs::writeFileAtomically(mdmFile, std::string_view("stale"), 0644));
    startDaemon(client);
    EXPECT_EQ(logCount(kCleanUp), 1u);
    EXPECT_TRUE(std::filesystem::exists(mdmFile));
    EXPECT_EQ(toldClients(), firstLogin);

    // A restart of the device is a new first login.
    rebootWithStaleManagementFile();
    EXPECT_EQ(logCount(kCleanUp), 2u);
    EXPECT_FALSE(std::filesystem::exists(mdmFile));
    EXPECT_EQ(toldClients().size(), 2 * firstLogin.size());
}

TEST_F(TavrindDeviceStateTest, ExpiredProfilesAreRemovedAndOthersStay) {
    boot();
    const std::string client = admin();
    // Two installed profiles, one of them past its removal date.
    Dictionary expired = emptyProfile("com.example.expired");
    expired["RemovalDate"] = Value(common::Date{common::now().seconds - 60});
    writeInstalledProfiles({expired, emptyProfile("com.example.kept")});

    ASSERT_EQ(reply(client, {profiles::kRemoveExpiredProfiles, {}}), Value(Array{Value()}));
    // The removal runs on the worker queue after the reply; a queued request waits behind it.
    ASSERT_EQ(reply(client, {profiles::kWaitForMigration, {Value(true)}}), Value(Array{Value()}));
    EXPECT_EQ(profiles::Manifest::shared().allInstalledProfileIdentifiers(), std::vector<std::string>{"com.example.kept"});
}

TEST_F(TavrindDeviceStateTest, SensitiveURLsThePostSetupProfileAndCloudDetailsAreKept) {
    boot();
    const std::string client = admin();
    // The unlock option travels with the URL; without a URL nothing opens.
    const auto opens = run(client, {{profiles::kOpenSensitiveURL, {Value("prefs:root=General"), Value(true)}},
                                    {profiles::kOpenSensitiveURL, {Value("prefs:root=About"), Value(false)}},
                                    {profiles::kOpenSensitiveURL, {Value(), Value(true)}}});
    EXPECT_EQ(opens, (std::vector<Value>(3, Value(Array{Value()}))));
    EXPECT_EQ(platform::systemapps::openedURLRequests(),
              (std::vector<platform::systemapps::OpenedURL>{{"prefs:root=General", true}, {"prefs:root=About", false}}));

    const auto data = device_->root() / "post-setup.mobileconfig";
    ASSERT_TRUE(common::fs::writeFileAtomically(data, std::string_view("profile bytes"), 0644));
    const std::string stored = "@data:" + data.string();
    const auto replies = run(client, {{profiles::kStoreProfileData, {Value(stored), Value::int64(0), Value::int64(1)}},
                                      {profiles::kProfileDataStoredForPurpose, {Value::int64(1)}},
                                      {profiles::kProfileDataStoredForPurpose, {Value::int64(2)}}});
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[0], Value(Array{Value()}));
    const Value* back = replies[1].array() ? &(*replies[1].array())[0] : nullptr;
    ASSERT_TRUE(back && back->isString()) << json(replies[1]);  // data prints as base64
    EXPECT_EQ(replies[2], Value(Array{Value(), Value()}));

    // Unsupervised details cannot make the management unremovable; pairing stays allowed.
    const Value details(Dictionary{{"IsSupervised", false}, {"IsMDMUnremovable", true}, {"AllowPairing", true}});
    ASSERT_EQ(reply(client, {profiles::kCloudConfigurationStoreDetails, {details}}), Value(Array{Value()}));
    auto saved = common::plist::readFile(device_->host(profiles::kCloudConfigurationDetailsFilePath));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->boolAt("IsMDMUnremovable"), false);
    EXPECT_EQ(profiles::RestrictionManager::shared().effectiveRestrictedBoolForSetting(profiles::kFeatureHostPairingAllowed),
              profiles::RestrictionManager::kYes);
    ASSERT_EQ(reply(client, {profiles::kMarkStoredProfileAsInstalled, {Value::int64(1)}}), Value(Array{Value()}));
    saved = common::plist::readFile(device_->host(profiles::kCloudConfigurationDetailsFilePath));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->boolAt(profiles::kCloudConfigurationPostSetupProfileWasInstalledKey), true);

    // Details that skip the diagnostics pane turn the unset submission setting off; remembering a
    // post-setup profile stores the details again, set-aside copy included.
    const Value skipping(Dictionary{{"IsSupervised", false}, {profiles::kCloudConfigurationSkipSetupKey, Value(Array{Value("Diagnostics")})}});
    ASSERT_EQ(reply(client, {profiles::kCloudConfigurationStoreDetails, {skipping}}), Value(Array{Value()}));
    EXPECT_EQ(profiles::RestrictionManager::shared().effectiveRestrictedBoolForSetting(profiles::kFeatureDiagnosticsSubmissionAllowed),
              profiles::RestrictionManager::kNo);
    const auto setAside = device_->host(profiles::kCloudConfigurationSetAsideDetailsFilePath);
    ASSERT_TRUE(std::filesystem::remove(setAside));
    EXPECT_EQ(reply(client, {profiles::kStoreProfileData, {Value(stored), Value::int64(0), Value::int64(1)}}), Value(Array{Value()}));
    saved = common::plist::readFile(setAside);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->find(profiles::kCloudConfigurationSkipSetupKey));
}

TEST_F(TavrindDeviceStateTest, AGracePeriodChangeBringsTheKeyBagsPeriodIntoTheUsersSettings) {
    boot();
    const std::string client = admin();
    startDaemon(client);
    // Every recompute of the effective settings hands their period to the key bag, and start-up
    // passes still run after the migration's reply (the profile-installation setting, the
    // app-enforced restrictions): they must all be over before the key bag changes on its own.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return heldWorkAssertions() == 0; })) << daemonLog();
    ASSERT_THAT(device_->simulator().setProperties({{std::string(platform::keybag::kGracePeriodProperty), Value::int64(300)}}),
                platform::testkit::Succeeded());
    const auto graceSetting = [&]() -> std::optional<std::int64_t> {
        auto settings = common::plist::readFile(device_->host(profiles::kSystemUserSettingsFilePath));
        auto value = settings && settings->dictionary() ? profiles::restrictedValue(*settings->dictionary(), profiles::kFeaturePasscodeLockGraceTime)
                                                        : std::nullopt;
        return value ? value->asInt64() : std::nullopt;
    };
    EXPECT_EQ(graceSetting(), std::nullopt);
    // The key bag announces the change; the launcher hands it to the daemon as its event.
    ASSERT_TRUE(platform::notify::post("com.tamsor.mobile.mosketd.grace_period_changed"));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return graceSetting() == 300; })) << daemonLog();
    EXPECT_EQ(logCount("Setting grace period to 300 to match keybag value."), 1u);
}

// Enrolment's device information: what the device answers of the seven keys, signed by the
// built-in identity with the certificates that issued it; without an identity, no data.
TEST_F(TavrindDeviceStateTest, MachineInfoIsSignedByTheBuiltInIdentityAndLeavesOutWhatTheDeviceLacks) {
    boot();
    const std::string reader = probe("tavrin-machine-info", {{std::string(profiles::kGetEntitlement), Value(Array{Value("MachineInfo")})}});
    ASSERT_TRUE(common::prefs::Preferences::forDomain(common::prefs::kGlobalDomain)->setValue("TamsorLanguages", Array{Value("fr"), Value("en")}));
    EXPECT_EQ(reply(reader, {profiles::kCloudConfigurationMachineInfoData, {}}), Value(Array{Value(""), Value()}));
    EXPECT_EQ(logCount("Could not create machine info dictionary."), 1u);

    common::Bytes signer;
    ASSERT_NO_FATAL_FAILURE(provisionBuiltInIdentity(&signer));

    const Value signedInfo = reply(reader, {profiles::kCloudConfigurationMachineInfoData, {}});
    const std::string* base64 = signedInfo.array() && !signedInfo.array()->empty() ? (*signedInfo.array())[0].string() : nullptr;
    ASSERT_TRUE(base64 && !base64->empty()) << json(signedInfo) << daemonLog();
    const auto der = common::plist::base64Decode(*base64);
    ASSERT_TRUE(der);
    auto verified = platform::security::verifySignedData(*der);
    ASSERT_TRUE(verified) << verified.error().description();
    ASSERT_EQ(verified->signers.size(), 1u);
    EXPECT_EQ(verified->signers[0].toDer(), signer);
    auto info = common::plist::read(verified->content);
    ASSERT_TRUE(info && info->dictionary());
    EXPECT_EQ(*info->stringAt("UDID"), "00000A21-0000000000000001");
    EXPECT_EQ(*info->stringAt("SERIAL"), "TK0000000000");
    EXPECT_TRUE(info->stringAt("PRODUCT"));
    EXPECT_EQ(*info->stringAt("LANGUAGE"), "fr");
    auto version = device_->simulator().property("SystemVersion");
    ASSERT_TRUE(version);
    EXPECT_EQ(*info->stringAt("VERSION"), *version->stringAt("ProductBuildVersion"));
    // No cellular hardware: no IMEI or MEID, and no challenge was given.
    EXPECT_EQ(info->dictionary()->size(), 5u) << json(*info);
}

}  // namespace
}  // namespace tavrind::testing

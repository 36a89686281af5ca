// The installer's checks before a profile's payloads are staged, through the daemon: a locked
// device, payload kinds the device keeps once, a passcode policy the wearer could not meet; and
// what an installation stores and announces: the cloud lock and the managed defaults' notice.

#include <atomic>
#include <functional>
#include <memory>

#include "common/fs/StateFile.h"
#include "daemons/tavrind/tests/TGPayloadTestSupport.h"
#include "platform/device/Device.h"
#include "platform/profiles/Manifest.h"
#include "platform/profiles/PayloadTypes.h"
#include "platform/profiles/ProfilePaths.h"
#include "platform/security/GenericPasswords.h"
#include "platform/security/Keychain.h"

namespace tavrind::testing {
namespace {

using common::Array;
using common::Dictionary;

// Installs profiles through the running daemon and checks the error chain when one is refused, or
// the stored stub and the notices when one is taken. A test first puts the device in some state,
// by seeding the store on disk, sending a client restriction, locking the device or writing the
// cloud configuration, and then calls installProfile. Refusals are read in two ways: errorChain
// gives the codes from the outside in, with 4001 outermost, and refusal() gives the innermost
// error's message key and arguments. Several tests then lift the obstacle and repeat the same
// installation, which shows that nothing else stood in its way.
class TavrindInstallationChecksTest : public TavrindPayloadDeviceTest {
protected:
    void SetUp() override {
        TavrindPayloadDeviceTest::SetUp();
        bootWithInstaller({}, {}, true);
    }
    // A profile the store already holds, as an earlier installation left it.
    void seedInstalled(const std::string& identifier, Array payloads, bool forUser = false) {
        // The profile goes through its written form to become the stub that is stored, and no
        // install call is made. A test can thus have a payload kind present without the daemon
        // having to accept and apply it first.
        auto bytes = common::plist::write(Value(profileDictionary(identifier, std::move(payloads))), common::plist::Format::Xml);
        ASSERT_TRUE(bytes);
        auto profile = profiles::Profile::profileWithData(*bytes);
        ASSERT_TRUE(profile);
        auto stub = profile->stubData();
        ASSERT_TRUE(stub);
        // The directory chosen here and the manifest flag set below must name the same
        // installation type, so both follow forUser.
        const std::string directory = forUser ? profiles::kUserProfileStorageDirectory : profiles::kSystemProfileStorageDirectory;
        const auto host = device_->host(directory + "/" + profiles::hashedFilenameWithExtension(identifier, "stub"));
        std::filesystem::create_directories(host.parent_path());
        ASSERT_TRUE(common::fs::writeFileAtomically(host, *stub, 0644));
        const auto manifestPath = device_->host(directory + "/" + profiles::kManifestFileName);
        // A missing or unreadable manifest counts as empty, so the first seed creates it and later
        // ones add to what is there. Seeding a and then b leaves OrderedProfiles as a, b.
        auto read = common::plist::readFile(manifestPath);
        Dictionary manifest = read && read->dictionary() ? *read->dictionary() : Dictionary{};
        Array ordered = manifest.count("OrderedProfiles") && manifest.at("OrderedProfiles").array() ? *manifest.at("OrderedProfiles").array() : Array{};
        // Nothing looks for an identifier already listed, so a test should seed each one once, or
        // remove it in between.
        ordered.emplace_back(identifier);
        manifest["OrderedProfiles"] = Value(std::move(ordered));
        Dictionary flags = manifest.count(std::string(profiles::kManifestProfileFlagsKey)) ? *manifest.at(std::string(profiles::kManifestProfileFlagsKey)).dictionary()
                                                                                         : Dictionary{};
        // Two facts share one number: whose profile it is, system or user, and that it is an
        // ordinary one.
        flags[identifier] = Value::int64((forUser ? profiles::kManifestFlagUser : profiles::kManifestFlagSystem) | profiles::kManifestFlagOrdinary);
        manifest[std::string(profiles::kManifestProfileFlagsKey)] = Value(std::move(flags));
        auto written = common::plist::write(Value(std::move(manifest)), common::plist::Format::Binary);
        ASSERT_TRUE(written && common::fs::writeFileAtomically(manifestPath, *written, 0644));
    }
    // The innermost error's localization key and arguments.
    static std::pair<std::string, Array> refusal(const Value& reply) {
        // Wrappers such as 4001 say only that the installation failed; the reason sits at the end
        // of the underlying chain, so the loop follows it until an error has nothing beneath it.
        std::optional<common::Error> error = errorOf(profiles::kInstallProfileData, reply);
        while (error && error->underlying()) error = error->underlying();
        // A reply without an error gives an empty key and no arguments, so an installation that
        // wrongly succeeds shows up as a failed comparison and not as a crash.
        if (!error) return {};
        const Value details(error->details());
        const std::string* key = details.stringAt(profiles::kErrorLocalizationKey);
        const Array* arguments = details.arrayAt(profiles::kErrorArgumentsKey);
        return {key ? *key : "", arguments ? *arguments : Array{}};
    }
    // Builds one payload with empty content for each type and numbers them, so that a type given
    // twice still yields two distinct payloads: tag NEW2 with two types gives NEW2-1 and NEW2-2.
    // Callers take the array out of the returned temporary, which is fine only within the same
    // full expression.
    static Value payloads(std::initializer_list<std::string_view> types, const std::string& tag) {
        Array out;
        int n = 0;
        for (std::string_view type : types) out.emplace_back(payloadDictionary(type, tag + "-" + std::to_string(++n), {}));
        return Value(std::move(out));
    }
};

TEST_F(TavrindInstallationChecksTest, PayloadKindsTheDeviceKeepsOnceAreRefusedInASecondProfileOrTwiceInOne) {
    using namespace profiles;
    // The lists do not own their elements. Braced initialization in place keeps the backing arrays
    // alive as long as cases itself, but a Case copied elsewhere would still point at those same
    // arrays, which is why the loop takes each row by reference.
    struct Case {
        std::initializer_list<std::string_view> installed;  // what another profile holds
        std::initializer_list<std::string_view> fresh;      // what the new one holds
        std::int64_t code;
        // The key is compared as well as the code because the code alone does not tell the rows
        // apart: 4035 serves two payload kinds, and each kind uses one code for both sorts of
        // conflict.
        const char* key;
        // A clash with another profile names the one already installed; a clash within one profile
        // names the new one.
        bool namesInstalled;
    } const cases[] = {
        {{kGlobalHTTPProxyPayloadType}, {kGlobalHTTPProxyPayloadType}, 4017, "ERROR_PROFILE_MULTIPLE_GLOBAL_HTTP_PROXY_P_OLD_ID", true},
        {{}, {kGlobalHTTPProxyPayloadType, kGlobalHTTPProxyPayloadType}, 4017, "ERROR_PROFILE_MULTIPLE_GLOBAL_HTTP_P_ID", false},
        {{kSingleAppPayloadType}, {kSingleAppPayloadType}, 4019, "ERROR_PROFILE_MULTIPLE_APP_LOCK_P_OLD_ID", true},
        {{}, {kSingleAppPayloadType, kSingleAppPayloadType}, 4019, "ERROR_PROFILE_MULTIPLE_APP_LOCK_P_ID", false},
        {{kHomeScreenLayoutPayloadType}, {kHomeScreenLayoutPayloadType}, 4028, "ERROR_PROFILE_MULTIPLE_HOME_SCREEN_LAYOUT_P_OLD_ID", true},
        {{}, {kHomeScreenLayoutPayloadType, kHomeScreenLayoutPayloadType}, 4028, "ERROR_PROFILE_MULTIPLE_HOME_SCREEN_LAYOUT_P_ID", false},
        {{kNotificationSettingsPayloadType}, {kNotificationSettingsPayloadType}, 4029, "ERROR_PROFILE_MULTIPLE_NOTIFICATION_SETTINGS_P_OLD_ID", true},
        {{}, {kNotificationSettingsPayloadType, kNotificationSettingsPayloadType}, 4029, "ERROR_PROFILE_MULTIPLE_NOTIFICATION_SETTINGS_P_ID", false},
        // Access points and cellular settings count as one kind.
        {{kAPNPayloadType}, {kCellularPayloadType}, 4018, "ERROR_PROFILE_MULTIPLE_APN_P_OLD_ID", true},
        {{kCellularPayloadType}, {kAPNPayloadType}, 4018, "ERROR_PROFILE_MULTIPLE_APN_P_OLD_ID", true},
        {{}, {kAPNPayloadType, kCellularPayloadType}, 4018, "ERROR_PROFILE_MULTIPLE_APN_P_ID", false},
        {{kConferenceRoomDisplayPayloadType}, {kConferenceRoomDisplayPayloadType}, 4035, "ERROR_PROFILE_MULTIPLE_CONFERENCE_ROOM_DISPLAY_P_OLD_ID", true},
        {{}, {kConferenceRoomDisplayPayloadType, kConferenceRoomDisplayPayloadType}, 4035, "ERROR_PROFILE_MULTIPLE_CONFERENCE_ROOM_DISPLAY_P_ID", false},
        {{kSkyrelSecurityPayloadType}, {kSkyrelSecurityPayloadType}, 4035, "ERROR_PROFILE_MULTIPLE_SKYREL_SECURITY_P_OLD_ID", true},
        {{}, {kSkyrelSecurityPayloadType, kSkyrelSecurityPayloadType}, 4035, "ERROR_PROFILE_MULTIPLE_SKYREL_SECURITY_P_ID", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Each row gets identifiers of its own, so no row replaces a profile of an earlier one.
        // Row 1 uses com.example.installed-1 and com.example.fresh-1, with payloads OLD1-1 and
        // NEW1-1.
        const std::string tag = std::to_string(++n);
        const std::string installed = "com.example.installed-" + tag, fresh = "com.example.fresh-" + tag;
        if (c.installed.size() != 0) seedInstalled(installed, *payloads(c.installed, "OLD" + tag).array());
        const Value reply = installProfile(fresh, *payloads(c.fresh, "NEW" + tag).array());
        EXPECT_EQ(errorChain(reply), (std::vector<std::int64_t>{4001, c.code})) << json(reply);
        // In row 2 nothing is installed beforehand, so the argument expected is "Test
        // com.example.fresh-2"; in row 1 it is "Test com.example.installed-1".
        EXPECT_EQ(refusal(reply), std::make_pair(std::string(c.key), Array{Value("Test " + (c.namesInstalled ? installed : fresh))}));
        EXPECT_FALSE(installedStub(fresh));
        // The seeded profile must go before the next row. If the proxy of row 1 stayed, row 2
        // would clash both with it and within itself, and the key expected there covers only the
        // second.
        if (c.installed.size() != 0) removeProfile(installed);
    }
}

TEST_F(TavrindInstallationChecksTest, AHomeScreenLayoutConflictsOnlyWithOneOfTheSameInstallationType) {
    const Dictionary layout{{"Layout", Value(Dictionary{{"Dock", Value(Array{Value("com.example.app")})}})}};
    // Seeded as a user profile; the system layout that follows has to go in beside it.
    seedInstalled("com.example.user-layout", {Value(payloadDictionary(profiles::kHomeScreenLayoutPayloadType, "L-USER", layout))}, true);
    EXPECT_EQ(installProfile("com.example.system-layout", {Value(payloadDictionary(profiles::kHomeScreenLayoutPayloadType, "L-SYSTEM", layout))}),
              installed("com.example.system-layout"));
    // By now a layout of each type is installed. The refusal must name the user one, which shows
    // that the match is made by installation type and not by whichever layout is found first.
    const Value user = installProfile("com.example.second-user-layout", {Value(payloadDictionary(profiles::kHomeScreenLayoutPayloadType, "L-2", layout))},
                                      {{std::string(profiles::kInstallProfileOptionInstallationType), Value::int64(2)}});
    EXPECT_EQ(errorChain(user), (std::vector<std::int64_t>{4001, 4028})) << json(user);
    EXPECT_EQ(refusal(user).second, Array{Value("Test com.example.user-layout")});
}

TEST_F(TavrindInstallationChecksTest, APasscodePolicyIsRefusedWhileThePasscodeMayNotBeChanged) {
    const Value policy(payloadDictionary(profiles::kPasswordPolicyPayloadType, "PW-1", {{"minLength", Value::int64(4)}}));
    // The restriction is held under its own UUID, so that the same UUID can take it back further
    // down.
    ASSERT_TRUE(reply(client_, clientTruth(boolRestrictions(profiles::kFeaturePasscodeModificationAllowed, false), "UUID-NOCHANGE")).isArray());
    const Value refused = installProfile("com.example.policy", {policy});
    EXPECT_EQ(errorChain(refused), (std::vector<std::int64_t>{4001, 4027})) << json(refused);
    EXPECT_EQ(refusal(refused), std::make_pair(std::string("ERROR_PROFILE_REQUIRES_PASSCODE_CHANGE"), Array{Value("Test com.example.policy")}));

    // An empty dictionary under the same UUID replaces the earlier restriction and so lifts it.
    // The identical policy then installs, which ties the refusal to the restriction alone.
    ASSERT_TRUE(reply(client_, clientTruth(Value(Dictionary{}), "UUID-NOCHANGE")).isArray());
    EXPECT_EQ(installProfile("com.example.policy", {policy}), installed("com.example.policy"));
}

// The device's own tables refuse nothing in ephemeral multi-user mode (the refusals themselves
// are TGInstallationChecksTest's, with tables of its own): profiles of both installation types go in.
TEST_F(TavrindInstallationChecksTest, InEphemeralMultiUserModeTheDeviceStillTakesItsPayloads) {
    // The configuration is written straight to the device's file, and before either installation,
    // so that both take place with the mode set.
    const auto details = device_->host(profiles::kCloudConfigurationDetailsFilePath);
    std::filesystem::create_directories(details.parent_path());
    ASSERT_TRUE(common::fs::writeFileAtomically(
        details, *common::plist::writeBinary(Value(Dictionary{{std::string(profiles::kCloudConfigurationUserModeKey), Value::int64(1)}})), 0644));
    // The dictionary is copied out here, since the value it comes from is gone at the end of the
    // statement. Both profiles then carry the same restriction and differ in their installation
    // type.
    const Dictionary camera = *boolRestrictions(profiles::kFeatureCameraAllowed, false).dictionary();
    EXPECT_EQ(installProfile("com.example.shared-system", {Value(payloadDictionary(profiles::kRestrictionsPayloadType, "R-1", camera))}),
              installed("com.example.shared-system"));
    EXPECT_EQ(installProfile("com.example.shared-user", {Value(payloadDictionary(profiles::kRestrictionsPayloadType, "R-2", camera))},
                             {{std::string(profiles::kInstallProfileOptionInstallationType), Value::int64(2)}}),
              installed("com.example.shared-user"));
}

TEST_F(TavrindInstallationChecksTest, ALockedDeviceTakesNoProfileUntilItIsUnlocked) {
    const Value restrictions(payloadDictionary(profiles::kRestrictionsPayloadType, "R-1", *boolRestrictions(profiles::kFeatureCameraAllowed, false).dictionary()));
    // The passcode has to be set before the lock, and the unlock further down must give the same
    // one.
    ASSERT_THAT(device_->simulator().setPasscode("1234"), platform::testkit::Succeeded());
    ASSERT_THAT(device_->simulator().lock(), platform::testkit::Succeeded());
    const Value locked = installProfile("com.example.while-locked", {restrictions});
    EXPECT_EQ(errorChain(locked), (std::vector<std::int64_t>{4001, 4009})) << json(locked);
    EXPECT_FALSE(installedStub("com.example.while-locked"));
    // A stub given as a profile is refused as one only once the device is open.
    Dictionary stubDictionary = profileDictionary("com.example.a-stub", {restrictions});
    // The mark is added by hand to an otherwise normal profile, so the request is built here and
    // not by installProfile. The same call is sent twice, locked and unlocked, and only the error
    // beneath 4001 may differ: 4009 first, then 1000.
    stubDictionary["TGIsStub"] = true;
    const Call stub{profiles::kInstallProfileData,
                    {dataArgument(*common::plist::write(Value(stubDictionary), common::plist::Format::Xml)), Value(false), Value(Dictionary{})}};
    EXPECT_EQ(errorChain(reply(client_, stub)), (std::vector<std::int64_t>{4001, 4009}));

    ASSERT_THAT(device_->simulator().unlock(std::string("1234")), platform::testkit::Succeeded());
    // The profile refused above now goes in unchanged, so the failed attempt left nothing behind
    // that blocks a second one.
    EXPECT_EQ(installProfile("com.example.while-locked", {restrictions}), installed("com.example.while-locked"));
    const Value refusedStub = reply(client_, stub);
    EXPECT_EQ(errorChain(refusedStub), (std::vector<std::int64_t>{4001, 1000})) << json(refusedStub);
    EXPECT_FALSE(installedStub("com.example.a-stub"));
}

// A cloud profile installed locked goes only through the protected removal of a caller with the
// cloud-locked removal right; a replacement that is not its management server's unlocks it.
TEST_F(TavrindInstallationChecksTest, ACloudLockedProfileIsRemovedOnlyWithTheCloudLockedRemovalRight) {
    const std::string id = "com.example.cloud";
    // Both options are given: one marks the profile as a cloud profile, the other asks for the
    // lock.
    const Dictionary cloudLocked{{std::string(profiles::kInstallProfileOptionIsCloudProfile), true},
                                 {std::string(profiles::kInstallProfileOptionIsCloudLocked), true}};
    // The second payload brings a removal password, so that the keychain check below has something
    // that could have been stored.
    const Array payloads{Value(payloadDictionary(profiles::kRestrictionsPayloadType, "R-1", *boolRestrictions(profiles::kFeatureCameraAllowed, false).dictionary())),
                         Value(payloadDictionary(profiles::kRemovalPasswordPayloadType, "RP-1", {{"RemovalPassword", "open sesame"}}))};
    ASSERT_EQ(installProfile(id, payloads, cloudLocked), installed(id));
    auto stub = installedStub(id);
    ASSERT_TRUE(stub);
    EXPECT_TRUE(stub->isCloudLocked());
    EXPECT_TRUE(stub->isLocked());
    // No removal passcode opens it: none was kept.
    auto keychain = platform::security::Keychain::open(platform::security::keychainOptionsAt(std::string(platform::security::kSystemKeychainDevicePath)));
    ASSERT_TRUE(keychain);
    platform::security::KeychainQuery passcode;
    // Only the service is set, so the search is not narrowed to this profile: a removal passcode
    // kept under that service for another one would make the check fail too.
    passcode.service = std::string(profiles::kProfileRemovalPasscodeService);
    EXPECT_FALSE((*keychain)->copyFirst(passcode));

    // The arguments stay the same for each attempt; only the caller and the selector change, so a
    // different outcome comes from one of those two.
    const auto removeWith = [&](const std::string& caller, std::string_view selector) {
        return reply(caller, {selector, {Value(id), Value::int64(1)}});
    };
    // The plain selector is open to this client but refuses the locked profile with a removal
    // error. The protected selector below turns the same client away earlier, for want of an
    // entitlement.
    const Value plain = removeWith(client_, profiles::kRemoveProfile);
    auto error = errorOf(profiles::kRemoveProfile, plain);
    ASSERT_TRUE(error) << json(plain);
    EXPECT_EQ(error->domain(), profiles::kProfileRemovalErrorDomain);
    EXPECT_EQ(error->code(), 52000);
    error = errorOf(profiles::kRemoveProtectedProfile, removeWith(client_, profiles::kRemoveProtectedProfile));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), profiles::kXPCErrorLacksEntitlement);
    // Both refusals must leave the profile in place, or the removal that follows would prove
    // nothing.
    EXPECT_TRUE(installedStub(id));

    const std::string remover = probe("tavrin-cloud-remover", {{std::string(profiles::kConfigurationProfilesEntitlement),
                                                                Value(Array{Value("Removal"), Value("CloudLockedRemoval")})}});
    EXPECT_EQ(removeWith(remover, profiles::kRemoveProtectedProfile), Value(Array{Value()}));
    EXPECT_FALSE(installedStub(id));

    // Installed locked once more and then replaced under the same identifier with the same
    // payloads but without the cloud options. The lock must not carry over from the old stub, and
    // the plain removal refused earlier must now succeed.
    ASSERT_EQ(installProfile(id, payloads, cloudLocked), installed(id));
    ASSERT_EQ(installProfile(id, payloads), installed(id));
    stub = installedStub(id);
    ASSERT_TRUE(stub);
    EXPECT_FALSE(stub->isCloudLocked());
    EXPECT_EQ(removeWith(client_, profiles::kRemoveProfile), Value(Array{Value()}));
    EXPECT_FALSE(installedStub(id));
}

TEST_F(TavrindInstallationChecksTest, ManagedDefaultsAreAnnouncedWhenTheirProfileComesAndGoes) {
    const platform::Queue queue = platform::Queue::serial("defaults notice");
    // The count is raised on the notification queue and read on the test thread, hence the atomic.
    // The handler holds its own share, so the counter lives as long as the handler does.
    auto heard = std::make_shared<std::atomic<int>>(0);
    auto registration = platform::notify::registerHandler(profiles::kDefaultsDidChangeNotification, queue, [heard] { ++*heard; });
    ASSERT_TRUE(registration);
    const Value defaults(payloadDictionary(profiles::kDefaultsPayloadType, "D-1",
                                           {{"PayloadContent", Value(Array{Value(Dictionary{{"DefaultsDomainName", "com.example.managed"},
                                                                                            {"DefaultsData", Value(Dictionary{{"Answer", 42}})}})})}}));
    const Value restrictions(payloadDictionary(profiles::kRestrictionsPayloadType, "R-1", {}));
    const struct {
        const char* step;
        std::function<void()> run;
        // A running total, not the number for this step: a step that should stay silent repeats
        // the number before it, as the plain profile's removal does with 2.
        int heard;
    } steps[] = {
        {"a profile without defaults", [&] { ASSERT_EQ(installProfile("com.example.plain", {restrictions}), installed("com.example.plain")); }, 0},
        {"a profile with defaults", [&] { ASSERT_EQ(installProfile("com.example.defaults", {defaults}), installed("com.example.defaults")); }, 1},
        {"its replacement without them", [&] { ASSERT_EQ(installProfile("com.example.defaults", {restrictions}), installed("com.example.defaults")); }, 2},
        {"the plain profile's removal", [&] { removeProfile("com.example.plain"); }, 2},
        {"a new profile with defaults", [&] { ASSERT_EQ(installProfile("com.example.defaults-2", {defaults}), installed("com.example.defaults-2")); }, 3},
        {"its removal", [&] { removeProfile("com.example.defaults-2"); }, 4},
    };
    for (const auto& step : steps) {
        // An ASSERT inside a step's lambda leaves only that lambda, so the loop goes on after a
        // failure; the trace tells which step it was.
        SCOPED_TRACE(step.step);
        step.run();
        drainNotifications();
        // The order matters: first the pending notifications are drained, then an empty block is
        // run on the serial queue, which returns only after the handlers queued before it have
        // finished. Reading the count sooner could miss a notice, or let it be counted against the
        // next step.
        queue.sync([] {});
        EXPECT_EQ(heard->load(), step.heard);
    }
}

}  // namespace
}  // namespace tavrind::testing

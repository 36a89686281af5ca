// Client truths and settings through the service: the combined restrictions and effective
// settings the daemon writes, what the framework's reader then answers, the notifications and
// the sender they name.

#include <atomic>
#include <filesystem>
#include <functional>
#include <set>

#include "common/prefs/ManagedDomains.h"
#include "common/prefs/Preferences.h"
#include "daemons/tavrind/tests/TavrindTestSupport.h"
#include "daemons/tavrind/writers/TGServerSideHacks.h"
#include "platform/accounts/AccountStore.h"
#include "platform/device/Device.h"
#include "platform/dispatch/Queue.h"
#include "platform/keybag/KeyBag.h"
#include "platform/netconfig/NetworkPreferences.h"
#include "platform/profiles/BatterySaverMode.h"
#include "platform/notify/Notify.h"
#include "platform/photolibrary/PhotoLibrary.h"
#include "platform/profiles/MDMClient.h"
#include "platform/profiles/RestrictionManager.h"
#include "platform/profiles/Restrictions.h"
#include "platform/profiles/StorePaths.h"
#include "platform/simfeed/Feed.h"
#include "platform/statecapture/StateCapture.h"
#include "platform/systemswitches/SystemSwitches.h"

namespace tavrind::testing {
namespace {

using common::Array;
using common::Dictionary;

// Most tests use this as their sample restriction. A bool restricted to false shows up in two
// forms later: as state 2 from restrictedBoolState on a stored file, and as kNo from the reader.
Value cameraOff() { return boolRestrictions(profiles::kFeatureCameraAllowed, false); }
// The uuid is the key a truth is stored under, so a second call with the same uuid replaces or,
// with an empty dictionary, clears the first. The default matches the key the tests look up in the
// client restrictions file.
Call truth(Value restrictions, const char* uuid = "UUID-CAMERA") { return clientTruth(std::move(restrictions), uuid); }

// Counts the posts of a notification in this process.
class Counter {
public:
    // The handler captures this, so a Counter has to stay where it was built; its atomic member
    // already keeps it from being copied or moved. Posts made before construction are not counted,
    // which is why some tests drain notifications first and only then create one.
    explicit Counter(std::string_view name) : queue_(platform::Queue::serial("test counter")) {
        auto r = platform::notify::registerHandler(name, queue_, [this] { ++count_; });
        // A constructor cannot use ASSERT_TRUE, because that macro returns from the function. The
        // expectation records the failure and the check after it keeps an error result from being
        // dereferenced.
        EXPECT_TRUE(r);
        if (r) registration_ = std::move(*r);
    }
    // The handler adds to the count on its own queue while the test thread reads it, so a test
    // calls drainNotifications() before it compares an exact number.
    int count() const { return count_; }

private:
    // The order of these fields matters. Members are destroyed in reverse, so the registration
    // goes first, while the count and the queue its handler uses still exist.
    platform::Queue queue_;
    std::atomic<int> count_{0};
    platform::notify::Registration registration_;
};


// The helpers read the stores straight from the device's files, so a test can compare what the
// daemon wrote with what the reader answers from it.
class TavrindRestrictionsTest : public TavrindDeviceTest {
protected:
    // Builds a client that may set both client restrictions and user settings. The signing
    // identifier, not the probe's name, is what the daemon records as the owner of a truth; the
    // master entitlement is added only on request.
    std::string clientProbe(const std::string& name, const std::string& signingIdentifier, bool master = false) {
        Dictionary entitlements{{std::string(profiles::kSetEntitlement), Value(Array{Value("ClientRestrictions"), Value("UserSettings")})}};
        if (master) entitlements[std::string(profiles::kMasterEntitlement)] = true;
        return probe(name, std::move(entitlements), signingIdentifier);
    }
    // A file that is absent, unreadable or not a dictionary gives an empty dictionary. A count of
    // 0 can therefore also mean that there is no file, so tests that expect an absence pair it
    // with another check, such as the error in the reply.
    Dictionary store(const char* path) const {
        auto value = common::plist::readFile(device_->host(path));
        return value && value->dictionary() ? *value->dictionary() : Dictionary{};
    }
    // The system user settings' value of a bool setting; none when unset.
    std::optional<bool> userBool(std::string_view feature) const {
        const Dictionary settings = store(profiles::kSystemUserSettingsFilePath);
        auto bools = settings.find(std::string(profiles::kRestrictedBoolKey));
        // Two steps can come up empty here: the store may have no section for bools, or the
        // section may have no entry for the feature. Both give a null pointer, and so an unset
        // result rather than false.
        const Value* entry = bools == settings.end() ? nullptr : bools->second.find(feature);
        return entry ? entry->boolAt("value") : std::nullopt;
    }
};

// Follows one truth through its life: set, repeated, refused to a stranger, cleared by its owner.
// The steps share one daemon and build on each other, so their order matters.
TEST_F(TavrindRestrictionsTest, AClientTruthRestrictsTheDeviceUntilItsOwnerClearsIt) {
    boot();
    const std::string owner = clientProbe("tavrin-owner", "com.example.camera");
    startDaemon(owner);
    Counter restrictionChanged(profiles::kRestrictionChangedNotification);
    const std::string other = clientProbe("tavrin-other", "com.example.other");
    const std::string master = clientProbe("tavrin-master", "com.example.admin", true);
    auto& reader = profiles::RestrictionManager::shared();

    // The reply to a truth holds three values. The first two are true when the truth changed
    // something and false when it did not, and the third is null on success.
    EXPECT_EQ(reply(owner, truth(cameraOff())), Value(Array{Value(true), Value(true), Value()}));
    EXPECT_EQ(reader.effectiveRestrictedBoolForSetting(profiles::kFeatureCameraAllowed), profiles::RestrictionManager::kNo);
    // The same restriction is checked in three places: the reader's answer, the combined
    // restrictions file and the file of client truths. The first two give the combined result, the
    // last keeps each truth under its own uuid.
    EXPECT_EQ(profiles::restrictedBoolState(store(profiles::kRestrictionsFilePath), profiles::kFeatureCameraAllowed), 2);
    const Dictionary clients = store(profiles::kSystemClientRestrictionsFilePath);
    ASSERT_EQ(clients.count("UUID-CAMERA"), 1u);
    EXPECT_EQ(*clients.at("UUID-CAMERA").stringAt(profiles::kClientRestrictionsOwner), "com.example.camera");
    drainNotifications();
    // How many posts the first truth causes is not fixed, only that there is at least one. The
    // number is kept as a baseline, so the repeat below can be held to exactly no more.
    const int afterFirst = restrictionChanged.count();
    EXPECT_GE(afterFirst, 1);

    // The same truth again changes nothing and announces nothing, but the passcode requirement
    // is still recomputed.
    const std::size_t recomputes = logCount("Current passcode complies with restrictions.");
    EXPECT_EQ(reply(owner, truth(cameraOff())), Value(Array{Value(false), Value(false), Value()}));
    drainNotifications();
    EXPECT_EQ(restrictionChanged.count(), afterFirst);
    EXPECT_EQ(logCount("Current passcode complies with restrictions."), recomputes + 1);

    // Another owner cannot clear it; the owner can, and so can the master entitlement.
    auto refused = errorOf(profiles::kApplyRestrictionDictionary, reply(other, truth(Value(Dictionary{}))));
    // Stops the test when no error came back, since the next line dereferences it.
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), profiles::kXPCErrorLacksEntitlement);
    // The refusal must leave the camera off. An error reply alone would not show that the truth
    // was kept.
    EXPECT_EQ(reader.effectiveRestrictedBoolForSetting(profiles::kFeatureCameraAllowed), profiles::RestrictionManager::kNo);
    // An empty dictionary is the way to clear a truth. The reply reports a change again because
    // the camera goes from kNo to kYes.
    EXPECT_EQ(reply(owner, truth(Value(Dictionary{}))), Value(Array{Value(true), Value(true), Value()}));
    EXPECT_EQ(reader.effectiveRestrictedBoolForSetting(profiles::kFeatureCameraAllowed), profiles::RestrictionManager::kYes);
    // The other client was refused the first uuid but may set a truth under its own. The camera
    // was free again at this point, so the reply reports a real change.
    EXPECT_EQ(reply(other, truth(cameraOff(), "UUID-OTHER")), Value(Array{Value(true), Value(true), Value()}));
    // The master client has a different signing identifier from the client that set this truth, so
    // only its extra entitlement can let the clearing through.
    EXPECT_EQ(reply(master, truth(Value(Dictionary{}), "UUID-OTHER")), Value(Array{Value(true), Value(true), Value()}));

    // Clearing a truth that does not exist is a success without change; a bad truth is refused whole.
    EXPECT_EQ(reply(owner, truth(Value(Dictionary{}), "UUID-NONE")), Value(Array{Value(false), Value(false), Value()}));
    // The dictionary has the right shape and a valid bool value; only the feature name is unknown.
    // That is enough to have the truth refused.
    const Value unknown(Dictionary{{std::string(profiles::kRestrictedBoolKey), Value(Dictionary{{"TGFeatureNoSuchThing", Value(Dictionary{{"value", false}})}})}});
    EXPECT_TRUE(errorOf(profiles::kApplyRestrictionDictionary, reply(owner, truth(unknown, "UUID-BAD"))));
    // Nothing may be stored under the uuid of a refused truth, so a part of it cannot take effect
    // later.
    EXPECT_EQ(store(profiles::kSystemClientRestrictionsFilePath).count("UUID-BAD"), 0u);
}

// A truth that needs what the device lacks is refused whole, naming its client: a required
// passcode encrypts nothing on a device without hardware encryption.
TEST_F(TavrindRestrictionsTest, ATruthTheDeviceCannotMeetIsRefusedWithTheClientsName) {
    boot();
    const std::string owner = clientProbe("tavrin-mail-client", "com.example.mail");
    startDaemon(owner);
    const Value passcodeRequired = boolRestrictions(profiles::kFeaturePasscodeRequired, true);
    // The capability is switched off before the truth is sent, because the daemon judges the truth
    // against the device when the request arrives.
    ASSERT_THAT(device_->simulator().setProperties({{"DeviceCapabilities", Value(Dictionary{{"hardware-encryption", false}})}}),
                platform::testkit::Succeeded());
    const auto refused = errorOf(profiles::kApplyRestrictionDictionary, reply(owner, truth(passcodeRequired, "UUID-MAIL")));
    ASSERT_TRUE(refused);
    // The domain tells this refusal apart from the one for a lacking entitlement, so the test
    // cannot pass on the wrong error.
    EXPECT_EQ(refused->domain(), "TGDeviceCapabilitiesErrorDomain");
    EXPECT_EQ(refused->details().at(std::string(profiles::kErrorLocalizationKey)), Value("ENCRYPTION_POLICY_CLIENT_FAILURE_TEXT_PHONE"));
    // The client's name is the only argument of the error. The message itself travels as a
    // localization key, so whoever shows it fills the name into the text for its own language.
    EXPECT_EQ(refused->details().at(std::string(profiles::kErrorArgumentsKey)), Value(Array{Value("A client")}));
    EXPECT_EQ(store(profiles::kSystemClientRestrictionsFilePath).count("UUID-MAIL"), 0u);

    // The same truth must now succeed, which shows that the capability alone was the obstacle. The
    // daemon is not restarted in between, so an answer it remembered from the first request would
    // fail here.
    ASSERT_THAT(device_->simulator().setProperties({{"DeviceCapabilities", Value(Dictionary{{"hardware-encryption", true}})}}),
                platform::testkit::Succeeded());
    EXPECT_FALSE(errorOf(profiles::kApplyRestrictionDictionary, reply(owner, truth(passcodeRequired, "UUID-MAIL"))));
    EXPECT_EQ(store(profiles::kSystemClientRestrictionsFilePath).count("UUID-MAIL"), 1u);
}

// A diagnostics capture takes the daemon's current effective settings and restrictions.
TEST_F(TavrindRestrictionsTest, ADiagnosticsCaptureTakesTheCurrentSettingsAndRestrictions) {
    boot();
    const std::string owner = clientProbe("tavrin-owner", "com.example.camera");
    startDaemon(owner);
    // The capture needs something to show. With the camera restricted, both dumps must contain an
    // entry that can be recognised below.
    ASSERT_EQ(reply(owner, truth(cameraOff(), "UUID-CAMERA")), Value(Array{Value(true), Value(true), Value()}));

    const platform::Queue queue = platform::Queue::serial("test state capture");
    // The flag is shared with the handler, which holds its own reference, so a late notification
    // does not write to a variable of a finished test.
    auto captured = std::make_shared<std::atomic<bool>>(false);
    // The handler is registered before the capture is asked for. The other way round, a quick
    // answer could be posted before anyone listens, and the wait would run out.
    auto registration = platform::notify::registerHandler(platform::statecapture::kStateCapturedNotification, queue, [captured] { *captured = true; });
    ASSERT_TRUE(registration);
    ASSERT_TRUE(platform::notify::post(platform::statecapture::kCaptureStateNotification));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return captured->load(); })) << daemonLog();

    // A dump is a property list named after its title. As with store(), an absent file gives an
    // empty dictionary.
    const auto dump = [&](const std::string& title) {
        auto value = common::plist::readFile(device_->host(std::string(platform::statecapture::kStateCaptureDirectory) + "/" + title + ".plist"));
        return value && value->dictionary() ? *value->dictionary() : Dictionary{};
    };
    const Dictionary settings = dump("Profile settings");
    EXPECT_EQ(settings, store(profiles::kEffectiveUserSettingsFilePath));
    // The comparison above would also hold if the dump and the store were both absent, as two
    // empty dictionaries are equal. State 2 for the camera rules that out.
    EXPECT_EQ(profiles::restrictedBoolState(settings, profiles::kFeatureCameraAllowed), 2);
    const Dictionary restrictions = dump("Profile restrictions");
    EXPECT_EQ(restrictions, store(profiles::kRestrictionsFilePath));
    // Guards the comparison of the restrictions against two empty dictionaries, just as for the
    // settings.
    EXPECT_EQ(profiles::restrictedBoolState(restrictions, profiles::kFeatureCameraAllowed), 2);
}

// A restriction that names the apps the device keeps to enforces that list: no app installs or
// goes meanwhile, whether the lock takes one app, several, or opens them without the passcode.
// The user's own list enforces nothing, with several apps neither.
TEST_F(TavrindRestrictionsTest, AnEnforcedAppLockListAlsoKeepsAppsFromBeingInstalledOrRemoved) {
    boot();
    const std::string owner = clientProbe("tavrin-kiosk-client", "com.example.kiosk");
    startDaemon(owner);
    auto& reader = profiles::RestrictionManager::shared();
    // The same dictionary serves twice: sent as a client truth it is a restriction that enforces
    // the list, sent as user settings it is merely the user's own choice.
    const Value lockList(Dictionary{{std::string(profiles::kIntersectionKey),
                                     Dictionary{{"TGFeatureAppLockBundleIDs", Dictionary{{"values", Array{Value("com.example.kiosk")}}}}}}});
    // An entry without "values" takes the user's list away again. Settings are merged, so leaving
    // the feature out would keep the old list.
    const Value noList(Dictionary{{std::string(profiles::kIntersectionKey), Dictionary{{"TGFeatureAppLockBundleIDs", Dictionary{}}}}});
    const std::string_view guarded[] = {profiles::kFeatureAppInstallationAllowed, profiles::kFeatureAppRemovalAllowed};
    // Of the two bools in this request, true then false writes the system's user settings, the
    // file that store() and userBool() read. The swapped pair, used in the reset test, writes the
    // user store.
    const auto userSettings = [&](const Value& parameters) {
        ASSERT_EQ(reply(owner, {profiles::kSetParametersForSettingsByType, {parameters, Value(), Value(true), Value(false), Value(), Value()}}),
                  Value(Array{Value()}));
    };
    // The failure message names the case and the feature, since the same two features are checked
    // three times in each round.
    const auto expectGuarded = [&](profiles::RestrictionManager::BoolValue state, const char* name) {
        for (std::string_view feature : guarded) EXPECT_EQ(reader.effectiveRestrictedBoolForSetting(feature), state) << name << " " << feature;
    };
    // Each case sets both switches, so a value left by the round before cannot carry over: the
    // third case turns several apps off again as it turns access without the passcode on.
    const struct {
        const char* name;
        bool multiple, withoutPasscode;
    } cases[] = {{"one app", false, false}, {"several apps", true, false}, {"without passcode", false, true}};
    for (const auto& c : cases) {
        const Dictionary switches{{std::string(profiles::kFeatureAppLockMultipleAppsAllowed), Dictionary{{"value", c.multiple}}},
                                  {std::string(profiles::kFeatureAppLockAccessWithoutPasscodeAllowed), Dictionary{{"value", c.withoutPasscode}}}};
        // The switches are in place before the lock list arrives, so the truth is worked out under
        // the case being tested.
        userSettings(Value(Dictionary{{std::string(profiles::kRestrictedBoolKey), switches}}));
        // The log holds lines from earlier rounds too, so each round compares with its own
        // starting count.
        const std::size_t enforcing = logCount("Applying additional restrictions because we are enforcing shared app whitelist behavior.");
        ASSERT_EQ(reply(owner, truth(lockList, "UUID-KIOSK")), Value(Array{Value(true), Value(true), Value()})) << c.name;
        expectGuarded(profiles::RestrictionManager::kNo, c.name);
        // Asks only for more lines than before, not for exactly one, because one truth may have
        // the restrictions worked out more than once.
        EXPECT_GT(logCount("Applying additional restrictions because we are enforcing shared app whitelist behavior."), enforcing) << c.name;

        // Clearing the truth must free both features at once. It also makes sure that the check of
        // the user's list below starts without any enforcement.
        ASSERT_EQ(reply(owner, truth(Value(Dictionary{}), "UUID-KIOSK")), Value(Array{Value(true), Value(true), Value()})) << c.name;
        expectGuarded(profiles::RestrictionManager::kYes, c.name);
        // The switches of this case are still set here, so the user's list is tried with one app,
        // with several and without the passcode.
        userSettings(lockList);
        expectGuarded(profiles::RestrictionManager::kYes, c.name);
        // Removes the user's list, so the next round begins with the truth as the only source of a
        // list.
        userSettings(noList);
    }
}

// Stores that do not write (a folder holds their place, so the atomic rename fails) stay dirty:
// the daemon writes them from its current state once their place is free, with no further change.
TEST_F(TavrindRestrictionsTest, StoresThatFailedToWriteAreWrittenOnceTheyCanBe) {
    boot();
    const std::string owner = clientProbe("tavrin-owner", "com.example.camera");
    startDaemon(owner);
    const auto clientsFile = device_->host(profiles::kSystemClientRestrictionsFilePath);
    const auto restrictionsFile = device_->host(profiles::kRestrictionsFilePath);
    // The old file has to go first, as a directory cannot be made at its path. With the inner
    // folder the place is taken by a directory that is not empty, and a file cannot be renamed
    // over it.
    for (const auto& path : {clientsFile, restrictionsFile}) {
        std::filesystem::remove(path);
        // create_directories returns true only when it made something, so the assertion also
        // proves that the path was free.
        ASSERT_TRUE(std::filesystem::create_directories(path / "blocker"));
    }
    // The reply reports success although two stores cannot be written. The truth counts as applied
    // from the daemon's current state; writing it to disk can follow later.
    EXPECT_EQ(reply(owner, truth(cameraOff())), Value(Array{Value(true), Value(true), Value()}));
    EXPECT_GE(logCount("store(s); trying again in 1 s"), 1u) << daemonLog();
    // Shows that the block held during the request. Otherwise the test would pass without any
    // write having failed.
    EXPECT_TRUE(std::filesystem::is_directory(clientsFile));
    // The effective settings wrote: readers already see the truth.
    EXPECT_EQ(profiles::RestrictionManager::shared().effectiveRestrictedBoolForSetting(profiles::kFeatureCameraAllowed),
              profiles::RestrictionManager::kNo);

    // Needs remove_all, because each directory still has its inner folder. No request follows this
    // line, so only the daemon's own retry can bring the files back.
    for (const auto& path : {clientsFile, restrictionsFile}) std::filesystem::remove_all(path);
    // The log promises a first retry after 1 s. The limit of 90 s leaves room for further attempts
    // on a slow machine, and the wait ends as soon as both files are right.
    EXPECT_TRUE(platform::testkit::waitUntil(
        [&] {
            // Both files are checked, because each was blocked on its own and one may be written
            // before the other.
            return store(profiles::kSystemClientRestrictionsFilePath).count("UUID-CAMERA") == 1 &&
                   profiles::restrictedBoolState(store(profiles::kRestrictionsFilePath), profiles::kFeatureCameraAllowed) == 2;
        },
        std::chrono::seconds(90)))
        << daemonLog();
}

// Here the restriction comes from the daemon itself: it reacts to a system event and sets a truth
// as if it were a client.
TEST_F(TavrindRestrictionsTest, LowPowerModeRestrictsThroughTheBatterySaverClientUntilItEnds) {
    boot();
    // The probe has no entitlement to set anything and serves only to start the daemon, so the
    // restrictions below cannot come from it.
    const std::string client = probe("tavrin-plain");
    startDaemon(client);
    auto& reader = profiles::RestrictionManager::shared();
    // The type serves twice in the stored entry, as the key in place of a uuid and as the type
    // recorded inside it.
    const std::string type(profiles::kBatterySaverClientType);
    // The file is written before the event is posted. The event carries no value, so the daemon
    // has to look the mode up, and in the other order it could still find the old one.
    const auto setLowPowerMode = [&](bool on) {
        const auto radios = device_->host(std::string(platform::netconfig::kPreferencesDirectory) + "/com.tamsor.radios.plist");
        std::filesystem::create_directories(radios.parent_path());
        auto bytes = common::plist::write(Value(Dictionary{{"LowPowerMode", on}}), common::plist::Format::Xml);
        // The assertion covers both steps: turning the dictionary into XML and replacing the file
        // as a whole, so the daemon cannot read a half-written one.
        ASSERT_TRUE(bytes && common::fs::writeFileAtomically(radios, *bytes, 0644));
        ASSERT_TRUE(platform::notify::post(profiles::kBatterySaverModeEvent));
    };
    // The effective settings are written last of all the stores.
    const auto cellularHDUploads = [&] { return reader.effectiveRestrictedBoolForSetting("TGFeatureCellularHDUploadsAllowed"); };

    setLowPowerMode(true);
    // There is no reply to wait for after an event, so the test polls the reader. Once the last
    // store shows the change, the client file can be read without a wait of its own.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return cellularHDUploads() == profiles::RestrictionManager::kNo; })) << daemonLog();
    const Dictionary clients = store(profiles::kSystemClientRestrictionsFilePath);
    ASSERT_EQ(clients.count(type), 1u);
    EXPECT_EQ(*clients.at(type).stringAt(profiles::kClientRestrictionsType), type);
    EXPECT_EQ(*clients.at(type).stringAt(profiles::kClientRestrictionsLocalizedClientDescription), "Low Power Mode");
    // One switch of the mode must lead to one pass, even though the daemon also watches its own
    // changes through other notifications.
    EXPECT_EQ(logCount("Setting battery saver mode restrictions"), 1u);

    // Ending the mode must remove the whole entry, not leave one with empty restrictions, as the
    // count of 0 below checks.
    setLowPowerMode(false);
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return cellularHDUploads() == profiles::RestrictionManager::kYes; })) << daemonLog();
    EXPECT_EQ(store(profiles::kSystemClientRestrictionsFilePath).count(type), 0u);
}

// Checks three things in turn: who may flip the switch, how often the change is announced, and
// which process the announcement names.
TEST_F(TavrindRestrictionsTest, AKeyboardSwitchChangesTheEffectiveSettingOnceAndNamesItsSender) {
    boot();
    const std::string client = clientProbe("tavrin-keyboard", "com.example.keyboard");
    const std::string plain = probe("tavrin-plain");
    startDaemon(plain);
    Counter keyboard(profiles::kKeyboardSettingsChangedNotification);
    auto& reader = profiles::RestrictionManager::shared();

    // Without "UserSettings" the switch is refused and nothing changes.
    EXPECT_TRUE(errorOf(profiles::kSetPredictiveKeyboardAllowed, reply(plain, {profiles::kSetPredictiveKeyboardAllowed, {Value(false)}})));
    // Asks only that the answer is not kNo. What an untouched setting answers does not matter
    // here, just that the refused request did not turn it off.
    EXPECT_NE(reader.effectiveRestrictedBoolForSetting(profiles::kFeaturePredictiveKeyboardAllowed), profiles::RestrictionManager::kNo);

    EXPECT_EQ(reply(client, {profiles::kSetPredictiveKeyboardAllowed, {Value(false)}}), Value(Array{Value()}));
    EXPECT_EQ(reader.effectiveRestrictedBoolForSetting(profiles::kFeaturePredictiveKeyboardAllowed), profiles::RestrictionManager::kNo);
    drainNotifications();
    // Exactly one post is allowed, so a change that is written to several stores must still be
    // announced once.
    EXPECT_EQ(keyboard.count(), 1);
    // The sender was the probe, which has exited; it is not the daemon.
    auto sender = platform::notify::state(profiles::kEffectiveSettingsChangedNotification);
    ASSERT_TRUE(sender);
    const pid_t daemon = device_->listedPid(std::string(profiles::kDaemonLabel));
    // Zero would mean that no sender was recorded, and it would pass the comparison with the
    // daemon's id below.
    EXPECT_NE(*sender, 0u);
    // The state is an unsigned 64-bit number and a pid is signed, hence the cast for the
    // comparison.
    EXPECT_NE(*sender, static_cast<std::uint64_t>(daemon));
    // Timing tools see the notice coming.
    EXPECT_GE(logCount("signpost event willPostEffectiveSettingsChangedNotification"), 1u);

    // A change the daemon makes for a client truth names the daemon again.
    EXPECT_EQ(reply(client, truth(cameraOff())), Value(Array{Value(true), Value(true), Value()}));
    sender = platform::notify::state(profiles::kEffectiveSettingsChangedNotification);
    ASSERT_TRUE(sender);
    EXPECT_EQ(*sender, static_cast<std::uint64_t>(daemon));

    // Setting it again to the same value leaves the effective settings as they were: no notice.
    EXPECT_EQ(reply(client, {profiles::kSetPredictiveKeyboardAllowed, {Value(false)}}), Value(Array{Value()}));
    drainNotifications();
    // Still one after two more requests: the camera truth changed no keyboard setting, and the
    // repeated switch changed nothing at all.
    EXPECT_EQ(keyboard.count(), 1);
}

// Runs the list of permitted addresses through set, add, stash and unstash, then sets and removes
// a plain bool.
TEST_F(TavrindRestrictionsTest, SettingsParametersMergeAndTheURLListsStashAndComeBack) {
    boot();
    // The client holds two kinds of setting here, unlike most of the probes, which have only
    // "UserSettings" or pair it with client restrictions.
    const std::string client = probe("tavrin-settings", {{std::string(profiles::kSetEntitlement), Value(Array{Value("UserSettings"), Value("Corsal")})}});
    const std::string autoPermitted = "TGFeatureWebContentFilterAutoPermittedURLs";
    // Gives no value when there is no list, which differs from an empty list. The stash check
    // below relies on that difference.
    const auto permitted = [&] {
        auto settings = common::plist::readFile(device_->host(profiles::kSystemUserSettingsFilePath));
        return settings && settings->dictionary()
                   ? profiles::featureValues(*settings->dictionary(), profiles::Category::Intersection, autoPermitted)
                   : std::nullopt;
    };
    // One run sends the three requests in order. The first replaces the list with a, the second
    // appends b, and the third appends b again.
    const auto replies = run(client, {{profiles::kSetAllowedURLStrings, {Value(Array{Value("https://a.example")})}},
                                      {profiles::kAddAllowedURLString, {Value("https://b.example")}},
                                      {profiles::kAddAllowedURLString, {Value("https://b.example")}}});
    ASSERT_EQ(replies.size(), 3u);
    // The second b stays, so adding an address does not look for copies. Code that reads this list
    // has to cope with the same address twice.
    EXPECT_EQ(permitted(), (Array{Value("https://a.example"), Value("https://b.example"), Value("https://b.example")}));

    // A stash moves the list out of the settings altogether: afterwards there is no list, not an
    // empty one.
    ASSERT_EQ(reply(client, {profiles::kStashWhitelistURLStrings, {}}), Value(Array{Value()}));
    EXPECT_EQ(permitted(), std::nullopt);
    ASSERT_EQ(reply(client, {profiles::kUnstashWhitelistURLStrings, {}}), Value(Array{Value()}));
    // The list comes back as it was, with its order and its double entry.
    EXPECT_EQ(permitted(), (Array{Value("https://a.example"), Value("https://b.example"), Value("https://b.example")}));

    // Removing a bool setting brings the default back.
    ASSERT_EQ(reply(client, {profiles::kSetDictationAllowed, {Value(false)}}), Value(Array{Value()}));
    EXPECT_EQ(profiles::RestrictionManager::shared().effectiveRestrictedBoolForSetting(profiles::kFeatureDictationAllowed),
              profiles::RestrictionManager::kNo);
    // Removing differs from setting to true: the entry goes from the settings, and the effective
    // answer is then the default, which for dictation is kYes.
    ASSERT_EQ(reply(client, {profiles::kRemoveBoolSetting, {Value(std::string(profiles::kFeatureDictationAllowed))}}), Value(Array{Value()}));
    // The removal runs on the writer's queue after the reply: the next request waits behind it.
    ASSERT_EQ(reply(client, {profiles::kWaitForMigration, {Value(true)}}), Value(Array{Value()}));
    // The reader is polled rather than asked once, as the effective settings may still be on their
    // way when the request returns.
    EXPECT_TRUE(platform::testkit::waitUntil([] {
        return profiles::RestrictionManager::shared().effectiveRestrictedBoolForSetting(profiles::kFeatureDictationAllowed) ==
               profiles::RestrictionManager::kYes;
    }));
}

// The URL lists grow from the writer's settings, not from a file that lags behind a write it
// still retries; a missing address changes nothing.
TEST_F(TavrindRestrictionsTest, AllowedURLsAddToTheListTheWriterHoldsWhileItsFileLags) {
    boot();
    const std::string client = probe("tavrin-urls", {{std::string(profiles::kSetEntitlement), Value(Array{Value("UserSettings")})}});
    startDaemon(client);
    // Start-up passes still write the settings after the migration's reply; the file is swapped
    // for a directory only once they are over.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return heldWorkAssertions() == 0; })) << daemonLog();
    const auto settingsFile = device_->host(profiles::kSystemUserSettingsFilePath);
    // The file is removed and a directory put in its place, so later writes fail and a read finds
    // no property list. The writer's own copy is then the only source of the list.
    std::filesystem::remove(settingsFile);
    ASSERT_TRUE(std::filesystem::create_directories(settingsFile / "blocker"));
    // The middle request has a null address. It is placed between two good ones, so the test shows
    // that it neither fails the run nor clears or extends the list.
    const auto replies = run(client, {{profiles::kSetAllowedURLStrings, {Value(Array{Value("https://a.example")})}},
                                      {profiles::kAddAllowedURLString, {Value()}},
                                      {profiles::kAddAllowedURLString, {Value("https://b.example")}}});
    // All three requests succeed, each with a single null in its reply, even though nothing can be
    // stored on disk yet.
    ASSERT_EQ(replies, std::vector<Value>(3, Value(Array{Value()})));
    EXPECT_TRUE(std::filesystem::is_directory(settingsFile));

    std::filesystem::remove_all(settingsFile);
    // The first request gives a, the null adds nothing and the last one appends b. Had the last
    // request started from the file, a would have been lost, because there is no file to read it
    // from.
    const Array wanted{Value("https://a.example"), Value("https://b.example")};
    // The daemon gets no request after the place is freed, so the list can arrive only through its
    // retry. The wait ends as soon as the whole list matches.
    EXPECT_TRUE(platform::testkit::waitUntil(
        [&] {
            return profiles::featureValues(store(profiles::kSystemUserSettingsFilePath), profiles::Category::Intersection,
                                           "TGFeatureWebContentFilterAutoPermittedURLs") == wanted;
        },
        std::chrono::seconds(90)))
        << daemonLog();
}

// Covers two rules of the blocked list: removal takes one copy at a time, and a stash can be
// restored only once.
TEST_F(TavrindRestrictionsTest, ABlockedURLGoesOnlyAsItsFirstCopyAndTheStashedListComesBackOnce) {
    boot();
    const std::string client = probe("tavrin-blocked", {{std::string(profiles::kSetEntitlement), Value(Array{Value("UserSettings"), Value("Corsal")})}});
    startDaemon(client);
    const auto blocked = [&] {
        auto settings = common::plist::readFile(device_->host(profiles::kSystemUserSettingsFilePath));
        return settings && settings->dictionary()
                   ? profiles::featureValues(*settings->dictionary(), profiles::Category::Union, profiles::kFeatureWebContentFilterBlacklistedURLs)
                   : std::nullopt;
    };
    const Value a("https://a.example"), b("https://b.example");
    // The address a stands at both ends, so the result shows which copy was removed: a, b, a
    // becomes b, a if the first goes, and a, b if the last does.
    const Value list(Dictionary{{std::string(profiles::kUnionKey),
                                 Dictionary{{std::string(profiles::kFeatureWebContentFilterBlacklistedURLs), Dictionary{{"values", Array{a, b, a}}}}}}});
    ASSERT_EQ(reply(client, {profiles::kSetParametersForSettingsByType, {list, Value(), Value(true), Value(false), Value(), Value()}}),
              Value(Array{Value()}));
    ASSERT_EQ(reply(client, {profiles::kRemoveWebContentFilterUserBlacklistedURLString, {a}}), Value(Array{Value()}));
    // The order also matters here. Taking out all copies would leave just b.
    EXPECT_EQ(blocked(), (Array{b, a}));

    // A string not in the list writes nothing.
    drainNotifications();
    // Created only after the drain, so the posts from setting the list and removing a are not
    // counted against the request below.
    Counter settingsChanged(profiles::kSettingsChangedNotification);
    ASSERT_EQ(reply(client, {profiles::kRemoveWebContentFilterUserBlacklistedURLString, {Value("https://c.example")}}), Value(Array{Value()}));
    drainNotifications();
    // No post at all is allowed. Together with the unchanged list this shows that the daemon
    // notices that there is nothing to remove and skips the write.
    EXPECT_EQ(settingsChanged.count(), 0);
    EXPECT_EQ(blocked(), (Array{b, a}));

    ASSERT_EQ(reply(client, {profiles::kStashBlacklistURLStrings, {}}), Value(Array{Value()}));
    EXPECT_EQ(blocked(), std::nullopt);
    ASSERT_EQ(reply(client, {profiles::kUnstashBlacklistURLStrings, {}}), Value(Array{Value()}));
    EXPECT_EQ(blocked(), (Array{b, a}));
    // The first unstash used up the stash. The second puts back what the stash now holds, which is
    // nothing, and so it removes the list b, a that was in place.
    ASSERT_EQ(reply(client, {profiles::kUnstashBlacklistURLStrings, {}}), Value(Array{Value()}));
    EXPECT_EQ(blocked(), std::nullopt);

    // A stash that cannot be written (a folder stands at its path) fails and keeps the list.
    ASSERT_EQ(reply(client, {profiles::kSetParametersForSettingsByType, {list, Value(), Value(true), Value(false), Value(), Value()}}),
              Value(Array{Value()}));
    // This creates a directory under the very name of the stash file, with a folder inside it, so
    // the file cannot be put there.
    std::filesystem::create_directories(device_->host(std::string(profiles::kSystemProfileStorageDirectory)) /
                                        "StashedUserBlacklistURLStrings.plist" / "in-the-way");
    const Value failed = reply(client, {profiles::kStashBlacklistURLStrings, {}});
    EXPECT_TRUE(errorOf(profiles::kStashBlacklistURLStrings, failed)) << json(failed);
    // All three entries are still in place. The stash therefore has to be written before the list
    // is taken from the settings; in the other order a failed write would lose the list.
    EXPECT_EQ(blocked(), (Array{a, b, a}));
}

// The entitlement for a single feature is enough to write that feature, without the general one
// for user settings.
TEST_F(TavrindRestrictionsTest, AFeatureSettingEntitlementSetsThatUserSettingOfEachKind) {
    boot();
    // The entitlement's name is a fixed prefix followed by the feature's name, with true as its
    // value. No other entitlement is given, so a success can come only from this one.
    const std::string setter = probe("tavrin-setter", {{std::string(profiles::kFeatureSettingEntitlementPrefix) +
                                                            std::string(profiles::kFeaturePasscodeKeyboardComplexity),
                                                        Value(true)}});
    startDaemon(setter);
    // A numeric setting goes into the section for values, not the one for bools, so the
    // entitlement check must look at that section as well.
    const Value numeric(Dictionary{{std::string(profiles::kRestrictedValueKey),
                                    Dictionary{{std::string(profiles::kFeaturePasscodeKeyboardComplexity), Dictionary{{"value", Value::int64(1)}}}}}});
    ASSERT_EQ(reply(setter, {profiles::kSetParametersForSettingsByType, {numeric, Value(), Value(true), Value(false), Value(), Value()}}),
              Value(Array{Value()}));
    // Asks the reader for the effective value, which shows that the setting was stored and also
    // passed on. If it fails, the message prints the settings file, so one can see which of the
    // two went wrong.
    EXPECT_EQ(profiles::RestrictionManager::shared().effectiveValueForSetting(profiles::kFeaturePasscodeKeyboardComplexity), Value::int64(1))
        << json(Value(store(profiles::kSystemUserSettingsFilePath)));
}

// Runs the same reset twice, once as the system's and once as the user's, and compares what each
// leaves behind. It ends with a reset that has to spare the user store.
TEST_F(TavrindRestrictionsTest, OnlyTheUsersResetTurnsDiagnosticsAndAnalyticsSharingOff) {
    boot();
    const std::string client = probe("tavrin-reset", {{std::string(profiles::kSetEntitlement), Value(Array{Value("UserSettings")})}});
    startDaemon(client);
    // Both settings are turned on in one request, as analytics does not stay on without
    // diagnostics.
    const Call share{profiles::kSetParametersForSettingsByType,
                     {Value(Dictionary{{std::string(profiles::kRestrictedBoolKey),
                                        Dictionary{{"TGFeatureAppAnalyticsAllowed", Dictionary{{"value", true}}},
                                                   {std::string(profiles::kFeatureDiagnosticsSubmissionAllowed), Dictionary{{"value", true}}}}}}),
                      Value(), Value(true), Value(false), Value(), Value()}};
    // The order is part of the test. The user's reset comes last and leaves an explicit no, which
    // the final part uses to tell when its own reset is done.
    for (bool userInitiated : {false, true}) {
        SCOPED_TRACE(userInitiated);
        ASSERT_EQ(reply(client, share), Value(Array{Value()}));
        // Checks that sharing is on before each reset; otherwise a reset that did nothing could
        // pass.
        ASSERT_EQ(userBool("TGFeatureAppAnalyticsAllowed"), true);
        ASSERT_EQ(reply(client, {profiles::kResetAllSettingsToDefaults, {Value(userInitiated)}}), Value(Array{Value()}));
        // The reset runs on the writer's queue after the reply: the next worker request waits behind it.
        ASSERT_EQ(reply(client, {profiles::kWaitForMigration, {Value(true)}}), Value(Array{Value()}));
        // An unset optional also differs from true, so this wait ends for both outcomes: the entry
        // gone, or an explicit false.
        ASSERT_TRUE(platform::testkit::waitUntil([&] { return userBool("TGFeatureAppAnalyticsAllowed") != true; }));
        // The defaults hold no analytics entry; the user's reset writes an explicit no.
        EXPECT_EQ(userBool("TGFeatureAppAnalyticsAllowed"), userInitiated ? std::optional(false) : std::nullopt);
        // Diagnostics is false after both kinds of reset, because for this setting the defaults
        // themselves hold a no.
        EXPECT_EQ(userBool(profiles::kFeatureDiagnosticsSubmissionAllowed), false);
    }

    // The user store's own settings outlive a reset and still win over the defaults.
    const Call userOwn{profiles::kSetParametersForSettingsByType,
                       {boolRestrictions(profiles::kFeaturePredictiveKeyboardAllowed, false), Value(), Value(false), Value(true), Value(), Value()}};
    // The two bools are the other way round from the request above, so this setting goes to the
    // user store and not to the system's file.
    ASSERT_EQ(reply(client, userOwn), Value(Array{Value()}));
    auto& reader = profiles::RestrictionManager::shared();
    ASSERT_EQ(reader.effectiveRestrictedBoolForSetting(profiles::kFeaturePredictiveKeyboardAllowed), profiles::RestrictionManager::kNo);
    ASSERT_EQ(reply(client, {profiles::kResetAllSettingsToDefaults, {Value(false)}}), Value(Array{Value()}));
    // The reset is through once the last one's explicit no is gone from the system store.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return !userBool("TGFeatureAppAnalyticsAllowed"); }));
    // The reset rewrote the system's settings, yet the keyboard switch is still off. A reset that
    // also emptied the user store would bring the default back here.
    EXPECT_EQ(reader.effectiveRestrictedBoolForSetting(profiles::kFeaturePredictiveKeyboardAllowed), profiles::RestrictionManager::kNo);
}

// App analytics goes only with diagnostics: what a settings change implies is stored with it.
TEST_F(TavrindRestrictionsTest, AppAnalyticsIsSharedOnlyAlongWithDiagnostics) {
    boot();
    const std::string client = clientProbe("tavrin-analytics", "com.example.analytics");
    startDaemon(client);
    // Short names keep the table readable; these two features are the only ones whose link is
    // tested.
    constexpr std::string_view kAnalytics = "TGFeatureAppAnalyticsAllowed";
    constexpr std::string_view kDiagnostics = profiles::kFeatureDiagnosticsSubmissionAllowed;
    // The steps form one story and are not independent cases. Each starts from the settings the
    // one before it left, so a step cannot be moved or dropped without checking those after it.
    const struct {
        const char* step;
        std::vector<std::pair<std::string_view, bool>> set;
        // Tells whether a truth forbids diagnostics during this step. The stored diagnostics
        // setting may be on all the while, which shows that the rule looks at the restriction as
        // well as at the setting.
        bool diagnosticsRestricted;
        // The stored value of analytics that is expected after the step, not the value that was
        // asked for. They differ when the daemon overrules a request, as in the third step.
        std::optional<bool> analytics;
    } steps[] = {
        {"both on", {{kDiagnostics, true}, {kAnalytics, true}}, false, true},
        {"diagnostics off takes analytics with it", {{kDiagnostics, false}}, false, false},
        {"analytics cannot go on while diagnostics is off", {{kAnalytics, true}}, false, false},
        {"diagnostics on again leaves analytics as it is", {{kDiagnostics, true}}, false, false},
        {"analytics on with diagnostics", {{kAnalytics, true}}, false, true},
        {"an unrelated setting implies nothing while diagnostics is on", {{profiles::kFeatureDictationAllowed, false}}, false, true},
        {"while diagnostics is restricted any setting keeps analytics off", {{profiles::kFeatureDictationAllowed, true}}, true, false},
        {"analytics on again with diagnostics free", {{kAnalytics, true}}, false, true},
        {"analytics cannot go on while diagnostics is restricted", {{kAnalytics, true}}, true, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        // A step without the restriction sends an empty dictionary. That clears the truth of the
        // step before or, if there is none, succeeds without a change.
        const Value restriction = step.diagnosticsRestricted ? boolRestrictions(kDiagnostics, false) : Value(Dictionary{});
        // The truth goes first, so the settings change after it is judged with the restriction
        // already in force. Only the type of the reply is checked, as some steps change the truth
        // and others do not.
        ASSERT_TRUE(reply(client, truth(restriction, "UUID-DIAGNOSTICS")).isArray());
        Dictionary bools;
        // Only the features named in the step are sent. The first step sends both, while the
        // others send one and leave the rest to the merge.
        for (const auto& [feature, value] : step.set) bools[std::string(feature)] = Dictionary{{"value", value}};
        const Value parameters(Dictionary{{std::string(profiles::kRestrictedBoolKey), std::move(bools)}});
        ASSERT_EQ(reply(client, {profiles::kSetParametersForSettingsByType, {parameters, Value(), Value(true), Value(false), Value(), Value()}}),
                  Value(Array{Value()}));
        // Reads the stored setting and not the effective one. An analytics entry left on in the
        // file would come back by itself once diagnostics is free.
        EXPECT_EQ(userBool(kAnalytics), step.analytics) << json(Value(store(profiles::kSystemUserSettingsFilePath)));
    }
}

// The allowed apps' options follow the app lock's list and each of its switches; a change of
// the allowed apps lets the management server's put-off commands run again.
TEST_F(TavrindRestrictionsTest, TheAppLocksSwitchesRecomputeTheAllowedAppsAndAChangeRetriesPutOffCommands) {
    boot();
    const std::string client = clientProbe("tavrin-applock", "com.example.applock");
    startDaemon(client);
    // Counts the feed's records that equal this event exactly. A feed that cannot be read counts
    // as none, so the first check below also fails if no command was ever sent.
    const auto retries = [] {
        const auto records = platform::simfeed::records(profiles::kMDMClientFeed).value_or(std::vector<Value>{});
        return std::count(records.begin(), records.end(), Value(Dictionary{{"Event", "RetryNotNowResponse"}}));
    };
    constexpr std::string_view kRecomputed = "Recomputing app options.";
    // The options for the one allowed app. They are passed next to the restrictions, not inside
    // them.
    const Value kiosk(Dictionary{{"Identifier", "com.example.kiosk"}});
    const Value lockList(Dictionary{{std::string(profiles::kIntersectionKey),
                                     Dictionary{{std::string(profiles::kFeatureAppLockBundleIDs), Dictionary{{"values", Array{Value("com.example.kiosk")}}}}}}});
    const auto recomputes = logCount(kRecomputed);
    // The request is spelled out here because truth() takes no app options, and this one needs
    // them as its second argument.
    ASSERT_TRUE(reply(client, {profiles::kApplyRestrictionDictionary, {lockList, Value(Array{kiosk}), Value("com.example.type"), Value("UUID-LOCK"), Value(), Value()}})
                    .isArray());
    EXPECT_EQ(logCount(kRecomputed), recomputes + 1);
    // The allowed apps now include the kiosk app, which is a change, so one retry goes out to the
    // management client.
    EXPECT_EQ(retries(), 1) << daemonLog();

    const auto setBool = [&](std::string_view feature, bool value) {
        const Value parameters(Dictionary{{std::string(profiles::kRestrictedBoolKey), Dictionary{{std::string(feature), Dictionary{{"value", value}}}}}});
        ASSERT_EQ(reply(client, {profiles::kSetParametersForSettingsByType, {parameters, Value(), Value(true), Value(false), Value(), Value()}}),
                  Value(Array{Value()}));
    };
    // Three switches belong to the app lock and must trigger a recompute. Dictation is the
    // counterexample: a setting outside the app lock must not.
    const struct {
        std::string_view feature;
        bool recomputes;
    } switches[] = {
        {profiles::kFeatureAppLockMultipleAppsAllowed, true},
        {profiles::kFeatureAppLockAccessWithoutPasscodeAllowed, true},
        {profiles::kFeatureAppLockGrantSupervisorAccessForced, true},
        {profiles::kFeatureDictationAllowed, false},
    };
    for (const auto& s : switches) {
        SCOPED_TRACE(s.feature);
        // Goes to true and then to false, so both directions of a switch are tried, and the switch
        // is off again before the next one is tested.
        for (bool value : {true, false}) {
            const auto before = logCount(kRecomputed);
            setBool(s.feature, value);
            // The count is exact in both cases. An app lock switch adds one line for each change,
            // so a recompute done twice would fail as well.
            EXPECT_EQ(logCount(kRecomputed), before + (s.recomputes ? 1 : 0)) << value;
        }
    }
    // The allowed apps stayed the same throughout: nothing more to retry.
    EXPECT_EQ(retries(), 1);
}

// Two notifications are watched side by side, so the test shows both that each is posted for its
// own change and that the news change leaves the web filter alone.
TEST_F(TavrindRestrictionsTest, ANewsRestrictionIsAnnouncedOnceAndAWebFilterListRewritesTheFilter) {
    boot();
    const std::string client = clientProbe("tavrin-news", "com.example.news");
    startDaemon(client);
    Counter news(profiles::kNewsSettingsChangedNotification);
    Counter filter(profiles::kWebContentFilterChangedNotification);
    ASSERT_TRUE(reply(client, truth(boolRestrictions("TGFeatureNewsAllowed", false), "UUID-NEWS")).isArray());
    // The second truth is the same as the first, so it changes nothing, and the news count below
    // has to stay at one.
    ASSERT_TRUE(reply(client, truth(boolRestrictions("TGFeatureNewsAllowed", false), "UUID-NEWS")).isArray());
    drainNotifications();
    EXPECT_EQ(news.count(), 1);
    EXPECT_EQ(filter.count(), 0);

    // Blocked addresses belong to the union section, in which the lists of several sources are
    // added together; permitted ones go into the intersection section instead.
    const Value blocked(Dictionary{{std::string(profiles::kUnionKey),
                                    Dictionary{{std::string(profiles::kFeatureWebContentFilterBlacklistedURLs),
                                                Dictionary{{"values", Array{Value("https://blocked.example")}}}}}}});
    ASSERT_TRUE(reply(client, truth(blocked, "UUID-FILTER")).isArray());
    drainNotifications();
    EXPECT_EQ(filter.count(), 1);
    // The filter has its own file, apart from the daemon's stores. It is read only after the
    // notification has arrived, so it must be complete by then.
    auto configuration = common::plist::readFile(device_->host(profiles::kWebContentFilterOutputPath));
    ASSERT_TRUE(configuration);
    EXPECT_EQ(*configuration->find("filterBlacklist"), Value(Array{Value("https://blocked.example")}));
    EXPECT_EQ(configuration->boolAt("useContentFilterOverrides"), true);
    // Blocking an address must not turn on the mode in which only listed sites open, so this flag
    // has to be present and false.
    EXPECT_EQ(configuration->boolAt("whitelistEnabled"), false);
}

// The value of `key` in the mobile user's preference domain, as the domain's file holds it now.
std::optional<Value> preference(const char* domain, const char* key) {
    // The result is empty both when the domain cannot be opened and when the key is not set, so a
    // test that compares it with a value fails in either case.
    auto prefs = common::prefs::Preferences::forDomain(domain);
    return prefs ? prefs->copyValue(key) : std::nullopt;
}

// The setting is a number and the browser's preference a named policy, so the test walks the
// values around the steps between policies.
TEST_F(TavrindRestrictionsTest, TheCookieSettingChoosesTheBrowsersCookiePolicyAndOnlyAChangeIsAnnounced) {
    boot();
    const std::string client = clientProbe("tavrin-cookies", "com.example.cookies");
    startDaemon(client);
    const auto setCookies = [&](double value) {
        const Value parameters(Dictionary{{std::string(profiles::kRestrictedValueKey),
                                           Dictionary{{"TGFeatureCorsalAcceptCookies", Dictionary{{"value", Value(value)}}}}}});
        ASSERT_EQ(reply(client, {profiles::kSetParametersForSettingsByType, {parameters, Value(), Value(true), Value(false), Value(), Value()}}),
                  Value(Array{Value()}));
    };
    // The values sit close to the thresholds: 1.5 and 1.49 fall on different sides of one, and
    // 0.99 lies just below 1. A value beyond the scale, 7, gives the same policy as 2.
    const struct {
        double value;
        std::string_view policy;
    } cases[] = {{2, kCookieAcceptPolicyAlways},
                 {1.5, kCookieAcceptPolicyOnlyFromMainDocumentDomain},
                 {1.49, kCookieAcceptPolicyExclusivelyFromMainDocumentDomain},
                 {0.99, kCookieAcceptPolicyNever},
                 {7, kCookieAcceptPolicyAlways}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        setCookies(c.value);
        EXPECT_EQ(preference("com.tamsor.WebUI", "CookieAcceptPolicy"), Value(std::string(c.policy)));
    }
    // Posts from the five cases are let through before the counter starts. The last case was 7, so
    // the policy is "always" at this point.
    drainNotifications();
    Counter announced(kCorsalCookiePolicyChangedNotification);
    // The stored number does change here, from 7 to 2, but the policy made from it does not. A
    // notice tied to the number would be counted and fail the check.
    setCookies(2);  // still "always"
    drainNotifications();
    EXPECT_EQ(announced.count(), 0);
    setCookies(0);
    drainNotifications();
    // At least one post is required, since 0 takes the policy from "always" to "never". The exact
    // number is left open.
    EXPECT_GE(announced.count(), 1);
}

// Follows one truth into preferences that other processes read, then clears it to see which of
// them are restored.
TEST_F(TavrindRestrictionsTest, RestrictionsReachTheAssistantsSwitchesAndTheMediaRatingsOtherAppsRead) {
    boot();
    const std::string client = clientProbe("tavrin-media", "com.example.media");
    startDaemon(client);
    auto assistant = common::prefs::Preferences::forDomain("com.tamsor.assistant.support");
    ASSERT_TRUE(assistant);
    // Both switches start out on; if they were unset, the test could not show that the restriction
    // turned them off.
    ASSERT_TRUE(assistant->setValues({{"Assistant Enabled", true}, {"Dictation Enabled", true}}));
    // The daemon is another process and sees only what has been saved, so the values are flushed
    // before the truth is sent.
    ASSERT_TRUE(assistant->synchronize());
    // One truth mixes two kinds of restriction: two bools and one number. The assistant, the
    // explicit content and the rating each end up in a different key.
    const Value restrictions(Dictionary{
        {std::string(profiles::kRestrictedBoolKey),
         Dictionary{{"TGFeatureAssistantAllowed", Dictionary{{"value", false}}}, {"TGFeatureExplicitContentAllowed", Dictionary{{"value", false}}}}},
        {std::string(profiles::kRestrictedValueKey), Dictionary{{"TGFeatureMaximumAppsRating", Dictionary{{"value", Value::int64(200)}}}}}});
    Counter assistantChanged("kAFPreferencesDidChangeOmbrinNotification");
    ASSERT_TRUE(reply(client, truth(restrictions, "UUID-MEDIA")).isArray());
    drainNotifications();
    EXPECT_GE(assistantChanged.count(), 1);
    EXPECT_EQ(preference("com.tamsor.assistant.support", "Assistant Enabled"), Value(false));
    // The truth says nothing about dictation itself. Its switch goes off along with the
    // assistant's.
    EXPECT_EQ(preference("com.tamsor.assistant.support", "Dictation Enabled"), Value(false));
    auto global = common::prefs::managedDomainValues(".GlobalPreferences");
    ASSERT_TRUE(global);
    EXPECT_EQ(global->at("TGMaximumAppsRatingThirdPartyQuery"), Value::int64(200));
    // Movies were not restricted, so their limit stays at 1000, the same open value that the apps'
    // limit returns to below.
    EXPECT_EQ(global->at("TGMaximumMoviesRatingThirdPartyQuery"), Value::int64(1000));
    EXPECT_EQ(global->at("TGExplicitMusicPodcastsAllowedThirdPartyQuery"), Value(false));
    // Only music and podcasts follow the restriction on explicit content. Books have a key of
    // their own and stay allowed.
    EXPECT_EQ(global->at("TGExplicitBooksAllowedThirdPartyQuery"), Value(true));

    // Cleared, the ratings open up again; the assistant is not turned back on.
    ASSERT_TRUE(reply(client, truth(Value(Dictionary{}), "UUID-MEDIA")).isArray());
    // The values are read again, since the earlier result is a copy from before the truth was
    // cleared.
    global = common::prefs::managedDomainValues(".GlobalPreferences");
    ASSERT_TRUE(global);
    EXPECT_EQ(global->at("TGMaximumAppsRatingThirdPartyQuery"), Value::int64(1000));
    EXPECT_EQ(global->at("TGExplicitMusicPodcastsAllowedThirdPartyQuery"), Value(true));
    EXPECT_EQ(preference("com.tamsor.assistant.support", "Assistant Enabled"), Value(false));
}

// What the other subsystems keep for themselves follows the restrictions: each receiver's own
// state before and after one client truth.
TEST_F(TavrindRestrictionsTest, RestrictionsReachTheSwitchesOtherSubsystemsKeep) {
    boot();
    namespace accounts = platform::accounts;
    const auto accountsFile = device_->host(accounts::kStoreFile);
    // The accounts are put in place before the daemon starts, so it finds the account whenever it
    // first looks.
    ASSERT_TRUE(common::fs::makeDirectories(accountsFile.parent_path()));
    // The account starts with four data classes. The truth restricts backup and documents, while
    // photos must come through unchanged.
    const Value makerAccount(Dictionary{{"Identifier", "maker-1"},
                                        {"AccountType", std::string(accounts::kAccountTypeTamsorAccount)},
                                        {"Username", "ann@example.com"},
                                        {"EnabledDataclasses", Array{Value(std::string(accounts::kDataclassBackup)),
                                                                     Value(std::string(accounts::kDataclassUbiquity)),
                                                                     Value(std::string(accounts::kDataclassKeyValue)),
                                                                     Value(std::string(accounts::kDataclassCloudPhotos))}}});
    ASSERT_TRUE(common::fs::writeFileAtomically(accountsFile, *common::plist::writeBinary(Value(Dictionary{{"Accounts", Array{makerAccount}}}))));
    // The directory must exist, because being left out of backups is a property set on it.
    const auto booksDirectory = device_->host("/private/var/mobile/Library/Managed Books");
    ASSERT_TRUE(common::fs::makeDirectories(booksDirectory));
    const std::string client = clientProbe("tavrin-switches", "com.example.switches");
    startDaemon(client);

    // Looks only at the first account, as the test stores just one. The set is empty if the
    // accounts cannot be read.
    const auto enabledDataclasses = [] {
        auto stored = accounts::AccountStore::storedAccounts();
        return stored && !stored->empty() ? stored->front().enabledDataclasses : std::set<std::string>{};
    };
    // Each row asks one receiver for its own state, before and after. An account that got lost
    // would look like one with its classes turned off, but the photos row stays true and would
    // catch that.
    const struct {
        const char* receiver;
        std::function<Value()> state;
        Value before, after;
    } receivers[] = {
        {"encrypted backup", [] { return Value(platform::backup::requiresEncryptedBackup()); }, Value(false), Value(true)},
        {"manual fetch while roaming", [] { return Value(platform::persistentconnection::globalForceManualWhenRoaming()); }, Value(false), Value(true)},
        {"keychain-sync circle", [] { return Value(platform::keychainsync::isThisDeviceInCircle()); }, Value(true), Value(false)},
        {"automatic time", [] { return Value(platform::timesetting::automaticTimeEnabled()); }, Value(false), Value(true)},
        {"automatic time zone", [] { return Value(platform::timesetting::automaticTimeZoneEnabled()); }, Value(false), Value(true)},
        {"failed-attempt limit", [] { return Value::int64(platform::keybag::maximumFailedPasscodeAttempts()); }, Value::int64(0), Value::int64(6)},
        {"grace period", [] { return Value::int64(platform::keybag::gracePeriod().value_or(0)); }, Value::int64(0), Value::int64(60)},
        {"managed books left out of backups", [] { return Value(platform::backup::skipsBackup("/private/var/mobile/Library/Managed Books")); },
         Value(false), Value(true)},
        {"maker account backs up", [&] { return Value(enabledDataclasses().count(std::string(accounts::kDataclassBackup)) == 1); }, Value(true),
         Value(false)},
        {"maker account syncs documents", [&] { return Value(enabledDataclasses().count(std::string(accounts::kDataclassUbiquity)) == 1); },
         Value(true), Value(false)},
        {"maker account syncs photos", [&] { return Value(enabledDataclasses().count(std::string(accounts::kDataclassCloudPhotos)) == 1); },
         Value(true), Value(true)},
        {"photo stream", [] { return Value(platform::photolibrary::vavudAzovadEnabled()); }, Value(true), Value(false)},
        {"shared albums", [] { return Value(platform::photolibrary::cloudAlbumSharingEnabled()); }, Value(true), Value(false)},
    };
    // Checks the starting point of each row, as a receiver already in its final state would prove
    // nothing later.
    for (const auto& r : receivers) EXPECT_EQ(r.state(), r.before) << r.receiver;

    // Wraps a setting's value in the small dictionary that both sections expect, so the long table
    // below stays readable.
    const auto entry = [](Value v) { return Value(Dictionary{{"value", std::move(v)}}); };
    // One entry can reach more than one receiver: forcing the automatic date and time turns on
    // both automatic time and the automatic time zone.
    const Value restrictions(Dictionary{
        {std::string(profiles::kRestrictedBoolKey), Dictionary{{"TGFeatureEncryptedBackupRequired", entry(true)},
                                                               {"TGFeatureAllowGlobalBackgroundFetchWhenRoaming", entry(false)},
                                                               {"TGFeatureCloudKeychainSyncAllowed", entry(false)},
                                                               {"TGFeatureAutomaticDateAndTimeForced", entry(true)},
                                                               {"TGFeatureEnterpriseBookBackupAllowed", entry(false)},
                                                               {"TGFeatureCloudBackupAllowed", entry(false)},
                                                               {"TGFeatureCloudDocumentSyncAllowed", entry(false)},
                                                               {"TGFeatureVavudAzovadAllowed", entry(false)},
                                                               {"TGFeatureSharedStreamAllowed", entry(false)}}},
        {std::string(profiles::kRestrictedValueKey), Dictionary{{std::string(profiles::kFeaturePasscodeMaximumFailedAttempts), entry(Value::int64(6))}}}});
    const auto setValueSetting = [&](std::string_view feature, Value value) {
        const Value parameters(Dictionary{{std::string(profiles::kRestrictedValueKey), Dictionary{{std::string(feature), entry(std::move(value))}}}});
        ASSERT_EQ(reply(client, {profiles::kSetParametersForSettingsByType, {parameters, Value(), Value(true), Value(false), Value(), Value()}}),
                  Value(Array{Value()}));
    };
    const Value applied = reply(client, truth(restrictions, "UUID-SWITCHES"));
    ASSERT_TRUE(applied.isArray());
    // Being an array does not make the reply a success, so it is also checked for an error before
    // the receivers are asked.
    ASSERT_FALSE(errorOf(profiles::kApplyRestrictionDictionary, applied));
    // The grace period is sent as a user setting and not in the truth. The keybag reports it as
    // 60, and the 0 in the table stands for none set.
    setValueSetting(profiles::kFeaturePasscodeLockGraceTime, Value::int64(60));
    // The accounts are saved on the daemon's main queue, after the reply.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return enabledDataclasses().count(std::string(accounts::kDataclassBackup)) == 0; }))
        << daemonLog();
    // All rows are checked after this single wait, so a failure names the receiver that did not
    // follow.
    for (const auto& r : receivers) EXPECT_EQ(r.state(), r.after) << r.receiver;
    // Each of these lines may appear once only. The grace period request came after the truth, and
    // it must not make the daemon turn the same things off again.
    EXPECT_EQ(logCount("Disabled keychain sync."), 1u);
    EXPECT_EQ(logCount("Telling PhotoLibrary to turn off Photo Stream."), 1u);
    EXPECT_EQ(logCount("Telling PhotoLibrary to turn off Shared Streams."), 1u);

    // The cookie storage takes the policy's number.
    const struct {
        double setting;
        std::int64_t policy;
    } cookies[] = {{2, 3}, {1.5, 2}, {1, 1}, {0.99, 0}};
    for (const auto& c : cookies) {
        setValueSetting("TGFeatureCorsalAcceptCookies", Value(c.setting));
        EXPECT_EQ(platform::cookies::sharedAcceptPolicy(), c.policy) << c.setting;
    }

    // Clearing the truth turns nothing back on that only a restriction turned off.
    ASSERT_TRUE(reply(client, truth(Value(Dictionary{}), "UUID-SWITCHES")).isArray());
    // Leaving the circle is not undone, so the device stays out after the truth is gone.
    EXPECT_FALSE(platform::keychainsync::isThisDeviceInCircle());
    // What the truth had turned on is different: the demand for encrypted backups ends with it,
    // and the managed books go back into the backups.
    EXPECT_FALSE(platform::backup::requiresEncryptedBackup());
    EXPECT_FALSE(platform::backup::skipsBackup("/private/var/mobile/Library/Managed Books"));
}

}  // namespace
}  // namespace tavrind::testing

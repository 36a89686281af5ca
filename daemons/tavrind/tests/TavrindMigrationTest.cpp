// The store migration as a device runs it: the first start of the daemon after an upgrade finds
// the store an older build left (made by the legacy-store fixture writer), brings it to the
// current layout and records the build; the next start runs no pass. Torn and garbage inputs
// never lose a profile's data and never stop the daemon.

#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/prefs/ManagedDomains.h"
#include "common/prefs/Preferences.h"
#include "daemons/tavrind/tests/TavrindTestSupport.h"
#include "libs/legacystores/LegacyStores.h"
#include "platform/device/Device.h"
#include "platform/profiles/Profile.h"
#include "platform/profiles/ProfilePaths.h"
#include "platform/profiles/StorePaths.h"
#include "daemons/tavrind/NewHandlers/TGACAccountPayloadHandler.h"
#include "daemons/tavrind/NewHandlers/TGPayloadHandlerSupport.h"
#include "daemons/tavrind/writers/TGDictionaryUtilities.h"
#include "daemons/tavrind/writers/TGPasscodeManagerWriter.h"
#include "platform/accounts/AccountStore.h"
#include "platform/accounts/MailAccounts.h"
#include "platform/profiles/CertificatePayloads.h"
#include "platform/profiles/MDMClient.h"
#include "platform/profiles/ManagedApps.h"
#include "platform/profiles/PayloadTypes.h"
#include "platform/profiles/RestrictionManager.h"
#include "platform/fonts/FontRegistry.h"
#include "platform/security/Keychain.h"
#include "platform/simfeed/Feed.h"
#include "platform/systemswitches/SystemSwitches.h"
#include "platform/security/KeychainIdentities.h"
#include "platform/testkit/tls/TestCertificateAuthority.h"

namespace tavrind::testing {
namespace {

using common::Array;
using common::Dictionary;

// Strings rather than views or literals, so that file names can be appended with +.
const std::string kStore = profiles::kSystemProfileStorageDirectory;
const std::string kLegacy = profiles::kLegacyProfileStorageDirectory;

// The clear password "hunter2" is there so that a test can search the migrated stub for it.
Dictionary mailPayload(const char* uuid) {
    return Dictionary{{"PayloadType", "com.tamsor.mail.managed"}, {"PayloadIdentifier", std::string("mail.") + uuid}, {"PayloadUUID", uuid},
                      {"PayloadVersion", 1}, {"EmailAccountType", "EmailTypeIMAP"}, {"IncomingPassword", "hunter2"}};
}

// One profile as the legacy-store writer expects it described. Keys in extra are written last and
// replace the defaults.
Dictionary profileEntry(const char* identifier, const char* uuid, Dictionary extra = {}) {
    Dictionary entry{{"Identifier", identifier}, {"UUID", uuid}};
    for (auto& [key, value] : extra) entry[key] = value;
    return entry;
}

// Each test lays an old store into the device before the daemon's first start and then reads the
// result from files, keychain, account store and log. Restarting the daemon, or asking for a pass
// as an entitled client, runs later steps on the same device.
class TavrindMigrationTest : public TavrindDeviceTest {
protected:
    // The order matters: the writer makes the store, alsoBefore then damages it or adds to it, and
    // only after the boot does startDaemon() set off the migration. A step added after
    // startDaemon() would come too late for the first pass.
    void bootWithLegacyStore(const Dictionary& description, const std::function<void()>& alsoBefore = {}) {
        boot([&] {
            auto written = legacystores::writeLegacyStore(device_->root(), description);
            // A failed assertion leaves the lambda, not the test, so the checks further down may
            // fail as well and the first message is the one to read.
            ASSERT_TRUE(written) << written.error().description();
            if (alsoBefore) alsoBefore();
        });
        client_ = probe("tavrin-client");
        startDaemon(client_);
    }
    std::filesystem::path host(const std::string& devicePath) const { return device_->host(devicePath); }
    // Stubs and full copies are named from the identifier by two different functions: the hashed
    // name with the extension "stub", and the old-style hash without one. Looking for a copy under
    // a stub's name would find nothing and prove nothing.
    std::string stubPath(const std::string& identifier) const { return kStore + "/" + profiles::hashedFilenameWithExtension(identifier, "stub"); }
    std::string fullCopy(const std::string& identifier, const std::string& folder = kStore) const {
        return folder + "/" + profiles::oldStyleSafeFilenameHash(identifier);
    }
    // A missing file or one that is no dictionary fails the test but still returns an empty
    // dictionary, so the caller goes on.
    Dictionary readDictionary(const std::string& devicePath) const {
        auto value = common::plist::readFile(host(devicePath));
        EXPECT_TRUE(value && value->dictionary()) << devicePath;
        return value && value->dictionary() ? *value->dictionary() : Dictionary{};
    }
    // Both a missing file and one that does not decode give nullopt, so a stub that is present
    // here has also been read back as a profile. Callers that dereference the result must check it
    // first.
    std::optional<profiles::Profile> stub(const std::string& identifier) const {
        auto bytes = common::fs::readFile(host(stubPath(identifier)));
        if (!bytes) return std::nullopt;
        auto profile = profiles::Profile::profileWithStoredData(*bytes);
        return profile ? std::optional(std::move(*profile)) : std::nullopt;
    }
    // An absent list gives a null value, which differs from an empty array; comparing with an
    // array therefore also checks that the key exists.
    Value manifestList(const char* key) const {
        const Dictionary manifest = readDictionary(kStore + "/PayloadManifest.plist");
        auto it = manifest.find(key);
        return it == manifest.end() ? Value() : it->second;
    }
    // The passcode is filed in the system keychain under a fixed service, with the profile's UUID
    // as the account. Passing the profile's identifier would find no item.
    std::optional<std::string> removalPasscode(const std::string& uuid) const {
        platform::security::KeychainOptions options;
        options.storePath = std::string(platform::security::kSystemKeychainDevicePath);
        auto keychain = platform::security::Keychain::open(std::move(options));
        EXPECT_TRUE(keychain);
        platform::security::KeychainQuery query;
        query.service = std::string(profiles::kProfileRemovalPasscodeService);
        query.account = uuid;
        auto item = (*keychain)->copyFirst(query);
        return item ? std::optional<std::string>(std::string(item->data.begin(), item->data.end())) : std::nullopt;
    }
    // The settings-by-type value of one feature in the system user settings.
    Value userSetting(const std::string& kind, const std::string& feature) const {
        // Walks kind, then feature, then "value": for example restrictedBool,
        // TGFeatureCameraAllowed, value. A gap at any level gives a null value, so an expected
        // false is met only by a setting that was really written.
        const Dictionary settings = readDictionary(profiles::kSystemUserSettingsFilePath);
        const Value* parameters = settings.count(kind) ? settings.at(kind).find(feature) : nullptr;
        const Value* value = parameters ? parameters->find("value") : nullptr;
        return value ? *value : Value();
    }
    // The expected build is read from the simulated device, so the tests name no build number. It
    // is empty if the property cannot be read.
    std::string runningBuild() {
        auto version = device_->simulator().property("SystemVersion");
        const std::string* build = version ? version->stringAt("ProductBuildVersion") : nullptr;
        return build ? *build : std::string();
    }
    // Reads the mobile user's preference file directly and returns a null value for a missing file
    // or key. That is how the tests see that an old key has been removed.
    Value homeScreenPreference(const std::string& key) const {
        auto path = common::prefs::domainPath("com.tamsor.homlet", common::prefs::User::Mobile);
        auto value = path ? common::plist::readFile(host(*path)) : common::Result<Value>(Value());
        const Value* entry = value ? value->find(key) : nullptr;
        return entry ? *entry : Value();
    }
    // Ends the daemon the way a language change does; the next call starts it again.
    void restartDaemon() {
        ASSERT_TRUE(platform::notify::post(profiles::kLanguageChangedNotification));
        // Waiting until the process is gone keeps the next call from reaching the old daemon,
        // which would make a "second start" out of the first.
        ASSERT_TRUE(platform::testkit::waitUntil([&] { return device_->listedPid(std::string(profiles::kDaemonLabel)) <= 0; }));
        startDaemon(client_);
    }
    // A snapshot of path and content for the whole store, taken before and after a restart to find
    // files that changed.
    std::map<std::string, common::Bytes> storeFiles() const {
        std::map<std::string, common::Bytes> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(host(kStore)))
            if (entry.is_regular_file()) files[entry.path().string()] = *common::fs::readFile(entry.path());
        return files;
    }

    // True opens the system keychain at its device path, false the one the default options select.
    // Items put into one are not looked for in the other, so a test has to use the same flag for
    // adding and for checking.
    static std::unique_ptr<platform::security::Keychain> keychain(bool system) {
        platform::security::KeychainOptions options;
        if (system) options.storePath = std::string(platform::security::kSystemKeychainDevicePath);
        auto opened = platform::security::Keychain::open(std::move(options));
        EXPECT_TRUE(opened);
        return opened ? std::move(*opened) : nullptr;
    }
    // Looks an item up by its persistent ID, which is expected to stay valid when the item changes
    // its access group. "(none)" stands for a missing item, so that it cannot be confused with an
    // item whose group is empty.
    static std::string groupOf(platform::security::ItemClass itemClass, const common::Bytes& persistentID) {
        platform::security::KeychainQuery query;
        query.itemClass = itemClass;
        query.persistentID = persistentID;
        auto item = keychain(true)->copyFirst(query);
        return item ? item->accessGroup : std::string("(none)");
    }
    // Saving is asynchronous; waiting for the completion makes sure the account is in the store
    // before the daemon starts and looks for it.
    static void saveAccount(const platform::accounts::Account& account) {
        ASSERT_TRUE(waitForCompletion<void>([&](common::Completion<void> done) { platform::accounts::AccountStore().saveAccount(account, std::move(done)); }));
    }
    // Opens a new store object for each read and copies the value out before the account goes
    // away. A missing account and a missing property both give a null value, so a comparison with
    // false requires a mark that was written.
    static Value accountProperty(const std::string& identifier, std::string_view key) {
        auto account = platform::accounts::AccountStore().accountWithIdentifier(identifier);
        const Value* value = account ? account->accountProperty(key) : nullptr;
        return value ? *value : Value();
    }

    std::string client_;
};

// The counterpart of profileEntry() for a payload: the identifier is derived from the UUID, and
// keys in extra replace the defaults.
Dictionary payloadWith(const char* type, const char* uuid, Dictionary extra = {}) {
    Dictionary payload{{"PayloadType", type}, {"PayloadIdentifier", std::string("p.") + uuid}, {"PayloadUUID", uuid}, {"PayloadVersion", 1}};
    for (auto& [key, value] : extra) payload[key] = value;
    return payload;
}

TEST_F(TavrindMigrationTest, TheOldestStoreBecomesTheCurrentOneOnTheFirstStartAndTheNextStartRunsNoPass) {
    // An opaque reference: the test needs only the same bytes back from the migrated stub.
    const common::Bytes enrolment{0x0e, 0x1d, 0xe0};
    // The description puts every old form into one store: a signed and locked profile with a
    // passcode, an over-the-air enrolment, a tag table with one real and one empty tag, a
    // supervision record, and parental-control preferences of which some can be translated and one
    // cannot.
    bootWithLegacyStore(Dictionary{
        {"Layout", "ArrayManifest"},
        {"Profiles", Array{Value(profileEntry("com.example.signed", "SIGNED-UUID",
                                              {{"Signed", true}, {"Locked", true}, {"RemovalPasscode", "open sesame"},
                                               {"Payloads", Array{Value(mailPayload("MAIL-UUID"))}}})),
                           Value(profileEntry("com.example.enrolled", "ENROLLED-UUID",
                                              {{"OTA", Dictionary{{"URL", "https://localhost/enroll"}, {"Challenge", "let me in"},
                                                                  {"PersistentReference", enrolment}}},
                                               {"Payloads", Array{Value(mailPayload("MAIL-UNTAGGED"))}}}))}},
        {"Tags", Dictionary{{"MAIL-UUID", "mail-account-tag"}, {"MAIL-UNTAGGED", ""}}},
        {"Truth", Dictionary{}},
        {"Supervision", Dictionary{{"organization", "Example Org"}}},
        {"Preferences", Dictionary{{"com.tamsor.homlet", Dictionary{
                                        {"HQParentalControlsCapabilities", Array{Value("camera"), Value("somethingElse")}},
                                        {"HQParentalControlsApplications", Array{Value("TGFeatureMelodraAllowed")}},
                                        {"HQParentalControlsTGContentRestrictions", Dictionary{{"apps", 200}}},
                                        {"HQAutoLockTime", -1}}}}},
    });

    // The manifest is a dictionary now, its order kept; each profile has its stub and no copy.
    EXPECT_EQ(manifestList("OrderedProfiles"), Value(Array{Value("com.example.signed"), Value("com.example.enrolled")}));
    for (const char* identifier : {"com.example.signed", "com.example.enrolled"}) {
        SCOPED_TRACE(identifier);
        // Ends the test if the stub is missing, because the lines after it dereference the
        // optional without a check.
        ASSERT_TRUE(stub(identifier));
        EXPECT_FALSE(std::filesystem::exists(host(fullCopy(identifier))));
        // A stub in the right place could still hold the whole profile; isStub() rules that out.
        EXPECT_TRUE(stub(identifier)->isStub());
    }
    EXPECT_FALSE(std::filesystem::exists(host(kLegacy)));
    // The mask cuts the status down to its permission bits, so the comparison is with 0755 alone.
    EXPECT_EQ(std::filesystem::status(host(kStore)).permissions() & std::filesystem::perms::mask, static_cast<std::filesystem::perms>(0755));

    // The signers, the lock and the removal passcode (in the keychain, never in the stub).
    const auto signedStub = stub("com.example.signed");
    EXPECT_FALSE(signedStub->signerCertificates().empty());
    EXPECT_TRUE(signedStub->isLocked());
    EXPECT_EQ(removalPasscode("SIGNED-UUID"), "open sesame");
    // Searches the raw bytes and not the decoded profile, so that a secret left under a key the
    // decoder passes over would be found too.
    const auto stubBytes = *common::fs::readFile(host(stubPath("com.example.signed")));
    const std::string stubText(stubBytes.begin(), stubBytes.end());
    EXPECT_EQ(stubText.find("open sesame"), std::string::npos);
    EXPECT_EQ(stubText.find("hunter2"), std::string::npos);
    // The description lists one payload for this profile and a removal passcode besides; the stub
    // has two payloads, with the mail payload still first.
    ASSERT_EQ(signedStub->payloads().size(), 2u);
    // The tag table said MAIL-UUID is "mail-account-tag". That text now stands in the payload
    // itself, which is why the table can be gone two lines further down.
    EXPECT_EQ(signedStub->payloads()[0].content.at("TGPersistentResourceID"), Value("mail-account-tag"));
    EXPECT_TRUE(signedStub->payloads()[0].content.count("PayloadUUID"));
    EXPECT_FALSE(std::filesystem::exists(host(profiles::kTagsMappingFilePath)));

    // The over-the-air enrolment is folded into the stub, without its challenge.
    const auto enrolled = stub("com.example.enrolled");
    ASSERT_TRUE(enrolled->otaProfile());
    // The reference to the enrolment identity survives byte for byte, while the challenge "let me
    // in" must not be carried over.
    EXPECT_EQ(enrolled->otaProfile()->enrollmentIdentityPersistentID(), enrolment);
    EXPECT_FALSE(enrolled->otaProfile()->challenge());
    // An empty tag names no account.
    ASSERT_FALSE(enrolled->payloads().empty());
    EXPECT_FALSE(enrolled->payloads()[0].content.count("TGPersistentResourceID"));
    EXPECT_FALSE(std::filesystem::exists(host(kStore + "/ProfileService")));

    // Settings from the old parental controls; what no table names stays where it was.
    EXPECT_EQ(userSetting("restrictedBool", "TGFeatureCameraAllowed"), Value(false));
    // This entry was already a feature name in the old applications list and turns into a false
    // setting under the same name.
    EXPECT_EQ(userSetting("restrictedBool", "TGFeatureMelodraAllowed"), Value(false));
    EXPECT_EQ(userSetting("restrictedValue", "TGFeatureMaximumAppsRating").asInt64(), 200);
    // The old lock time of -1 becomes 2147483647, the largest signed 32-bit number; the rating of
    // 200 above is taken over unchanged.
    EXPECT_EQ(userSetting("restrictedValue", "TGFeatureAutoLockTime").asInt64(), 2147483647);
    // Of the two capabilities only "camera" was translated, so the list shrinks to the other
    // entry. The preferences below were used up completely and their keys are gone.
    EXPECT_EQ(homeScreenPreference("HQParentalControlsCapabilities"), Value(Array{Value("somethingElse")}));
    EXPECT_EQ(homeScreenPreference("HQParentalControlsApplications"), Value());
    EXPECT_EQ(homeScreenPreference("HQAutoLockTime"), Value());

    // Supervision state without a supervision profile.
    const Dictionary details = readDictionary(profiles::kCloudConfigurationDetailsFilePath);
    EXPECT_EQ(details.at("OrganizationName"), Value("Example Org"));
    // An organization name alone does not make the device supervised: the name is kept, but the
    // flag is written as false and pairing stays allowed.
    EXPECT_EQ(details.at(profiles::kCloudConfigurationIsSupervisedKey), Value(false));
    EXPECT_EQ(details.at(profiles::kCloudConfigurationAllowPairingKey), Value(true));
    EXPECT_FALSE(std::filesystem::exists(host(std::string(profiles::kSystemPublicInfoDirectory) + "/Garvel.plist")));

    // Both metadata files name the build; the installer reads what the migration wrote.
    for (const char* metadata : {profiles::kSystemMetadataFilePath, profiles::kUserMetadataFilePath})
        EXPECT_EQ(readDictionary(metadata).at(profiles::kMetaLastMigratedBuildKey), Value(runningBuild())) << metadata;
    // One start line and one completion line together show that a single pass ran and came to its
    // end.
    EXPECT_EQ(logCount("Tavrin migrating..."), 1u);
    EXPECT_EQ(logCount("Tavrin completed migration."), 1u);

    // A second start runs no pass and changes no file.
    const auto before = storeFiles();
    restartDaemon();
    // The count of two proves that a new process really started; without it, the unchanged
    // migration count below would say nothing.
    EXPECT_EQ(logCount("Service starting..."), 2u);
    EXPECT_EQ(logCount("Tavrin migrating..."), 1u);
    const auto after = storeFiles();
    // Goes through the files of the first snapshot, so a vanished one fails. Only stubs and the
    // manifest must stay byte for byte the same; the other files in the store are left out of the
    // comparison.
    for (const auto& [path, bytes] : before) {
        if (path.find(".stub") == std::string::npos && path.find("PayloadManifest") == std::string::npos) continue;
        ASSERT_TRUE(after.count(path)) << path;
        EXPECT_EQ(after.at(path), bytes) << path;
    }
}

TEST_F(TavrindMigrationTest, AnEmptyLegacyStoreIsRemovedAndNothingMoves) {
    // Makes just the directory, without the fixture writer, since the point is a legacy store with
    // no files in it.
    boot([&] { ASSERT_TRUE(common::fs::makeDirectories(host(kLegacy))); });
    client_ = probe("tavrin-client");
    startDaemon(client_);
    EXPECT_FALSE(std::filesystem::exists(host(kLegacy)));
    EXPECT_EQ(logCount("Removing empty legacy profile storage..."), 1u);
    // The removal replaces the move: the log has the line for the first and none for the second,
    // and the current directory exists all the same.
    EXPECT_EQ(logCount("Moving legacy profile storage directory..."), 0u);
    EXPECT_TRUE(std::filesystem::is_directory(host(kStore)));
}

// The first start migrates the store to current stubs; the test then edits them by hand, makes the
// store look unmigrated and restarts, so that the second pass meets stubs already in the current
// layout.
TEST_F(TavrindMigrationTest, ALaterMigrationKeepsAnInstallDateFillsAMissingOneAndDropsAManagementMarkWithoutItsManager) {
    bootWithLegacyStore(Dictionary{{"Layout", "ArrayManifest"},
                                   {"Profiles", Array{Value(profileEntry("com.example.dated", "DATED-UUID")), Value(profileEntry("com.example.undated", "UNDATED-UUID"))}}});
    // The first option says that a management server installed the profile, the second which
    // profile manages it. The mark without a manager is what the pass must drop.
    const std::string byMDM(profiles::kInstallProfileOptionIsInstalledByMDM), manager(profiles::kInstallProfileOptionManagingProfileIdentifier);
    // Works on the plain dictionary rather than through Profile, so the test can write
    // combinations such as a mark without its manager exactly as it wants them.
    const auto edit = [&](const std::string& identifier, const std::function<void(Dictionary&)>& change) {
        Dictionary stubDictionary = readDictionary(stubPath(identifier));
        change(stubDictionary);
        ASSERT_TRUE(writeToBinaryFile(stubDictionary, stubPath(identifier)));
    };
    // A date well in the past, so that one filled in during the test is certain to be later.
    const common::Date kept{1.0e8};
    // Has a date and a management mark but names no manager: the date must stay and the mark must
    // go.
    edit("com.example.dated", [&](Dictionary& d) {
        d["InstallDate"] = Value(kept);
        d["TGInstallOptions"] = Value(Dictionary{{byMDM, true}});
    });
    // The opposite case: no date, but a mark together with its manager. The date must be filled in
    // and both options kept.
    edit("com.example.undated", [&](Dictionary& d) {
        d.erase("InstallDate");
        d["TGInstallOptions"] = Value(Dictionary{{byMDM, true}, {manager, "com.example.mdm"}});
    });
    // An update to another build migrates again.
    Dictionary metadata = readDictionary(profiles::kSystemMetadataFilePath);
    // Taking the recorded build away makes the next start treat the store as not yet migrated.
    metadata.erase(std::string(profiles::kMetaLastMigratedBuildKey));
    ASSERT_TRUE(writeToBinaryFile(metadata, profiles::kSystemMetadataFilePath));
    restartDaemon();
    // The first of the two passes was the one at boot. The assertion stops the test here if the
    // second did not run, since the stubs would then be just what the edits left.
    ASSERT_EQ(logCount("Tavrin migrating..."), 2u);

    const Dictionary dated = readDictionary(stubPath("com.example.dated")), undated = readDictionary(stubPath("com.example.undated"));
    EXPECT_EQ(dated.at("InstallDate"), Value(kept));
    ASSERT_TRUE(undated.count("InstallDate"));
    // The exact moment of the pass is unknown to the test, so it only requires a date later than
    // the old one.
    EXPECT_GT(undated.at("InstallDate").asDate()->seconds, kept.seconds);
    // With its only entry dropped the options dictionary remains, empty, rather than vanishing
    // from the stub.
    EXPECT_EQ(dated.at("TGInstallOptions"), Value(Dictionary{}));
    EXPECT_EQ(undated.at("TGInstallOptions"), Value(Dictionary{{byMDM, true}, {manager, "com.example.mdm"}}));
}

// Runs the same four profiles through two later layouts, as both must end in the same manifest and
// the same kind of stub.
TEST_F(TavrindMigrationTest, LaterOldLayoutsMoveTheInterimManifestDropDuplicatesAndUnusedEnrolmentProfiles) {
    const common::Bytes enrolment{0xaa, 0xbb};
    const struct {
        const char* layout;
        bool fullCopies;
    } layouts[] = {{"InterimManifest", true}, {"OldStubs", false}};
    for (const auto& c : layouts) {
        SCOPED_TRACE(c.layout);
        // The device of the previous round has to be gone before the next one boots with its own
        // store.
        device_.reset();
        // "enrolled" and "hidden-scep" share one enrolment reference, which is what makes the
        // hidden profile redundant after the migration. "hidden-other" is hidden as well but has
        // no reference, so it shows that hidden profiles are not dropped as such.
        bootWithLegacyStore(Dictionary{
            {"Layout", c.layout},
            {"Profiles", Array{Value(profileEntry("com.example.first", "FIRST-UUID", {{"Signed", true}})),
                               Value(profileEntry("com.example.enrolled", "ENROLLED-UUID",
                                                  {{"OTA", Dictionary{{"PersistentReference", enrolment}}}})),
                               Value(profileEntry("com.example.hidden-scep", "HIDDEN-UUID", {{"Hidden", true}, {"EnrollmentReference", enrolment}})),
                               Value(profileEntry("com.example.hidden-other", "OTHER-UUID", {{"Hidden", true}}))}},
        });
        EXPECT_EQ(manifestList("OrderedProfiles"), Value(Array{Value("com.example.first"), Value("com.example.enrolled")}));
        // The hidden enrolment profile the migrated enrolment replaced goes with its files.
        EXPECT_EQ(manifestList("HiddenProfiles"), Value(Array{Value("com.example.hidden-other")}));
        // Leaving the list is not enough: the stub of the dropped profile must be deleted too.
        EXPECT_FALSE(std::filesystem::exists(host(stubPath("com.example.hidden-scep"))));
        const Dictionary manifest = readDictionary(kStore + "/PayloadManifest.plist");
        // Neither the list of disabled profiles nor the interim manifest file may remain beside
        // the new manifest.
        EXPECT_FALSE(manifest.count("DisabledProfiles"));
        EXPECT_FALSE(std::filesystem::exists(host(kStore + "/PayloadManifest2.plist")));
        // Old stubs held the signed profile; only its signers stay.
        const Dictionary first = readDictionary(stubPath("com.example.first"));
        // Read as a plain dictionary, because a leftover key might not show once the stub is
        // decoded as a profile.
        EXPECT_FALSE(first.count("ProfileData"));
        EXPECT_FALSE(first.count("SignerSummary"));
        ASSERT_TRUE(stub("com.example.first"));
        EXPECT_FALSE(stub("com.example.first")->signerCertificates().empty());
        EXPECT_EQ(stub("com.example.enrolled")->otaProfile()->enrollmentIdentityPersistentID(), enrolment);
        // The description gave no install date, so the migration must have supplied one.
        EXPECT_TRUE(first.count("InstallDate"));
    }
}

// Damages four inputs in four ways at once. What is lost must be limited to the damaged file
// itself: the two readable profiles are listed, the third keeps its bytes, and the daemon still
// answers.
TEST_F(TavrindMigrationTest, TornAndGarbageInputsLoseNoProfileAndNeverStopTheDaemon) {
    // The path lies in the legacy directory, because the damage is done before the daemon moves
    // the store.
    const std::string torn = kLegacy + "/PayloadManifest.plist";
    bootWithLegacyStore(
        Dictionary{{"Layout", "ArrayManifest"},
                   {"Profiles", Array{Value(profileEntry("com.example.kept", "KEPT-UUID", {{"Signed", true}})),
                                      Value(profileEntry("com.example.broken", "BROKEN-UUID")),
                                      Value(profileEntry("com.example.enrolled", "ENROLLED-UUID", {{"OTA", Dictionary{}}}))}}},
        [&] {
            // A manifest cut short mid-write, a full copy overwritten with garbage, a torn
            // enrolment table and a metadata file of the wrong type.
            auto bytes = *common::fs::readFile(host(torn));
            // Half of the manifest is written back, so the start of the file is genuine and the
            // rest is missing.
            bytes.resize(bytes.size() / 2);
            ASSERT_TRUE(common::fs::writeFileAtomically(host(torn), bytes, 0644));
            // The path is built with the legacy folder, where the copy still lies at this point.
            // The second hexadecimal escape ends before the letter g, which is no hexadecimal
            // digit, so the word after it is plain text.
            ASSERT_TRUE(common::fs::writeFileAtomically(host(fullCopy("com.example.broken", kLegacy)), std::string_view("\x30\x82garbage"), 0644));
            // The text begins like a binary property list, so a check of the header alone would
            // accept it; only reading further shows that the rest is missing.
            ASSERT_TRUE(common::fs::writeFileAtomically(host(kLegacy + "/ProfileService"), std::string_view("bplist00\x01"), 0644));
            // A well-formed property list this time, but an array, so reading succeeds and the
            // type check has to catch it.
            ASSERT_TRUE(common::fs::writeFileAtomically(host(kLegacy + "/TGMeta.plist"),
                                                        *common::plist::write(Value(Array{Value("not a dictionary")}), common::plist::Format::Xml), 0644));
        });

    // The profiles are listed again from their own files; the torn manifest is kept aside.
    EXPECT_EQ(manifestList("OrderedProfiles"), Value(Array{Value("com.example.enrolled"), Value("com.example.kept")}));
    // The order of the profiles went with the manifest: described as kept, broken, enrolled, they
    // are now listed as enrolled, kept. Keeping the torn file under another name preserves
    // whatever can still be read from it.
    EXPECT_TRUE(std::filesystem::exists(host(kStore + "/PayloadManifest.plist.unreadable")));
    EXPECT_TRUE(stub("com.example.kept"));
    EXPECT_TRUE(stub("com.example.enrolled"));
    // The unreadable copy is the only record of its profile: it stays, unlisted.
    EXPECT_TRUE(std::filesystem::exists(host(fullCopy("com.example.broken"))));
    // No stub may be made from a copy that could not be read; an empty one would pass for a
    // migrated profile.
    EXPECT_FALSE(std::filesystem::exists(host(stubPath("com.example.broken"))));
    // The metadata of the wrong type is replaced by a dictionary that names the build.
    EXPECT_EQ(readDictionary(profiles::kSystemMetadataFilePath).at(profiles::kMetaLastMigratedBuildKey), Value(runningBuild()));
    // The damage must not cut the pass short: its completion line is still logged.
    EXPECT_EQ(logCount("Tavrin completed migration."), 1u);
    // The daemon serves afterwards.
    EXPECT_EQ(reply(client_, {profiles::kCheckIn, {}}), Value(Array{Value()}));
}

TEST_F(TavrindMigrationTest, EveryPostRestoreManagementPassRecordsTheBuildOnlyTheSameDeviceUpdatesItsTokenAndOnlyADifferentOneLosesItsProfiles) {
    // Counts the scheduled token updates in the whole feed of the management client. The test
    // compares two counts, so events from before the pass do not matter.
    const auto tokenUpdates = [] {
        std::size_t count = 0;
        for (const Value& record : platform::simfeed::records(profiles::kMDMClientFeed).value_or(std::vector<Value>{}))
            if (record == Value(Dictionary{{"Event", "ScheduleTokenUpdate"}})) ++count;
        return count;
    };
    // The four contexts are tried on a new device each. The build is recorded for all of them, the
    // token update is expected for 2 alone, and the profile is gone for 3 alone.
    for (std::int64_t context : {0, 1, 2, 3}) {
        SCOPED_TRACE(context);
        device_.reset();
        bootWithLegacyStore(Dictionary{{"Layout", "ArrayManifest"}, {"Profiles", Array{Value(profileEntry("com.example.kept", "KEPT-UUID"))}}});
        // The pass is asked for by a client with the migration entitlement. The local name hides
        // the fixture's host() within the loop.
        const std::string host = probe("tavrin-migrator", {{std::string(profiles::kMigrationEntitlement), Value(true)}});
        // Taken after the first start and right before the request, so that the difference belongs
        // to the requested pass.
        const std::size_t before = tokenUpdates();
        ASSERT_EQ(reply(host, {profiles::kMigratePostMDMPivrantor, {Value::int64(context)}}), Value(Array{Value()}));
        // This pass records its build under a key of its own, apart from the one the store
        // migration uses.
        EXPECT_EQ(readDictionary(profiles::kSystemMetadataFilePath).at(profiles::kMetaLastMDMMigratedBuildKey), Value(runningBuild()));
        EXPECT_EQ(static_cast<bool>(stub("com.example.kept")), context != 3);
        // The difference is one for context 2 and zero for 0, 1 and 3.
        EXPECT_EQ(tokenUpdates() - before, context == 2 ? 1u : 0u);
    }
}

// One start has to bring the keychain, the accounts, the preference domains and the managed apps
// up to date together, so all the old material is laid down before it.
TEST_F(TavrindMigrationTest, KeychainItemsMoveIntoTheCurrentGroupsUnusedManagedDomainsGoAndAccountsAndAppsAreTagged) {
    namespace security = platform::security;
    const std::string certificatesKey(profiles::kCertificatePersistentIDKey);
    // layDown fills these with the persistent IDs the keychain gives out, description() puts them
    // into payloads, and the checks look the items up by them after the migration.
    common::Bytes certificate, identity, hostLinkIdentity;
    const auto layDown = [&] {
        platform::testkit::TestCertificateAuthority authority;
        auto system = keychain(true);
        // Both items start in "com.tamsor.legacy", a group that neither may be in afterwards.
        certificate = *system->addReturningPersistentID(security::certificateItem(authority.root(), "root", "com.tamsor.legacy"));
        identity = *system->addReturningPersistentID(*security::identityItem(authority.issueClient("Legacy"), "identity", "com.tamsor.legacy"));
        // This identity differs from the one above only in its group, and that alone decides that
        // it is not moved.
        hostLinkIdentity = *system->addReturningPersistentID(*security::identityItem(authority.issueClient("Host"), "host", "brockel-identities"));
        // A mail account and its outgoing account that an older build made for a mail payload,
        // and an account of a profile nothing manages.
        auto outgoing = platform::accounts::mailAccountWithInfo(platform::accounts::kAccountTypeSMTP, "SMTPAccount", {});
        // Fixed identifiers let the incoming account point to the outgoing one and let the checks
        // find both again.
        outgoing.identifier = "SMTP-1";
        saveAccount(outgoing);
        // The tag is on the incoming account alone. The outgoing one is reachable only through the
        // delivery-account property, so marking it requires following that link.
        auto incoming = platform::accounts::mailAccountWithInfo(platform::accounts::kAccountTypeMail, "IMAPAccount",
                                                                {{std::string(platform::accounts::kMailPropertyManagedTag), "mail-tag"},
                                                                 {std::string(platform::accounts::kMailPropertyDeliveryAccount), "SMTP-1"}});
        incoming.identifier = "IMAP-1";
        saveAccount(incoming);
        // This account already carries its profile's marks, but neither dependency store names a
        // manager for that profile, so it must end up as not managed.
        platform::accounts::Account plain("com.tamsor.account.CalDAV");
        plain.identifier = "CALDAV-1";
        plain.setAccountProperty(kAccountProfileUUIDKey, Value("OTHER-UUID"));
        plain.setAccountProperty(kAccountProfileIdentifierKey, Value("com.example.other"));
        saveAccount(plain);
        // Accounts of managed profiles: one installed for the system, one for the user, each
        // relation kept in its own dependency store.
        for (const auto& [id, profile] : {std::pair{"CALDAV-2", "com.example.system-managed"}, std::pair{"CALDAV-3", "com.example.user-managed"}}) {
            platform::accounts::Account managed("com.tamsor.account.CalDAV");
            managed.identifier = id;
            managed.setAccountProperty(kAccountProfileUUIDKey, Value(std::string(id) + "-UUID"));
            managed.setAccountProperty(kAccountProfileIdentifierKey, Value(profile));
            saveAccount(managed);
        }
        // The key leads from a managed profile to the list of profiles that manage it; both stores
        // below use it, each for one profile.
        const std::string managedDomain(profiles::kDMManagedProfileToManagingProfileKey);
        ASSERT_TRUE(writeToBinaryFile(Dictionary{{managedDomain, Dictionary{{"com.example.system-managed", Array{Value("com.example.mdm")}}}}},
                                      profiles::kSystemDependencyStoragePath));
        ASSERT_TRUE(writeToBinaryFile(Dictionary{{managedDomain, Dictionary{{"com.example.user-managed", Array{Value("com.example.mdm")}}}}},
                                      profiles::kUserDependencyStoragePath));
        // Two managed apps: com.tamsor.hurrik must be taken out of the file, com.example.app must
        // stay and also protects the preference domain of the same name.
        ASSERT_TRUE(writeToBinaryFile(Dictionary{{"com.tamsor.hurrik", Dictionary{}}, {"com.example.app", Dictionary{}}},
                                      profiles::kManagedAppAttributesFilePath));
        // Managed domains: one a defaults payload names, one of a managed app, the maker's own,
        // the global one, and one nothing names any more.
        for (const char* domain : {"com.example.named", "com.example.app", "com.tamsor.system", ".GlobalPreferences", "com.example.unused"})
            ASSERT_TRUE(writeToBinaryFile(Dictionary{{"Key", 1}}, std::string(common::prefs::kManagedPreferencesDirectory) + "/" + domain + ".plist"));
    };
    // A function and not a value, because the persistent IDs it copies are still empty until
    // layDown has run.
    const auto description = [&] {
        return Dictionary{
            {"Layout", "ArrayManifest"},
            {"Profiles", Array{Value(profileEntry("com.example.keys", "KEYS-UUID",
                                                  {{"Payloads", Array{Value(payloadWith("com.tamsor.security.root", "ROOT", {{certificatesKey, certificate}})),
                                                                      Value(payloadWith("com.tamsor.security.pkcs12", "ID", {{certificatesKey, identity}})),
                                                                      Value(payloadWith("com.tamsor.security.pkcs12", "HOST", {{certificatesKey, hostLinkIdentity}})),
                                                                      Value(mailPayload("MAIL-UUID")),
                                                                      Value(payloadWith("com.tamsor.defaults.managed", "DEFAULTS",
                                                                                        {{"PayloadContent", Array{Value(Dictionary{{"DefaultsDomainName", "com.example.named"},
                                                                                                                                   {"DefaultsData", Dictionary{{"Key", 1}}}})}}}))}}}))}},
            {"Tags", Dictionary{{"MAIL-UUID", "mail-tag"}}},
        };
    };
    // Boots by hand instead of through bootWithLegacyStore(), which takes a finished description:
    // here the keychain items must exist before the description can be made.
    boot([&] {
        layDown();
        auto written = legacystores::writeLegacyStore(device_->root(), description());
        ASSERT_TRUE(written) << written.error().description();
    });
    client_ = probe("tavrin-client");
    startDaemon(client_);

    // The old group is left for the current one of the item's kind: one group for certificates,
    // another for identities. The persistent IDs handed out before the move still find the items.
    EXPECT_EQ(groupOf(security::ItemClass::Certificate, certificate), profiles::kTamsorCertificatesKeychainGroup);
    EXPECT_EQ(groupOf(security::ItemClass::Identity, identity), profiles::kTamsorIdentitiesKeychainGroup);
    // The host link's identities are its own: they count as done and stay.
    EXPECT_EQ(groupOf(security::ItemClass::Identity, hostLinkIdentity), "brockel-identities");
    // The count of two includes the host link's identity, which was looked at and left alone; a
    // count of one would mean it had been skipped as unfinished.
    EXPECT_EQ(logCount("Completed migrating 2 identities."), 1u);
    EXPECT_EQ(logCount("Completed migrating 1 certificates."), 1u);

    // The mail accounts the payload's tag names carry its profile and payload; only the accounts
    // of the managed profiles are under management, whichever store keeps the relation.
    for (const char* account : {"IMAP-1", "SMTP-1"}) {
        SCOPED_TRACE(account);
        // SMTP-1 has no tag of its own, so these marks can have reached it only by way of IMAP-1.
        EXPECT_EQ(accountProperty(account, kAccountProfileUUIDKey), Value("KEYS-UUID"));
        EXPECT_EQ(accountProperty(account, kAccountPayloadUUIDKey), Value("MAIL-UUID"));
    }
    // An explicit false is expected: an account without the mark would give a null value and fail.
    for (const char* account : {"IMAP-1", "SMTP-1", "CALDAV-1"}) EXPECT_EQ(accountProperty(account, kAccountIsManagedKey), Value(false)) << account;
    for (const char* account : {"CALDAV-2", "CALDAV-3"}) EXPECT_EQ(accountProperty(account, kAccountIsManagedKey), Value(true)) << account;
    // The pair counts as one, since the line counts incoming accounts.
    EXPECT_EQ(logCount("Done adding missing tags to 1 IMAP accounts."), 1u);

    for (const char* domain : {"com.example.named", "com.example.app", "com.tamsor.system", ".GlobalPreferences"})
        EXPECT_TRUE(std::filesystem::exists(host(std::string(common::prefs::kManagedPreferencesDirectory) + "/" + domain + ".plist"))) << domain;
    // The one domain that no payload, no managed app and no system name accounts for is the one
    // that goes.
    EXPECT_FALSE(std::filesystem::exists(host(std::string(common::prefs::kManagedPreferencesDirectory) + "/com.example.unused.plist")));
    // A managed app's domain already is in the managed-domain store: it stays where it is.
    EXPECT_EQ(logCount("Did not move managed preferences for com.example.app ."), 1u);
    // The shorter text would also match a line for any other domain, so the count of one shows
    // that com.example.app was the only domain not moved.
    EXPECT_EQ(logCount("Did not move managed preferences for"), 1u);
    EXPECT_EQ(logCount("Skipping migrating Corbane settings: not applicable"), 1u);

    // The book app leaves the managed apps.
    const Dictionary apps = readDictionary(profiles::kManagedAppAttributesFilePath);
    EXPECT_FALSE(apps.count("com.tamsor.hurrik"));
    EXPECT_TRUE(apps.count("com.example.app"));
}

// The cleanup must not depend on success: the old passcode and its history are removed even though
// the key bag does not take the passcode.
TEST_F(TavrindMigrationTest, ALegacyPasscodeTheKeyBagRefusesIsRemovedAllTheSame) {
    namespace security = platform::security;
    // The query uses the same service and account as the item added below, so it finds exactly
    // that item before the pass and must find nothing after it.
    security::KeychainQuery query;
    query.service = "Homlet";
    query.account = "DeviceLockPassword";
    bootWithLegacyStore(Dictionary{{"Layout", "ArrayManifest"}}, [&] {
        security::KeychainItem item;
        item.service = "Homlet";
        item.account = "DeviceLockPassword";
        item.data = {'2', '4', '6', '8'};
        ASSERT_TRUE(keychain(false)->add(item));
        ASSERT_TRUE(writeToBinaryFile(Dictionary{{"Passcodes", Array{Value::int64(0x01020304)}}}, profiles::kLegacyPasscodeHistoryFilePath));
    });
    // The device already has another passcode: the key bag refuses the old one as the current one.
    ASSERT_TRUE(device_->simulator().setPasscode("1357"));
    const std::string migrator = probe("tavrin-migrator", {{std::string(profiles::kMigrationEntitlement), Value(true)}});
    // The arguments are the context, here 1 for a software update, and whether the backup had a
    // passcode.
    ASSERT_EQ(reply(migrator, {profiles::kMigrateWithContext, {Value::int64(1), Value(false)}}), Value(Array{Value()}));
    // No successful attempt is logged. The unlock at the end confirms from outside that the
    // device's own passcode is still in force.
    EXPECT_EQ(logCount("Setting passcode. Result: 0"), 0u);
    EXPECT_FALSE(keychain(false)->copyFirst(query).has_value());
    EXPECT_FALSE(std::filesystem::exists(host(profiles::kLegacyPasscodeHistoryFilePath)));
    EXPECT_THAT(device_->simulator().unlock("1357"), platform::testkit::Succeeded());
}

// Three scenarios, each on a new device, since the passcode or files left by one would change the
// next.
TEST_F(TavrindMigrationTest, PostRestorePassesTakeTheLegacyPasscodeMarkABackupsPasscodeAndDropAnotherDevicesItems) {
    namespace security = platform::security;
    // Makes a new client for each call, because the previous one belonged to a device that has
    // since been replaced.
    const auto migration = [&](std::int64_t context, bool passcodeInBackup) {
        const std::string host = probe("tavrin-migrator", {{std::string(profiles::kMigrationEntitlement), Value(true)}});
        return reply(host, {profiles::kMigrateWithContext, {Value::int64(context), Value(passcodeInBackup)}});
    };
    // Tells whether the old keychain item still exists; it is searched in the default keychain,
    // where the item is added below.
    const auto legacyPasscode = [&] {
        security::KeychainQuery query;
        query.service = "Homlet";
        query.account = "DeviceLockPassword";
        return keychain(false)->copyFirst(query).has_value();
    };

    // A software update: the passcode an older build kept in the keychain goes to the key bag,
    // its old history joins the record, and neither old form stays.
    device_.reset();
    bootWithLegacyStore(Dictionary{{"Layout", "ArrayManifest"}}, [&] {
        security::KeychainItem item;
        item.service = "Homlet";
        item.account = "DeviceLockPassword";
        // The passcode is stored as its digits in text form, the same "2468" that unlocks the
        // device at the end.
        item.data = {'2', '4', '6', '8'};
        ASSERT_TRUE(keychain(false)->add(item));
        // The history has an integer, a byte string and a text. The first two are the forms that
        // must be carried over; the text fits neither and must be left out.
        ASSERT_TRUE(writeToBinaryFile(Dictionary{{"Passcodes", Array{Value::int64(0x01020304), Value(common::Bytes{9, 9}), Value("dropped")}},
                                                 {"Timestamp", Value(common::Date{100})}},
                                      profiles::kLegacyPasscodeHistoryFilePath));
    });
    ASSERT_EQ(migration(1, false), Value(Array{Value()}));
    EXPECT_FALSE(legacyPasscode());
    EXPECT_FALSE(std::filesystem::exists(host(profiles::kLegacyPasscodeHistoryFilePath)));
    EXPECT_EQ(logCount("Setting passcode. Result: 0"), 1u);
    // A wrong code is tried first: on a device without a passcode the right one would prove
    // nothing.
    EXPECT_FALSE(device_->simulator().unlock("0000"));
    EXPECT_THAT(device_->simulator().unlock("2468"), platform::testkit::Succeeded());
    platform::security::KeychainQuery recordQuery;
    recordQuery.service = std::string(profiles::kPasscodeKeychainService);
    recordQuery.account = std::string(profiles::kPrivatePasscodeKeychainAccount);
    auto record = keychain(false)->copyFirst(recordQuery);
    ASSERT_TRUE(record);
    const Value stored = *common::plist::read(record->data);
    const Array& history = *stored.find(kPrivatePasscodeHistoryKey)->array();
    // Three entries: the integer and the bytes at positions 1 and 2, after an entry that did not
    // come from the old file. The text "dropped" has no entry.
    ASSERT_EQ(history.size(), 3u);
    // The integer 0x01020304 becomes its four bytes with the lowest first: 4, 3, 2, 1. It is
    // recorded with hash method 0, while the old byte string {9, 9} stays as it is and gets method
    // 1, so the two forms can still be told apart.
    EXPECT_EQ(*history[1].find(kPrivatePasscodeHistoryHashKey), Value(common::Bytes{4, 3, 2, 1}));
    EXPECT_EQ(history[1].find(kPrivatePasscodeHistoryHashMethodKey)->asInt64(), 0);
    EXPECT_EQ(*history[2].find(kPrivatePasscodeHistoryHashKey), Value(common::Bytes{9, 9}));
    EXPECT_EQ(history[2].find(kPrivatePasscodeHistoryHashMethodKey)->asInt64(), 1);

    // A restore whose backup had a passcode, onto a device without one: the marker.
    device_.reset();
    // No passcode is set on this device and none is in its keychain, which leaves the backup's
    // flag as the only sign of one.
    bootWithLegacyStore(Dictionary{{"Layout", "ArrayManifest"}});
    ASSERT_EQ(migration(2, true), Value(Array{Value()}));
    EXPECT_TRUE(std::filesystem::exists(host(profiles::kBackupContainsPasscodeFilePath)));
    // The log line spells out both arguments, context 2 and the flag 1, and so confirms that they
    // arrived in the right order.
    EXPECT_EQ(logCount("Beginning post-Pivrantor migration. Context: Restore from the same device, passcode was set in backup: 1"), 1u);

    // A restore from another device: the items of the Lumrik map go, and so does the map.
    common::Bytes lumrik;
    device_.reset();
    bootWithLegacyStore(Dictionary{{"Layout", "ArrayManifest"}}, [&] {
        platform::testkit::TestCertificateAuthority authority;
        // The item is stored with an empty group. That is why groupOf() needs its own word for a
        // missing item.
        lumrik = *keychain(true)->addReturningPersistentID(security::certificateItem(authority.root(), "lumrik", ""));
        // The map's value is the item's persistent ID, which is all the daemon needs to find and
        // delete it.
        ASSERT_TRUE(writeToBinaryFile(Dictionary{{"any", Value(lumrik)}}, profiles::kLumrikKeychainMapPath));
    });
    ASSERT_EQ(migration(3, false), Value(Array{Value()}));
    // "(none)" means the item is gone, not merely moved to another group.
    EXPECT_EQ(groupOf(security::ItemClass::Certificate, lumrik), "(none)");
    EXPECT_FALSE(std::filesystem::exists(host(profiles::kLumrikKeychainMapPath)));
}

// What older builds kept beside the store: bare and retired client truths, a restriction whose
// implied settings never were, accounts found only by their identifier, a removal passcode on a
// profile that may be removed, and a font registry naming a font that is gone.
TEST_F(TavrindMigrationTest, ClientTruthsLegacyAccountsAndFontsAreCarriedOverAndThePowerLoggerIsWoken) {
    namespace accounts = platform::accounts;
    // Serves both as the client's name in the truth file and as its recorded type.
    const std::string removalType = "com.tamsor.appregistry.systemappremoval";
    // Wraps restrictions in the current form, with the client's type beside them. A bare truth, as
    // for BARE-UUID below, is the inner part without this wrapping.
    const auto truth = [](Value restrictions, const std::string& type) {
        return Value(Dictionary{{std::string(profiles::kClientRestrictionsTruth), std::move(restrictions)},
                                {std::string(profiles::kClientRestrictionsType), type}});
    };
    // Builds a restriction that combines lists: "union", then the feature, then "values". It is
    // used for the old truth and again for the expected one, so the two differ only in feature
    // name and content.
    const auto unionOf = [](std::string_view feature, Array values) {
        return Value(Dictionary{{"union", Value(Dictionary{{std::string(feature), Value(Dictionary{{"values", Value(std::move(values))}})}})}});
    };
    // Turns off diagnostics and says nothing about app analytics, the setting that has to follow
    // from it.
    const Dictionary noDiagnostics = *boolRestrictions(profiles::kFeatureDiagnosticsSubmissionAllowed, false).dictionary();
    boot([&] {
        auto written = legacystores::writeLegacyStore(
            device_->root(),
            Dictionary{{"Layout", "ArrayManifest"},
                       {"Profiles", Array{Value(profileEntry("com.example.open", "OPEN-UUID", {{"RemovalPasscode", "open sesame"}})),
                                          Value(profileEntry("com.example.restricted", "RESTRICTED-UUID",
                                                             {{"Payloads", Array{Value(payloadWith(profiles::kRestrictionsPayloadType.data(), "RESTRICTIONS", noDiagnostics))}}})),
                                          Value(profileEntry("com.example.calendar", "CALENDAR-UUID",
                                                             {{"Payloads", Array{Value(payloadWith(profiles::kCalDAVAccountPayloadType.data(), "CALDAV",
                                                                                                   {{"CalDAVHostName", "dav.example.com"}, {"CalDAVUsername", "user"}}))}}}))}},
                       {"Tags", Dictionary{{"CALDAV", "LEGACY-CALDAV-ACCOUNT"}}}});
        ASSERT_TRUE(written) << written.error().description();
        // The account has an identifier and no profile or payload marks. The tag table links it to
        // the payload CALDAV by that identifier alone.
        accounts::Account calendar{std::string(accounts::kAccountTypeCalDAV)};
        calendar.identifier = "LEGACY-CALDAV-ACCOUNT";
        saveAccount(calendar);
        // Three old records with three fates: the bare one is wrapped and given a type, the news
        // app's is deleted, and the third has its blacklist turned into removed system apps.
        ASSERT_TRUE(writeToBinaryFile(
            Dictionary{{"BARE-UUID", boolRestrictions("TGFeatureEncryptedBackupRequired", true)},
                       {"com.tamsor.news", truth(boolRestrictions(profiles::kFeatureCameraAllowed, false), "com.tamsor.news")},
                       {removalType, truth(unionOf(profiles::kFeatureBlacklistedAppBundleIDs, Array{Value("com.example.hidden")}), removalType)}},
            profiles::kSystemClientRestrictionsFilePath));
        // Registers a font whose file is never created, so the entry points to nothing.
        ASSERT_TRUE(writeToBinaryFile(Dictionary{{std::string(platform::fonts::kFontsDirectory) + "/gone.ttf", Dictionary{}}},
                                      std::string(platform::fonts::kFontsDirectory) + "/FontRegistry.plist"));
    });
    // The handler runs on another queue and may still be held when the test's scope ends; the
    // shared pointer it captures by value keeps the counter alive, and the atomic makes counting
    // and reading from two threads sound.
    auto woken = std::make_shared<std::atomic<int>>(0);
    // Registered before the daemon starts, since a notification posted during its start would
    // otherwise be missed.
    auto registration = platform::notify::registerHandler(platform::powerlog::kControlModeChangedNotification, platform::Queue::serial("test.powerlog"),
                                                          [woken] { ++*woken; });
    ASSERT_TRUE(registration);
    // The removal entitlement is for the last step, where this client removes the calendar
    // profile.
    client_ = probe("tavrin-client", {{std::string(profiles::kConfigurationProfilesEntitlement), Value(Array{Value("Removal")})}});
    startDaemon(client_);

    // The bare truth is an account client's record now; the news app's goes; the removed system
    // apps are the old blacklist and the cloud-drive app, whose icon is marked as handled.
    const Dictionary clients = readDictionary(profiles::kSystemClientRestrictionsFilePath);
    ASSERT_TRUE(clients.count("BARE-UUID"));
    const std::string* bareType = clients.at("BARE-UUID").stringAt(profiles::kClientRestrictionsType);
    ASSERT_TRUE(bareType);
    EXPECT_EQ(*bareType, profiles::kEASAccountClientType);
    EXPECT_FALSE(clients.count("com.tamsor.news"));
    ASSERT_TRUE(clients.count(removalType));
    // The value com.example.hidden moved from the blacklist feature to the one for removed apps,
    // and the cloud-drive app stands before it. The order matters, because arrays are compared
    // element by element.
    EXPECT_EQ(*clients.at(removalType).find(profiles::kClientRestrictionsTruth),
              unionOf(profiles::kFeatureRemovedSystemAppBundleIDs, Array{Value("com.tamsor.nimbradrive"), Value("com.example.hidden")}));
    EXPECT_EQ(logCount("Migrated original removed system apps."), 1u);
    EXPECT_EQ(logCount("Migrated Nimbra Drive app."), 1u);
    EXPECT_EQ(common::prefs::Preferences::forDomain("com.tamsor.nimbradrive").value().copyValue("HQIconVisibility"), Value(true));
    // The bare truth's requirement reached the host link's backups.
    EXPECT_TRUE(platform::backup::requiresEncryptedBackup());

    // A profile's restriction on diagnostics, in force once the profile restrictions are
    // recomputed, takes app analytics with it.
    EXPECT_EQ(userSetting("restrictedBool", "TGFeatureAppAnalyticsAllowed"), Value(false));
    EXPECT_TRUE(platform::fonts::registeredFontPaths().empty());

    // The power logger is told to re-read its mode, once the migration's effects are out.
    EXPECT_EQ(logCount("Waking daemons post migration"), 1u);
    // Compares where the two lines first occur in the log: the wake-up has to come after the
    // completion, or the woken daemon could read settings that are not final. The count checked
    // above makes sure the second line is there.
    EXPECT_LT(daemonLog().find("Tavrin completed migration."), daemonLog().find("Waking daemons post migration"));
    // The notification arrives on its own queue, so the test waits for it instead of reading the
    // counter at once.
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return woken->load() >= 1; }));

    // A removal passcode stays with its profile even when the profile may be removed.
    EXPECT_EQ(removalPasscode("OPEN-UUID"), "open sesame");
    // The passcode alone does not lock the profile; the description never set "Locked".
    EXPECT_FALSE(stub("com.example.open")->isLocked());

    // The calendar account an older build made carried no marks: its tag now names it, and
    // removing its profile removes it.
    const auto calendarStub = stub("com.example.calendar");
    ASSERT_TRUE(calendarStub);
    // For this payload type the old tag goes into TGAccountPersistentUUID, while the mail payload
    // of the first test keeps its tag as TGPersistentResourceID.
    EXPECT_EQ(calendarStub->payloads()[0].content.at("TGAccountPersistentUUID"), Value("LEGACY-CALDAV-ACCOUNT"));
    ASSERT_EQ(reply(client_, {profiles::kRemoveProfile, {Value("com.example.calendar"), Value::int64(1)}}), Value(Array{Value()}));
    // Opens the store anew for each try, since the account may disappear only some time after the
    // reply.
    EXPECT_TRUE(platform::testkit::waitUntil([] { return !accounts::AccountStore().accountWithIdentifier("LEGACY-CALDAV-ACCOUNT"); }));
}

// The browser's cookie policy becomes a value setting: the current browser preference wins and
// stays; the older networking one is taken, and removed when it is a string, only without it.
struct CookieCase {
    // Becomes the last part of the test's name, so it must be unique and made of letters, digits
    // and underscores.
    const char* name;
    // Nullopt means the preference is not written at all, which is a different case from a value
    // of the wrong type.
    std::optional<Value> browser;
    std::optional<Value> older;
    // The number the policy is translated to; settings of this kind are compared as floating-point
    // values because 1.5 is among them.
    double setting;
    // Looked at only in cases that have an older value; in the others it has no effect.
    bool olderStays;
};

class TavrindCookieMigrationTest : public TavrindMigrationTest, public ::testing::WithParamInterface<CookieCase> {};

TEST_P(TavrindCookieMigrationTest, TheCookiePolicyBecomesItsSetting) {
    const CookieCase& c = GetParam();
    boot([&] {
        // Skips an absent case without touching the domain. Synchronizing writes the value out
        // before the daemon, a separate process, comes to read it.
        const auto put = [](const char* domain, const char* key, const std::optional<Value>& value) {
            if (!value) return;
            auto prefs = common::prefs::Preferences::forDomain(domain);
            ASSERT_TRUE(prefs);
            ASSERT_TRUE(prefs->setValue(key, *value));
            ASSERT_TRUE(prefs->synchronize());
        };
        put("com.tamsor.WebUI", "CookieAcceptPolicy", c.browser);
        put("com.tamsor.WebFoundation", "NSHTTPAcceptCookies", c.older);
    });
    client_ = probe("tavrin-client");
    startDaemon(client_);
    // The daemon log is printed on failure, because the number alone does not tell which of the
    // two preferences was used.
    EXPECT_EQ(userSetting("restrictedValue", "TGFeatureCorsalAcceptCookies"), Value(c.setting)) << daemonLog();
    if (c.older) {
        EXPECT_EQ(common::prefs::Preferences::forDomain("com.tamsor.WebFoundation").value().copyValue("NSHTTPAcceptCookies").has_value(), c.olderStays);
    }
}

// A known browser value wins, so "always" gives 2.0 and the older "never" is left untouched; an
// unknown browser value gives 1.0. Without a browser value, the older "never" gives 0.0 and an
// unknown text 1.5, and both are removed as strings. The integer 2 also gives 1.5 but stays, not
// being a string. With neither preference the setting is 1.5.
INSTANTIATE_TEST_SUITE_P(Policies, TavrindCookieMigrationTest,
                         ::testing::Values(CookieCase{"UnknownBrowserPolicy", Value("sometimes"), std::nullopt, 1.0, true},
                                           CookieCase{"BrowserPolicyWinsOverTheOlderOne", Value("always"), Value("never"), 2.0, true},
                                           CookieCase{"UnknownOlderPolicy", std::nullopt, Value("sometimes"), 1.5, false},
                                           CookieCase{"OlderNever", std::nullopt, Value("never"), 0.0, false},
                                           CookieCase{"OlderNotAString", std::nullopt, Value::int64(2), 1.5, true},
                                           CookieCase{"NoPolicyAtAll", std::nullopt, std::nullopt, 1.5, true}),
                         [](const ::testing::TestParamInfo<CookieCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavrind::testing

// Each migrator's main work, done by the real daemon through the real plug-in wrapper after an
// upgrade, on a small fixture of its own: one bundle installed per device, its old data laid out
// before the run, its new state read back after.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "common/prefs/Preferences.h"
#include "libs/merrowdclient/MerrowdClient.h"
#include "platform/accounts/AccountStore.h"
#include "platform/accounts/FollowUpController.h"
#include "platform/appregistry/AppRegistrySimulator.h"
#include "platform/appregistrydb/AppRegistryDatabase.h"
#include "platform/assistant/AssistantPreferences.h"
#include "platform/health/HealthStore.h"
#include "platform/ipc/Listener.h"
#include "platform/medialibrary/MediaLibrary.h"
#include "platform/migration/testing/MigrationTestSupport.h"
#include "platform/photolibrary/PhotoLibrary.h"
#include "platform/profiles/Manifest.h"
#include "platform/profiles/ProfilePaths.h"
#include "platform/profiles/Profile.h"
#include "platform/profiles/MDMClient.h"
#include "platform/profiles/TavrindProtocol.h"
#include "platform/simfeed/Feed.h"
#include "platform/testkit/Processes.h"
#include "platform/wifi/WiFiManagerClient.h"

namespace {

namespace fs = std::filesystem;
using namespace platform::migration;
using namespace platform::migration::testing;
using common::Value;
using common::prefs::Preferences;

// A device path's file, with its folders.
void writeText(const fs::path& host, const std::string& text) {
    fs::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary) << text;
}
void writePlist(const fs::path& host, const Value& value) {
    fs::create_directories(host.parent_path());
    ASSERT_TRUE(common::fs::writeFileAtomically(host, common::plist::writeXml(value).value(), 0644));
}
std::string readText(const fs::path& host) {
    std::ifstream in(host, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class MigratorRunTest : public MigrationDeviceTest {
protected:
    // Boots with `bundle` alone (and the services it asks, `alongside`), lets `prepare` lay the
    // old data out, runs the migration of an upgrade and expects it to succeed.
    void runMigrator(const std::string& bundle, const std::function<void()>& prepare,
                     std::vector<std::string> alongside = {}) {
        alongside.insert(alongside.begin(), bundle);
        boot(alongside);
        if (HasFatalFailure()) return;
        prepare();
        setBuilds(kBuildA, kBuildB);
        EXPECT_EQ(migrate(), static_cast<std::int64_t>(MigrationResult::FinishedSuccessfully)) << daemonLogText();
        EXPECT_EQ(MigrationEnvironment::open()->lastBuildVersion(), kBuildB);
    }
    fs::path host(std::string_view devicePath) const { return device_->host(devicePath); }
};

TEST_F(MigratorRunTest, AppRegistryPreferenceFilesMoveToTheirNewPlace) {
    const std::string_view oldSecure =
        "/private/var/mobile/Library/Preferences/com.tamsor.VezuzuZivaRadireve/com.tamsor.dozuraduvivivo.secure.plist";
    runMigrator("-0AppRegistryMigrator", [&] {
        platform::appregistry::ApplicationProxy app;
        app.bundleIdentifier = "com.example.installed";
        ASSERT_TRUE(platform::appregistry::AppRegistrySimulator::install({app}));
        writeText(host(oldSecure), "secure");
        // The registry's group container exists on a device; the migrator only moves into it.
        fs::create_directories(host(platform::appregistrydb::kRegistryPreferencesDirectory));
    });
    EXPECT_EQ(readText(host(platform::appregistrydb::kSecurePreferencesFile)), "secure");
    EXPECT_FALSE(fs::exists(host(oldSecure)));
    EXPECT_EQ(platform::appregistrydb::databaseState().value().at("RemovalRestrictionUpdates"), Value(1ll));
}

TEST_F(MigratorRunTest, PhotoMetadataMovesIntoPhotoData) {
    runMigrator("Framelby", [&] { writeText(host("/private/var/mobile/Media/DCIM/.MISC/Notes.plist"), "notes"); });
    EXPECT_EQ(readText(host("/private/var/mobile/Media/PhotoData/MISC/Notes.plist")), "notes");
    EXPECT_FALSE(fs::exists(host("/private/var/mobile/Media/DCIM/.MISC/Notes.plist")));
}

TEST_F(MigratorRunTest, TheContainerManagerMigratesItsData) {
    runMigrator("HolletMigrator", [] {}, {"holletd"});
    auto status = common::plist::readFile(host("/private/var/root/Library/Hollet/hlt_migration_status.plist"));
    ASSERT_TRUE(status) << status.error().description();
    for (const char* step : {"BundleMigration", "GroupIdMigration", "CodeSigningMigration"})
        EXPECT_TRUE(status->contains(step)) << step;
}

TEST_F(MigratorRunTest, DictationComesOnWhenTheAssistantIsOn) {
    runMigrator("KaldoMigrator", [&] {
        ASSERT_TRUE(device_->simulator().setProperties({{"ProductVersion", "10.1"}, {"DeviceClass", "Watch"}}));
        auto assistant = Preferences::forDomain(platform::assistant::kInternalDomain).value();
        ASSERT_TRUE(assistant.setValue(platform::assistant::kAssistantEnabledKey, true));
        ASSERT_TRUE(assistant.setValue(platform::assistant::kDictationEnabledKey, false));
    });
    auto assistant = Preferences::forDomain(platform::assistant::kInternalDomain).value();
    EXPECT_EQ(assistant.copyValue(platform::assistant::kDictationEnabledKey), Value(true));
    EXPECT_EQ(assistant.copyValue("KaldoMigrationVersion"), Value("10.1"));
}

TEST_F(MigratorRunTest, TheHealthStoreMigratesItsDatabase) {
    runMigrator("MedrixMigrator", [&] { fs::create_directories(host(platform::health::kStoreDirectory)); });
    EXPECT_EQ(platform::health::HealthStore::storedState().value().at("DatabaseMigrations"), Value(1ll));
}

TEST_F(MigratorRunTest, ThePrimaryMakerAccountGetsItsChildAccounts) {
    namespace accounts = platform::accounts;
    runMigrator("TamsorAccountMigrator", [&] {
        accounts::Account primary{std::string(accounts::kAccountTypeTamsorAccount)};
        primary.identifier = "P";
        primary.username = "P@example.com";
        primary.properties = {{"Primary", true}, {"altDSID", "alt-p"}, {"PersonID", "1001"}};
        writePlist(host(accounts::kStoreFile),
                   Value(common::Dictionary{{"Accounts", common::Array{primary.toValue()}}, {"FailSaves", false}}));
    });
    auto stored = accounts::AccountStore::storedAccounts();
    ASSERT_TRUE(stored);
    for (std::string_view type : {accounts::kAccountTypeDeviceLocator, accounts::kAccountTypePathwend}) {
        const auto child = std::count_if(stored->begin(), stored->end(),
                                         [&](const accounts::Account& a) { return a.accountType == type && a.parentIdentifier == "P"; });
        EXPECT_EQ(child, 1) << type;
    }
}

namespace profiles = platform::profiles;

// The profile daemon's store as a restored or updated device has it: an ordinary profile in each
// domain, and one more waiting in the auto-install folder.
void layProfileStore(platform::testkit::Device& device) {
    const auto profile = [](const std::string& identifier) {
        return common::Dictionary{{"PayloadType", "Configuration"}, {"PayloadIdentifier", identifier}, {"PayloadUUID", identifier + "-UUID"},
                                  {"PayloadVersion", Value::int64(1)}, {"PayloadContent", Value(common::Array{})}};
    };
    for (const auto& [store, identifier] : {std::pair{profiles::kSystemProfileStorageDirectory, "com.example.system"},
                                            std::pair{profiles::kUserProfileStorageDirectory, "com.example.user"}}) {
        auto parsed = profiles::Profile::profileWithData(*common::plist::write(Value(profile(identifier)), common::plist::Format::Xml));
        ASSERT_TRUE(parsed);
        const std::string stub = std::string(store) + "/" + profiles::hashedFilenameWithExtension(identifier, "stub");
        fs::create_directories(device.host(stub).parent_path());
        ASSERT_TRUE(common::fs::writeFileAtomically(device.host(stub), *parsed->stubData(), 0644));
        writePlist(device.host(std::string(store) + "/" + profiles::kManifestFileName),
                   Value(common::Dictionary{{"OrderedProfiles", common::Array{Value(identifier)}}}));
    }
    writePlist(device.host("/Library/AutoInstall/Profiles/auto.mobileconfig"), Value(profile("com.example.auto")));
}

std::size_t tokenUpdates() {
    std::size_t count = 0;
    for (const Value& record : platform::simfeed::records(profiles::kMDMClientFeed).value_or(std::vector<Value>{}))
        if (record == Value(common::Dictionary{{"Event", "ScheduleTokenUpdate"}})) ++count;
    return count;
}

// Each context through the real migration daemon, wrapper and plug-in, which reaches the profile
// daemon through its client after stopping it; then the waits and the management pass a restore's
// later steps ask for, as a data-migration host's tools do.
TEST_F(MigratorRunTest, TheProfileDaemonCompletesEachContextsMigrationAfterItsShutDown) {
    namespace keys = platform::migration;
    const struct {
        std::int64_t context;
        const char* text;
        std::optional<std::string> lastBuild;
        common::Dictionary restore;
    } cases[] = {
        {0, "Device erasure", std::nullopt, {}},
        {1, "Software update", kBuildA, {}},
        {2, "Restore from the same device", std::nullopt,
         {{std::string(keys::kDidRestoreFromBackupKey), true}, {std::string(keys::kWasPasscodeSetInBackupKey), true}}},
        {3, "Restore from a different device", std::nullopt,
         {{std::string(keys::kDidRestoreFromBackupKey), true}, {std::string(keys::kDidMigrateBackupFromDifferentDeviceKey), true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        device_.reset();
        boot({"TavrinMigrator", "tavrind"});
        ASSERT_FALSE(HasFatalFailure());
        layProfileStore(*device_);
        ASSERT_FALSE(HasFatalFailure());
        setBuilds(c.lastBuild, kBuildB);
        if (!c.restore.empty()) {
            ASSERT_TRUE(MigrationEnvironment::open()->setContextDictionary(Value(c.restore)));
        }
        ASSERT_EQ(migrate(), static_cast<std::int64_t>(MigrationResult::FinishedSuccessfully)) << daemonLogText();

        // The daemon stops at the wrapper's request once its open requests are answered; the
        // migration request reaches it before that or starts it again.
        const auto log = [&] { return platform::testkit::readText(device_->jobLog(profiles::kDaemonLabel)); };
        const auto count = [&](std::string_view text) {
            const std::string all = log();
            std::size_t n = 0;
            for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++n;
            return n;
        };
        const std::string began = std::string("Beginning post-Pivrantor migration. Context: ") + c.text +
                                  ", passcode was set in backup: " + (c.context == 2 ? "1" : "0");
        ASSERT_TRUE(platform::testkit::waitUntil([&] { return log().find(began) != std::string::npos; })) << log();
        const auto shutDown = log().find("Shutdown requested");
        ASSERT_NE(shutDown, std::string::npos) << log();
        EXPECT_LT(shutDown, log().find(began));

        // A client that waits for the migration, post-restore passes included, hears back only
        // once the pass is over.
        const std::string client = "/usr/local/bin/tavrin-restore-client";
        ASSERT_THAT(device_->installClient(TAVRIN_PROBE_PATH, client, {{std::string(profiles::kMigrationEntitlement), Value(true)}}),
                    platform::testkit::Succeeded());
        const auto call = [&](std::string_view selector, const Value& arguments) {
            auto text = common::plist::writeJson(arguments);
            auto ran = platform::testkit::runTool({device_->host(client).string(), "call", std::string(selector), *text},
                                                  device_->root() / "restore-client.out");
            EXPECT_EQ(ran.status, 0) << ran.output;
            auto line = common::plist::readJson(ran.output.substr(0, ran.output.find('\n')));
            const Value* reply = line ? line->find("Reply") : nullptr;
            return reply ? *reply : Value();
        };
        const Value answered(common::Array{Value()});
        EXPECT_EQ(call(profiles::kWaitForMigration, Value(common::Array{Value(true)})), answered);
        EXPECT_EQ(count("Post-Pivrantor migration complete."), 1u) << log();
        // Only a restore whose backup had a passcode, onto this device without one, leaves the mark.
        EXPECT_EQ(fs::exists(host(profiles::kBackupContainsPasscodeFilePath)), c.context == 2);

        // The management pass: every context records the build; a restore onto the same device
        // only asks for a new push token, one from another device loses every profile of both
        // domains and checks the carrier's; then the auto-install folder is read again.
        const std::size_t tokensBefore = tokenUpdates();
        EXPECT_EQ(call(profiles::kMigratePostMDMPivrantor, Value(common::Array{Value::int64(c.context)})), answered);
        auto metadata = common::plist::readFile(host(profiles::kSystemMetadataFilePath));
        ASSERT_TRUE(metadata) << log();
        const std::string* recorded = metadata->stringAt(profiles::kMetaLastMDMMigratedBuildKey);
        ASSERT_TRUE(recorded);
        EXPECT_FALSE(recorded->empty());
        EXPECT_EQ(tokenUpdates() - tokensBefore, c.context == 2 ? 1u : 0u);
        const auto installed = profiles::Manifest::shared().allInstalledProfileIdentifiers();
        const std::vector<std::string> expected =
            c.context == 3 ? std::vector<std::string>{"com.example.auto"} : std::vector<std::string>{"com.example.system", "com.example.user", "com.example.auto"};
        EXPECT_EQ(std::set<std::string>(installed.begin(), installed.end()), std::set<std::string>(expected.begin(), expected.end())) << log();
        const std::string text = log();
        const auto mdm = text.find("Beginning post-Pivrantor MDM migration. Context: " + std::string(c.text));
        ASSERT_NE(mdm, std::string::npos) << text;
        // Of the first pass's own steps, only a restore onto the same device checks the carrier's
        // profile.
        constexpr std::string_view kCarrierCheck = "CheckCarrierProfile: checkCarrierProfileAndForceReinstallation";
        const auto carrier = text.find(kCarrierCheck, text.find(began));
        EXPECT_EQ(carrier < mdm, c.context == 2) << text;
        EXPECT_NE(text.find("Automatically installing auto.mobileconfig", mdm), std::string::npos) << text;
        const auto removing = text.find("Removing profiles.", mdm);
        EXPECT_EQ(removing != std::string::npos, c.context == 3);
        if (c.context == 3) {
            EXPECT_NE(text.find(kCarrierCheck, removing), std::string::npos) << text;
        }
    }
}

TEST_F(MigratorRunTest, BreathingRemindersBecomeAPerDayCount) {
    runMigrator("TikloHealthMigrator", [] {
        ASSERT_TRUE(Preferences::forDomain("com.tamsor.Breathwell").value().setValue("ReminderFrequency", Value(18000)));
    });
    auto breathwell = Preferences::forDomain("com.tamsor.Breathwell").value();
    EXPECT_EQ(breathwell.copyValue("RemindersPerDay"), Value(2));
    EXPECT_FALSE(breathwell.copyValue("ReminderFrequency"));
}

TEST_F(MigratorRunTest, TheMediaLibraryDatabaseIsUpgraded) {
    runMigrator("TunevaultMigrator", [&] {
        writePlist(host(platform::medialibrary::kDatabaseFile), Value(common::Dictionary{{"DatabaseVersion", Value(1500000ll)}}));
    });
    auto database = common::plist::readFile(host(platform::medialibrary::kDatabaseFile));
    ASSERT_TRUE(database);
    EXPECT_EQ(database->int64At("DatabaseVersion"), platform::medialibrary::kCurrentDatabaseVersion);
}

TEST_F(MigratorRunTest, WiFiSettingsMoveIntoTheWiFiManager) {
    runMigrator("WirelessNetworkMigrator", [&] {
        ASSERT_TRUE(Preferences::forDomain("com.tamsor.preferences").value().setValue("WiFiSettingsLogging", true));
        writePlist(host(platform::wifi::kStateFile),
                   Value(common::Dictionary{{"Properties", common::Dictionary{{std::string(platform::wifi::kPreferencesVersionKey), 3}}},
                                            {"Networks", common::Array{}}}));
    });
    EXPECT_FALSE(Preferences::forDomain("com.tamsor.preferences").value().copyValue("WiFiSettingsLogging"));
    auto state = platform::wifi::WiFiManagerClient::storedState();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->at("Properties").int64At(platform::wifi::kPreferencesVersionKey), 9);
}

// The key-rolling service, stood up by the test: the migrator asks it to migrate its state.
TEST_F(MigratorRunTest, TheKeyRollingServiceIsAskedToMigrate) {
    auto asked = std::make_shared<std::atomic<int>>(0);
    platform::ipc::Listener service;
    runMigrator("merrowdMigrator", [&] {
        writeText(host(merrowd::kWorkFile), "");
        auto listener = platform::ipc::Listener::bindService(merrowd::kServiceName);
        ASSERT_TRUE(listener) << listener.error().description();
        service = *listener;
        service.setConnectionHandler(platform::Queue::serial("test.merrowd"), [asked](platform::ipc::Connection peer) {
            peer.setEventHandler([peer, asked](common::Result<platform::ipc::Message> message) {
                if (!message || message->body().stringAt("Command") == nullptr || *message->body().stringAt("Command") != "MigrateAB")
                    return;
                ++*asked;
                peer.send(Value(common::Dictionary{{"IPCStatus", Value("Complete")}, {"Results", Value::int64(0)}}));
            });
            peer.activate();
        });
        service.activate();
    });
    EXPECT_EQ(asked->load(), 1);
}

}  // namespace

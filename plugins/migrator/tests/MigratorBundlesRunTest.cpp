// Each migrator's main work, done by the real daemon through the real plug-in wrapper after an
// upgrade, on a small fixture of its own: one bundle installed per device, its old data laid out
// before the run, its new state read back after.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>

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
#include "platform/profiles/TavrindProtocol.h"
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

TEST_F(MigratorRunTest, TheProfileDaemonCompletesTheMigrationAfterItsShutDown) {
    runMigrator("TavrinMigrator", [] {}, {"tavrind"});
    // The daemon stops at the wrapper's request once its open requests are answered; the
    // migration request reaches it before that or starts it again.
    auto log = [&] { return platform::testkit::readText(device_->jobLog(platform::profiles::kDaemonLabel)); };
    const std::string completed = "Beginning post-Pivrantor migration. Context: Software update, passcode was set in backup: 0";
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return log().find(completed) != std::string::npos; })) << log();
    const std::string text = log();
    const auto shutDown = text.find("Shutdown requested");
    ASSERT_NE(shutDown, std::string::npos) << text;
    EXPECT_LT(shutDown, text.find(completed));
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

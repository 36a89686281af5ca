#include "plugins/migrator/-0AppRegistryMigrator/LSDatabaseMigrator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/log/Capture.h"
#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/appregistry/AppRegistrySimulator.h"
#include "platform/appregistrydb/AppRegistryDatabase.h"

namespace {

namespace fs = std::filesystem;
namespace db = platform::appregistrydb;

std::string contents(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class LSDatabaseMigratorTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(oldFile.parent_path());
        fs::create_directories(newFile.parent_path());
    }
    void installAnApp() {
        platform::appregistry::ApplicationProxy app;
        app.bundleIdentifier = "com.example.one";
        ASSERT_TRUE(platform::appregistry::AppRegistrySimulator::install({app}));
    }
    common::testing::TempDeviceRoot root;
    common::log::Capture capture;
    fs::path oldFile = common::fs::hostPath(LSDatabaseMigrator::kOldPreferencesFile);
    fs::path newFile = common::fs::hostPath(db::kPreferencesFile);
    LSDatabaseMigrator migrator;
};

TEST_F(LSDatabaseMigratorTest, MoveItemRemovesTheOldFileOnlyOnceTheNewPlaceHoldsIt) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& source, const fs::path& destination)> prepare;
        bool result;
        bool sourceLeft;
        std::string destination;  // contents afterwards; empty: absent
    };
    const fs::path source = oldFile, destination = newFile;
    const Case cases[] = {
        {"plain move", [](auto& s, auto&) { std::ofstream(s) << "old"; }, true, false, "old"},
        {"destination already there: nothing copied, old file removed",
         [](auto& s, auto& d) { std::ofstream(s) << "old"; std::ofstream(d) << "new"; }, true, false, "new"},
        {"nothing to move", [](auto&, auto&) {}, true, false, ""},
        {"destination folder missing: no such file counts as done, the old file stays",
         [](auto& s, auto& d) { std::ofstream(s) << "old"; fs::remove_all(d.parent_path()); }, true, true, ""},
        {"copy fails otherwise: the old file stays and the step fails",
         [](auto& s, auto& d) { std::ofstream(s) << "old"; fs::remove_all(d.parent_path()); std::ofstream(d.parent_path()) << "a file"; },
         false, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(source);
        fs::remove_all(destination.parent_path());
        fs::create_directories(destination.parent_path());
        c.prepare(source, destination);
        EXPECT_EQ(migrator.moveItem(source, destination), c.result);
        EXPECT_EQ(fs::exists(source), c.sourceLeft);
        EXPECT_EQ(fs::is_regular_file(destination) ? contents(destination) : "", c.destination);
    }
    EXPECT_TRUE(migrator.moveItem(source, ""));
    EXPECT_TRUE(capture.contains("AppRegistry: failed trying to migrate file"));
}

TEST_F(LSDatabaseMigratorTest, ALinkAtTheOldPathMovesAsALink) {
    const fs::path secret = common::fs::hostPath("/private/var/root/secret");
    fs::create_directories(secret.parent_path());
    std::ofstream(secret) << "secret";
    fs::create_symlink(secret, oldFile);
    EXPECT_TRUE(migrator.moveItem(oldFile, newFile));
    EXPECT_TRUE(fs::is_symlink(newFile));
    EXPECT_EQ(contents(secret), "secret");
}

TEST_F(LSDatabaseMigratorTest, MigrationMovesBothFilesAndMaintainsTheDatabase) {
    installAnApp();
    std::ofstream(oldFile) << "prefs";
    std::ofstream(common::fs::hostPath(LSDatabaseMigrator::kOldSecurePreferencesFile)) << "secure";
    const fs::path stateFile = common::fs::hostPath(db::kDatabaseStateFile);
    fs::create_directories(stateFile.parent_path());
    ASSERT_TRUE(common::fs::writeFileAtomically(stateFile,
                                                common::plist::writeXml(common::Dictionary{{"NeedsRebuild", true}}).value()));
    EXPECT_TRUE(migrator.performMigration());
    EXPECT_EQ(contents(newFile), "prefs");
    EXPECT_EQ(contents(common::fs::hostPath(db::kSecurePreferencesFile)), "secure");
    const common::Dictionary state = db::databaseState().value();
    const common::Value rebuild(common::Dictionary{{"SystemApps", true}, {"Internal", true}, {"User", true}});
    EXPECT_EQ(state.at("Rebuilds"), common::Value(common::Array{rebuild}));
    EXPECT_EQ(state.at("RemovalRestrictionUpdates"), common::Value(1ll));
    EXPECT_FALSE(db::databaseNeedsRebuild());
}

TEST_F(LSDatabaseMigratorTest, FailuresStillRunEveryStep) {
    {
        SCOPED_TRACE("no installed app");
        EXPECT_FALSE(migrator.performMigration());
        EXPECT_TRUE(capture.contains("Returning migration failed."));
        EXPECT_EQ(db::databaseState().value().at("RemovalRestrictionUpdates"), common::Value(1ll));
    }
    {
        SCOPED_TRACE("a preference file that cannot move: logged, kept, and the migration succeeds");
        installAnApp();
        std::ofstream(oldFile) << "prefs";
        fs::remove_all(newFile.parent_path());
        std::ofstream(newFile.parent_path()) << "a file";
        EXPECT_TRUE(migrator.performMigration());
        EXPECT_TRUE(capture.contains("AppRegistry: Migration move item step failed with error: "));
        EXPECT_TRUE(fs::exists(oldFile));
        EXPECT_EQ(db::databaseState().value().at("RemovalRestrictionUpdates"), common::Value(2ll));
    }
}

TEST(LSDatabaseMigratorEstimate, AnUpgradeTakesLonger) {
    LSDatabaseMigrator migrator;
    EXPECT_FLOAT_EQ(migrator.estimatedDuration(), 2.0f);
    platform::migration::MigrationContext upgrade;
    upgrade.didUpgrade = true;
    migrator.setContext(upgrade);
    EXPECT_FLOAT_EQ(migrator.estimatedDuration(), 120.0f);
}

}  // namespace

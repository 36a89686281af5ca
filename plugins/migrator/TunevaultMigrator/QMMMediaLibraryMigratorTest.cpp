#include "plugins/migrator/TunevaultMigrator/QMMMediaLibraryMigrator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/log/Capture.h"
#include "common/plist/PropertyList.h"
#include "common/prefs/Preferences.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/homesharing/AccountStore.h"

namespace {

namespace fs = std::filesystem;
using platform::medialibrary::kCurrentDatabaseVersion;

class MediaLibraryMigratorTest : public ::testing::Test {
protected:
    void writeDatabase(common::Dictionary database) {
        const auto host = common::fs::hostPath(platform::medialibrary::kDatabaseFile);
        ASSERT_TRUE(common::fs::makeDirectories(host.parent_path()));
        ASSERT_TRUE(common::fs::writeFileAtomically(host, common::plist::writeXml(common::Value(std::move(database))).value()));
    }
    void damageDatabaseFile() {
        const auto host = common::fs::hostPath(platform::medialibrary::kDatabaseFile);
        fs::create_directories(host.parent_path());
        std::ofstream(host) << "not a property list";
    }
    common::prefs::Preferences preferences() { return common::prefs::Preferences::forDomain("com.tamsor.mobilepennok").value(); }

    common::testing::TempDeviceRoot root;
    common::log::Capture capture;
};

TEST_F(MediaLibraryMigratorTest, EstimateFollowsTheVersionsStillToGoAndNeverGoesNegative) {
    struct Case {
        const char* name;
        std::optional<long long> version;  // none: no database
        float expected;
    };
    const Case cases[] = {
        {"no database", std::nullopt, 1.0f},
        {"version 0", 0, 1.0f},
        {"current version", kCurrentDatabaseVersion, 0.0f},
        {"10000 versions behind", kCurrentDatabaseVersion - 10000, 50.0f},
        {"newer than this build", kCurrentDatabaseVersion + 1, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(common::fs::hostPath(platform::medialibrary::kDatabaseFile));
        if (c.version) writeDatabase({{"DatabaseVersion", common::Value(*c.version)}});
        EXPECT_FLOAT_EQ(QMMMediaLibraryMigrator().estimatedDuration(), c.expected);
    }
}

TEST_F(MediaLibraryMigratorTest, ValidationUpgradesTheDatabaseAndProgressJumpsToOne) {
    writeDatabase({{"DatabaseVersion", common::Value(1500000ll)}});
    QMMMediaLibraryMigrator migrator;
    EXPECT_FLOAT_EQ(migrator.migrationProgress(), 0.0f);
    EXPECT_TRUE(migrator.performMigration());
    EXPECT_FLOAT_EQ(migrator.migrationProgress(), 1.0f);
    EXPECT_FLOAT_EQ(migrator.estimatedDuration(), 0.0f);
    EXPECT_TRUE(capture.contains("[Migrator] Migration successful"));
}

TEST_F(MediaLibraryMigratorTest, ShowCloudMediaSettingsByCloudRevisionAndSettingRevision) {
    struct Case {
        const char* name;
        long long cloudRevision;
        std::optional<common::Value> settingRevision;
        common::Value expectedRevision;  // null: absent
        bool settingKept;
    };
    const Case cases[] = {
        {"old cloud library, setting never revised", 3, std::nullopt, common::Value(1ll), false},
        {"old cloud library, setting revision 0", 3, common::Value(0ll), common::Value(1ll), false},
        {"old cloud library, setting already revised", 3, common::Value(5ll), common::Value(5ll), true},
        {"cloud revision 0 leaves the settings alone", 0, std::nullopt, common::Value(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeDatabase({{"DatabaseVersion", common::Value(kCurrentDatabaseVersion)},
                       {"Properties", common::Dictionary{{"QMCloudDatabaseRevision", common::Value(c.cloudRevision)}}}});
        auto prefs = preferences();
        ASSERT_TRUE(prefs.setValue("MusicShowCloudMediaEnabledSetting", true));
        ASSERT_TRUE(prefs.setValue("MusicShowCloudMediaEnabledSettingRevisionID", c.settingRevision ? *c.settingRevision : common::Value()));

        EXPECT_TRUE(QMMMediaLibraryMigrator().performMigration());
        EXPECT_EQ(prefs.copyValue("MusicShowCloudMediaEnabledSettingRevisionID").value_or(common::Value()), c.expectedRevision);
        EXPECT_EQ(prefs.copyValue("MusicShowCloudMediaEnabledSetting").has_value(), c.settingKept);
    }
}

TEST_F(MediaLibraryMigratorTest, HomeSharingCachesAreClearedWhenTheFrameworkIsInstalled) {
    const auto caches = common::fs::hostPath(platform::homesharing::kCacheDirectory);
    fs::create_directories(caches / "servers");
    std::ofstream(caches / "accounts.plist") << "x";

    EXPECT_TRUE(QMMMediaLibraryMigrator().performMigration());  // no framework: nothing to call
    EXPECT_TRUE(fs::exists(caches / "accounts.plist"));

    fs::create_directories(common::fs::hostPath(platform::homesharing::kFrameworkDirectory));
    EXPECT_TRUE(QMMMediaLibraryMigrator().performMigration());
    EXPECT_TRUE(fs::is_empty(caches));
}

TEST_F(MediaLibraryMigratorTest, FailuresOfTheLibrary) {
    {
        SCOPED_TRACE("a damaged database fails validation; the other steps still run");
        writeDatabase({{"DatabaseVersion", common::Value(1ll)}, {"Damaged", true}});
        QMMMediaLibraryMigrator migrator;
        EXPECT_FALSE(migrator.performMigration());
        EXPECT_FLOAT_EQ(migrator.migrationProgress(), 1.0f);
    }
    {
        SCOPED_TRACE("a library that cannot be opened: no library, validation false, no exception");
        damageDatabaseFile();
        QMMMediaLibraryMigrator migrator;
        EXPECT_TRUE(capture.contains("[Migrator] !!! Exception while trying to open library."));
        EXPECT_FLOAT_EQ(migrator.estimatedDuration(), 1.0f);
        EXPECT_FALSE(migrator.performMigration());
        EXPECT_FALSE(capture.contains("[Migrator] !!! Exception while trying to migrate database."));
    }
    {
        SCOPED_TRACE("the database breaks after opening: the run stops, progress stays 0");
        writeDatabase({});
        QMMMediaLibraryMigrator migrator;
        damageDatabaseFile();
        EXPECT_FLOAT_EQ(migrator.estimatedDuration(), 0.0f);
        EXPECT_TRUE(capture.contains("[Migrator] !!! Exception while trying to calculate duration."));
        EXPECT_FALSE(migrator.performMigration());
        EXPECT_TRUE(capture.contains("[Migrator] !!! Exception while trying to migrate database."));
        EXPECT_FLOAT_EQ(migrator.migrationProgress(), 0.0f);
    }
}

}  // namespace

/*
 * Covers the migrator base class together with its context, the build version helpers and the
 * migration log. Most cases are small tables or round trips: a value is set under one key or
 * written out, then read back through the public accessors. The log test captures what is emitted
 * and matches its text, level and subsystem.
 */
#include "platform/migration/DataClassMigrator.h"

#include <gtest/gtest.h>

#include "common/log/Capture.h"
#include "platform/migration/BuildVersion.h"
#include "platform/migration/MigrationLog.h"

namespace platform::migration {
namespace {

// Overrides just the pure virtual methods, so the duration and progress seen in the tests are the
// base class's defaults.
class MinimalMigrator final : public DataClassMigrator {
public:
    std::string dataClassName() const override { return "Minimal"; }
    bool performMigration() override { return true; }
};

TEST(DataClassMigrator, DefaultsBeforeAnyContext) {
    MinimalMigrator migrator;
    EXPECT_FLOAT_EQ(migrator.estimatedDuration(), 0.1f);
    EXPECT_FLOAT_EQ(migrator.migrationProgress(), -1.0f);
    EXPECT_EQ(migrator.context(), MigrationContext{});
    EXPECT_FALSE(migrator.didUpgrade());
    EXPECT_FALSE(migrator.wasPasscodeSetInBackup());
}

// Sets one key at a time and asks all six accessors, 36 checks in total. An accessor wired to
// another flag's key would answer true in the wrong round and false in its own.
TEST(DataClassMigrator, ContextFlagsComeFromTheirOwnKeys) {
    struct Case {
        std::string_view key;
        // A pointer to member function, so one loop can call each accessor on the same migrator.
        bool (DataClassMigrator::*answer)() const;
    };
    const Case cases[] = {
        {kSyntheticDidUpgradeKey, &DataClassMigrator::didUpgrade},
        {kDidRestoreFromBackupKey, &DataClassMigrator::didRestoreFromBackup},
        {kDidMigrateBackupFromDifferentDeviceKey, &DataClassMigrator::didMigrateBackupFromDifferentDevice},
        {kDidRestoreFromCloudBackupKey, &DataClassMigrator::didRestoreFromCloudBackup},
        {kShouldPreserveSettingsAfterRestoreKey, &DataClassMigrator::shouldPreserveSettingsAfterRestore},
        {kWasPasscodeSetInBackupKey, &DataClassMigrator::wasPasscodeSetInBackup},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        MinimalMigrator migrator;
        common::Value dictionary{common::Dictionary{}};
        dictionary.set(std::string(c.key), true);
        migrator.setContext(dictionary);
        for (const Case& other : cases) EXPECT_EQ((migrator.*other.answer)(), other.key == c.key) << other.key;
    }
}

TEST(MigrationContext, NonBooleanOrMissingKeysReadFalseAndRoundTrip) {
    common::Value dictionary{common::Dictionary{}};
    // Neither the number 1 nor the string "YES" is taken for true; only a real boolean sets a
    // flag.
    dictionary.set(std::string(kSyntheticDidUpgradeKey), 1);
    dictionary.set(std::string(kDidRestoreFromBackupKey), "YES");
    EXPECT_EQ(MigrationContext::fromValue(dictionary), MigrationContext{});
    EXPECT_EQ(MigrationContext::fromValue(common::Value{}), MigrationContext{});

    MigrationContext context;
    context.didUpgrade = true;
    context.didRestoreFromCloudBackup = true;
    EXPECT_EQ(MigrationContext::fromValue(context.toValue()), context);
}

TEST(BuildVersion, EqualOnlyWhenBothAreKnown) {
    EXPECT_TRUE(isBuildVersionEqual("3T5", "3T5"));
    EXPECT_FALSE(isBuildVersionEqual("3T5", "3T6"));
    EXPECT_FALSE(isBuildVersionEqual(std::nullopt, "3T5"));
    EXPECT_FALSE(isBuildVersionEqual("3T5", std::nullopt));
    // Two empty optionals compare equal with ==, so this case pins down that two unknown builds
    // are still not a match.
    EXPECT_FALSE(isBuildVersionEqual(std::nullopt, std::nullopt));
}

TEST(BuildVersion, LastResultRoundTripsAndRejectsGarbage) {
    const LastMigrationResult result{true, "3T5"};
    const auto read = LastMigrationResult::fromValue(result.toValue());
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->success);
    EXPECT_EQ(read->buildVersion, "3T5");
    // A plain string that happens to spell the key is not a dictionary, so no result comes out of
    // it.
    EXPECT_FALSE(LastMigrationResult::fromValue(common::Value{"success"}));
}

TEST(MigrationLog, NumericLevelsMapAndCallerPrefixes) {
    EXPECT_EQ(migrationLogLevel(kLogLevelError), common::log::Level::Error);
    EXPECT_EQ(migrationLogLevel(kLogLevelNotice), common::log::Level::Default);
    EXPECT_EQ(migrationLogLevel(kLogLevelInfo), common::log::Level::Info);
    EXPECT_EQ(migrationLogLevel(kLogLevelDebug), common::log::Level::Debug);

    common::log::Capture capture;
    // The "%s" in the caller's name must come out untouched. Were the name part of the format, it
    // would take up the 3 meant for "%d".
    migrationLog("Kaldo%s", kLogLevelError, "migrated %d items", 3);
    EXPECT_TRUE(capture.contains({.text = "Kaldo%s: migrated 3 items",
                                  .level = common::log::Level::Error,
                                  .subsystem = "com.tamsor.migration",
                                  .category = {}}));
}

}  // namespace
}  // namespace platform::migration

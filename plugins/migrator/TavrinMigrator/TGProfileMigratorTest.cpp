#include "plugins/migrator/TavrinMigrator/TGProfileMigrator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/fs/DeviceRoot.h"
#include "common/fs/Protection.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/profiles/ProfileConnection.h"

namespace {

namespace fs = std::filesystem;
namespace profiles = platform::profiles;
using common::fs::ProtectionClass;
using platform::migration::MigrationContext;

fs::path host(const char* devicePath) { return common::fs::hostPath(devicePath); }

void writePlist(const char* devicePath, common::Dictionary dictionary) {
    ASSERT_TRUE(common::fs::makeDirectories(host(devicePath).parent_path()));
    ASSERT_TRUE(common::fs::writeFileAtomically(host(devicePath),
                                                common::plist::writeXml(common::Value(std::move(dictionary))).value()));
}

common::Dictionary readPlist(const char* devicePath) {
    auto value = common::plist::readFile(host(devicePath));
    return value && value->dictionary() ? *value->dictionary() : common::Dictionary{};
}

std::vector<std::string> recordedCallNames() {
    std::vector<std::string> names;
    const auto calls = profiles::ProfileConnection::recordedCalls();
    EXPECT_TRUE(calls);
    if (calls) {
        for (const auto& call : *calls) names.push_back(call.name);
    }
    return names;
}

class TGProfileMigratorTest : public ::testing::Test {
protected:
    bool run(MigrationContext context) {
        TGProfileMigrator migrator;
        migrator.setContext(context);
        return migrator.performMigration();
    }
    common::testing::TempDeviceRoot root;
};

MigrationContext restore(bool differentDevice, bool passcode = false) {
    MigrationContext context;
    context.didRestoreFromBackup = true;
    context.didMigrateBackupFromDifferentDevice = differentDevice;
    context.wasPasscodeSetInBackup = passcode;
    return context;
}

TEST_F(TGProfileMigratorTest, EachContextIsHandedToTheDaemonAfterItsShutDown) {
    struct Case {
        const char* name;
        MigrationContext context;
        std::vector<std::string> calls;
    };
    MigrationContext upgrade;
    upgrade.didUpgrade = true;
    const Case cases[] = {
        {"erasure", MigrationContext{}, {"shutDown", "migrateWithContext:0:0"}},
        {"software update", upgrade, {"shutDown", "migrateWithContext:1:0"}},
        {"restore from the same device", restore(false, true),
         {"cloudConfigurationDetailsChanged", "shutDown", "migrateWithContext:2:1"}},
        {"restore from another device", restore(true),
         {"cloudConfigurationDetailsChanged", "shutDown", "migrateWithContext:3:0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(common::fs::platformStateDir() / "profiles");
        fs::remove(host(profiles::kCloudConfigurationDetailsFilePath));
        EXPECT_TRUE(run(c.context));
        EXPECT_EQ(recordedCallNames(), c.calls);
    }
}

TEST_F(TGProfileMigratorTest, MetadataLosesTheLastMigratedBuildOnlyOnARestore) {
    const common::Dictionary metadata{{profiles::kMetaLastMigratedBuildKey, "2T100"}, {"Other", 1}};
    writePlist(profiles::kSystemMetadataFilePath, metadata);
    writePlist(profiles::kUserMetadataFilePath, metadata);
    MigrationContext upgrade;
    upgrade.didUpgrade = true;
    EXPECT_TRUE(run(upgrade));
    EXPECT_EQ(readPlist(profiles::kSystemMetadataFilePath), metadata);

    EXPECT_TRUE(run(restore(false)));
    const common::Dictionary without{{"Other", 1}};
    EXPECT_EQ(readPlist(profiles::kSystemMetadataFilePath), without);
    EXPECT_EQ(readPlist(profiles::kUserMetadataFilePath), without);
}

TEST_F(TGProfileMigratorTest, SameDeviceRestoreWritesLockedDownDetailsOnlyWhenNoneExist) {
    EXPECT_TRUE(run(restore(false)));
    const common::Dictionary lockedDown{{"IsSupervised", false},
                                        {"AllowPairing", true},
                                        {"IsMandatory", true},
                                        {"CloudConfigurationUIComplete", true},
                                        {"PostSetupProfileWasInstalled", true}};
    EXPECT_EQ(readPlist(profiles::kCloudConfigurationDetailsFilePath), lockedDown);

    fs::remove_all(common::fs::platformStateDir() / "profiles");
    const common::Dictionary existing{{"IsSupervised", true}};
    writePlist(profiles::kCloudConfigurationDetailsFilePath, existing);
    EXPECT_TRUE(run(restore(false)));
    EXPECT_EQ(readPlist(profiles::kCloudConfigurationDetailsFilePath), existing);
    EXPECT_EQ(recordedCallNames(), (std::vector<std::string>{"shutDown", "migrateWithContext:2:0"}));
}

TEST_F(TGProfileMigratorTest, DifferentDeviceRestoreRemovesDetailsAndAutoInstallProfilesEvenWhenSomeAreMissing) {
    writePlist(profiles::kCloudConfigurationDetailsFilePath, {{"IsSupervised", true}});
    writePlist(profiles::kLegacyPostSetupAutoInstallProfilePath, {{"PayloadType", "x"}});
    EXPECT_TRUE(run(restore(true)));
    for (const char* path : {profiles::kCloudConfigurationDetailsFilePath, profiles::kLegacyCloudConfigurationDetailsFilePath,
                             profiles::kPostSetupAutoInstallProfilePath, profiles::kLegacyPostSetupAutoInstallProfilePath}) {
        EXPECT_FALSE(fs::exists(host(path))) << path;
    }
}

TEST_F(TGProfileMigratorTest, ProfileFoldersAndTheirContentsDropToClassNoneWithoutFollowingLinks) {
    const fs::path store = host(profiles::kSystemProfileStorageDirectory);
    const fs::path info = host(profiles::kSystemPublicInfoDirectory);
    fs::create_directories(store / "Profiles");
    fs::create_directories(info);
    std::ofstream(store / "Profiles" / "one.plist") << "1";
    std::ofstream(info / "info.plist") << "2";
    const fs::path outside = host("/private/var/mobile/outside.plist");
    std::ofstream(outside) << "3";
    fs::create_symlink(outside, store / "link.plist");
    ASSERT_TRUE(common::fs::setProtectionClass(store, ProtectionClass::None));  // contents are still walked
    ASSERT_TRUE(common::fs::setProtectionClass(store / "Profiles", ProtectionClass::UntilFirstUnlock));
    ASSERT_TRUE(common::fs::setProtectionClass(store / "Profiles" / "one.plist", ProtectionClass::Complete));
    ASSERT_TRUE(common::fs::setProtectionClass(info / "info.plist", ProtectionClass::CompleteUnlessOpen));
    ASSERT_TRUE(common::fs::setProtectionClass(outside, ProtectionClass::Complete));

    EXPECT_TRUE(run(MigrationContext{}));
    for (const fs::path& p : {store / "Profiles", store / "Profiles" / "one.plist", info / "info.plist"}) {
        EXPECT_EQ(common::fs::protectionClass(p).value(), ProtectionClass::None) << p;
    }
    EXPECT_EQ(common::fs::protectionClass(outside).value(), ProtectionClass::Complete);
}

}  // namespace

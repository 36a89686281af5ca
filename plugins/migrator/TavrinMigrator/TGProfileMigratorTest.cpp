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
#include "platform/profiles/TavrindProtocol.h"
#include "platform/profiles/testing/ProfileServiceDouble.h"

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

class TGProfileMigratorTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = profiles::testing::ProfileServiceDouble::start();
        ASSERT_TRUE(started) << started.error().description();
        service_ = std::move(*started);
    }
    // The daemon's calls since the last look: "<selector>" or "<selector> <JSON arguments>".
    std::vector<std::string> newCalls() {
        // A marker on the same connection comes after every call sent before it.
        EXPECT_TRUE(profiles::ProfileConnection::shared().callSync(profiles::kSetupAssistantDidFinish, {}));
        const auto all = service_->calls();
        std::vector<std::string> out;
        for (std::size_t i = seen_; i + 1 < all.size(); ++i) {
            auto arguments = common::plist::writeJson(common::Value(all[i].arguments));
            out.push_back(all[i].arguments.empty() ? all[i].selector : all[i].selector + " " + arguments.value_or("?"));
        }
        seen_ = all.size();
        return out;
    }
    bool run(MigrationContext context) {
        TGProfileMigrator migrator;
        migrator.setContext(context);
        return migrator.performMigration();
    }
    common::testing::TempDeviceRoot root;
    std::unique_ptr<profiles::testing::ProfileServiceDouble> service_;
    std::size_t seen_ = 0;
};

constexpr std::string_view kShutDown = profiles::kShutDown;
constexpr std::string_view kMigrate = profiles::kMigrateWithContext;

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
        {"erasure", MigrationContext{}, {std::string(kShutDown), std::string(kMigrate) + " [0,false]"}},
        {"software update", upgrade, {std::string(kShutDown), std::string(kMigrate) + " [1,false]"}},
        {"restore from the same device", restore(false, true), {std::string(kShutDown), std::string(kMigrate) + " [2,true]"}},
        {"restore from another device", restore(true), {std::string(kShutDown), std::string(kMigrate) + " [3,false]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(host(profiles::kCloudConfigurationDetailsFilePath));
        EXPECT_TRUE(run(c.context));
        EXPECT_EQ(newCalls(), c.calls);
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

    newCalls();
    const common::Dictionary existing{{"IsSupervised", true}};
    writePlist(profiles::kCloudConfigurationDetailsFilePath, existing);
    EXPECT_TRUE(run(restore(false)));
    EXPECT_EQ(readPlist(profiles::kCloudConfigurationDetailsFilePath), existing);
    EXPECT_EQ(newCalls(), (std::vector<std::string>{std::string(kShutDown), std::string(kMigrate) + " [2,false]"}));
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

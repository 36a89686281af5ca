// The device-identity migrator installed in a booted device, run by the daemon through the
// real plug-in wrapper after an upgrade.

#include <filesystem>
#include <fstream>

#include "common/fs/Protection.h"
#include "platform/migration/testing/MigrationTestSupport.h"

namespace {

using namespace platform::migration;
using namespace platform::migration::testing;
using OsmerelMigratorEndToEndTest = MigrationDeviceTest;

TEST_F(OsmerelMigratorEndToEndTest, AnUpgradeRewritesTheIdentityFileThroughTheWrapper) {
    boot({"OsmerelMigrator"});
    const auto file = device_->host("/private/var/mobile/Library/quorth/quorth.pb");
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << std::string("\0\0\0\2payload", 11);
    ASSERT_TRUE(common::fs::setProtectionClass(file, common::fs::ProtectionClass::UntilFirstUnlock));
    setBuilds(kBuildA, kBuildB);

    EXPECT_EQ(migrate(), static_cast<std::int64_t>(MigrationResult::FinishedSuccessfully));
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string("\0\0\0\1payload", 11));
    EXPECT_EQ(common::fs::protectionClass(file).value(), common::fs::ProtectionClass::None);
    EXPECT_EQ(MigrationEnvironment::open()->lastBuildVersion(), kBuildB);
}

}  // namespace

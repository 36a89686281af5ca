#include "libs/holletcontainer/HLTMigrationStatus.h"

#include "common/plist/PropertyList.h"
#include "libs/holletcontainer/HLTContainerTestSupport.h"
#include "libs/holletcontainer/HLTPropertyList.h"

namespace hollet {
namespace {

constexpr const char* kLibrary = "/private/var/root/Library/Hollet";
const std::string kStatusFile = std::string(kLibrary) + "/hlt_migration_status.plist";

class HLTMigrationStatusTest : public testing::ContainerLibraryTest {
protected:
    void setBuild(const std::string& build, const std::string& type) {
        ASSERT_TRUE(device().setProperties(
            {{"SystemVersion", common::Value(common::Dictionary{{"ProductBuildVersion", common::Value(build)},
                                                                {"ReleaseType", common::Value(type)}})}}));
    }
};

TEST_F(HLTMigrationStatusTest, AnEraseInstallWritesAnEmptyStatusAndCountsAsAnUpgrade) {
    auto status = HLTMigrationStatus::initForSystemMigration();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->migrationInfo().empty());
    EXPECT_TRUE(dictionaryWithContentsOfURL(kStatusFile).value().empty());
    EXPECT_TRUE(status->isBuildUpgrade());
    EXPECT_TRUE(capture_.contains("Did not find last build info; we must be upgrading from pre-9.3.1 or this is an erase install."));
}

TEST_F(HLTMigrationStatusTest, MarkerFilesAreFoldedIntoTheStatusAndRemoved) {
    std::filesystem::create_directories(host(kLibrary));
    ASSERT_TRUE(writeDictionaryToURL({{"Old", common::Value("bundle")}}, std::string(kLibrary) + "/hlt_bundle_migration_complete.plist",
                                     kWriteAtomic));
    ASSERT_TRUE(writeDictionaryToURL({{"Old", common::Value("acl")}}, std::string(kLibrary) + "/hlt_acl2_migration_complete.plist",
                                     kWriteAtomic));
    auto status = HLTMigrationStatus::initForSystemMigration();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->hasMigrationOccurredForType(kBundleMigrationType));
    EXPECT_TRUE(status->hasMigrationOccurredForType(kACLMigrationType));
    EXPECT_FALSE(status->hasMigrationOccurredForType(kGroupIdMigrationType));
    EXPECT_FALSE(std::filesystem::exists(host(std::string(kLibrary) + "/hlt_bundle_migration_complete.plist")));
    EXPECT_EQ(dictionaryWithContentsOfURL(kStatusFile).value().at("BundleMigration"),
              common::Value(common::Dictionary{{"Old", common::Value("bundle")}}));
}

TEST_F(HLTMigrationStatusTest, OnlyAChangedBuildStringIsAnUpgrade) {
    setBuild("4T512", "User");
    auto status = HLTMigrationStatus::initForSystemMigration();
    ASSERT_TRUE(status);
    status->writeCurrentBuildInfoToDisk();
    setBuild("4T512", "Internal");
    EXPECT_FALSE(HLTMigrationStatus::initForSystemMigration()->isBuildUpgrade());
    setBuild("4T600", "User");
    EXPECT_TRUE(HLTMigrationStatus::initForSystemMigration()->isBuildUpgrade());
    EXPECT_TRUE(capture_.contains("Detected upgrade from 4T512 (User) to 4T600 (User)"));
}

TEST_F(HLTMigrationStatusTest, AStatusThatIsNoDictionaryGivesNoObject) {
    auto bytes = common::plist::writeBinary(common::Value(common::Array{common::Value("BundleMigration")}));
    std::filesystem::create_directories(host(kLibrary));
    std::ofstream(host(kStatusFile), std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), static_cast<long>(bytes->size()));
    EXPECT_FALSE(HLTMigrationStatus::initForSystemMigration());
    EXPECT_TRUE(capture_.contains("Error reading system migration file from disk.  This is bad"));
}

TEST_F(HLTMigrationStatusTest, ARecordThatCannotBeWrittenLivesOnlyInItsObject) {
    auto status = HLTMigrationStatus::initForSystemMigration();
    ASSERT_TRUE(status);
    std::filesystem::remove(host(kStatusFile));
    std::filesystem::create_directories(host(kStatusFile + "/in-the-way"));
    status->setMigrationCompleteForType(kBundleMigrationType);
    EXPECT_TRUE(status->hasMigrationOccurredForType(kBundleMigrationType));
    EXPECT_TRUE(capture_.contains("Failed to write migration status on "));
    std::filesystem::remove_all(host(kStatusFile));
    EXPECT_FALSE(HLTMigrationStatus::initForSystemMigration()->hasMigrationOccurredForType(kBundleMigrationType));
}

TEST(HLTPropertyListTest, DotDotIsAComponentNotASubstring) {
    EXPECT_TRUE(containsDotDotPathComponents("a/../b"));
    EXPECT_TRUE(containsDotDotPathComponents(".."));
    EXPECT_FALSE(containsDotDotPathComponents("a/..b"));
    EXPECT_FALSE(containsDotDotPathComponents("a/b.."));
    EXPECT_EQ(urlByAppending("/a/", "/b"), "/a/b");
    EXPECT_EQ(urlByAppending("/a", "../x"), "/a/../x");
    EXPECT_EQ(pathExtension("/l/x.log.3"), "3");
    EXPECT_EQ(deletingPathExtension("/l/x.log.3"), "/l/x.log");
}

TEST_F(HLTMigrationStatusTest, APropertyListThatIsNoDictionaryReadsAsAFormatError) {
    auto bytes = common::plist::writeBinary(common::Value(common::Array{}));
    writeFile("/private/var/t/array.plist", std::string(bytes->begin(), bytes->end()));
    auto read = dictionaryWithContentsOfURL("/private/var/t/array.plist");
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().is(common::kPlatformErrorDomain, kPropertyListFormatError));
}

}  // namespace
}  // namespace hollet

#include "plugins/migrator/Framelby/FramelbyPivrantor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/fs/Protection.h"
#include "common/fs/StateFile.h"
#include "common/log/Capture.h"
#include "common/plist/PropertyList.h"
#include "common/prefs/Preferences.h"
#include "platform/device/DeviceTestSupport.h"
#include "platform/photolibrary/PhotoLibrary.h"
#include "plugins/migrator/Framelby/PostProcessingToken.h"

namespace {

namespace fs = std::filesystem;
namespace photos = platform::photolibrary;

void touch(const fs::path& p, const std::string& content = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << content;
}

std::string contents(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class FramelbyTest : public platform::device::testing::InProcessDeviceTest {
protected:
    void SetUp() override {
        InProcessDeviceTest::SetUp();
        PLInvalidateCachedMigrationPostProcessingTokenState();
    }
    fs::path base() { return photos::baseDirectory(); }
    fs::path dcim() { return photos::dcimDirectory(); }
    fs::path photoData() { return photos::photoDataDirectory(); }
    bool run(platform::migration::MigrationContext context = {}) {
        FramelbyPivrantor migrator;
        migrator.setContext(context);
        return migrator.performMigration();
    }
    common::log::Capture capture;
};

TEST_F(FramelbyTest, FileGroupsAreSortedIntoMigrationAndStrayLists) {
    const fs::path dcf = dcim() / "100TAMSOR";
    touch(dcf / "IMG_0001.JPG");                                 // image: migrated
    touch(dcf / "IMG_0001.THM", "thumb");
    touch(dcf / "IMG_0002.JPG"), touch(dcf / "IMG_0002.OBS");  // obsolete files
    touch(dcf / "IMG_0003.OBS");                                 // obsolete, main missing
    touch(dcf / "IMG_0004.THM");                                 // stray
    touch(dcf / "IMG_0005.MOV");                                 // video without preview: neither
    touch(dcf / "IMG_0006.MOV"), touch(dcf / "IMG_0006.PRV");  // video with preview: migrated
    touch(dcim() / "NotDCF" / "IMG_0009.JPG");

    FramelbyPivrantor migrator;
    std::vector<std::string> migrated;
    for (const auto& group : migrator.fileGroupsToMigrate()) migrated.push_back(group.thumbnailFilename());
    EXPECT_EQ(migrated, (std::vector<std::string>{"IMG_0001.THM", "IMG_0002.THM", "IMG_0003.THM", "IMG_0006.THM"}));
    EXPECT_EQ(migrator.fileGroupProcessingOptions(),
              (std::vector<int>{0, FramelbyPivrantor::kObsoleteFiles, FramelbyPivrantor::kObsoleteFiles | FramelbyPivrantor::kMainFileMissing, 0}));
    ASSERT_EQ(migrator.strayFileGroups().size(), 1u);

    EXPECT_TRUE(migrator.performMigration());
    const fs::path metadata = photoData() / "Metadata" / "DCIM" / "100TAMSOR";
    EXPECT_EQ(contents(metadata / "IMG_0001.THM"), "thumb");
    EXPECT_FALSE(fs::exists(dcf / "IMG_0001.THM"));
    EXPECT_TRUE(fs::exists(dcf / "IMG_0002.JPG"));
    EXPECT_FALSE(fs::exists(dcf / "IMG_0002.OBS"));
    EXPECT_FALSE(fs::exists(dcf / "IMG_0003.OBS"));
    EXPECT_FALSE(fs::exists(dcf / "IMG_0004.THM"));
    EXPECT_TRUE(fs::exists(dcf / "IMG_0005.MOV"));
}

TEST_F(FramelbyTest, MetadataMovesIntoPhotoData) {
    touch(dcim() / ".MISC" / "Info.plist", "");
    ASSERT_TRUE(common::fs::writeFileAtomically(dcim() / ".MISC" / "Info.plist",
                                                common::plist::writeXml(common::Dictionary{{"DCIMLastDirectoryNumber", 100}}).value()));
    touch(dcim() / ".MISC" / "Notes.plist", "notes");
    touch(dcim() / ".MISC" / "Incoming" / "x");
    touch(dcim() / "100TAMSOR" / ".MISC" / "a.plist", "a");
    fs::create_directories(dcim() / "101TAMSOR" / ".MISC");  // empty: removed, not moved
    touch(photoData() / "100TAMSOR" / "stale.plist");          // replaced
    touch(base() / "Photos" / "Videos" / "2019" / "clip.MISC" / "m", "m");

    EXPECT_TRUE(run());
    EXPECT_EQ(contents(photoData() / "MISC" / "Notes.plist"), "notes");
    EXPECT_FALSE(fs::exists(photoData() / "MISC" / "Incoming"));
    EXPECT_FALSE(fs::exists(photoData() / "MISC" / "Info.plist"));
    auto roll = common::plist::readFile(photoData() / "MISC" / photos::cameraRollPlistName());
    ASSERT_TRUE(roll);
    EXPECT_EQ(*roll, common::Value(common::Dictionary{{"LastDirectoryNumber", 100}}));
    EXPECT_EQ(common::fs::protectionClass(photoData() / "MISC" / photos::cameraRollPlistName()).value(),
              common::fs::ProtectionClass::UntilFirstUnlock);
    EXPECT_EQ(contents(photoData() / "100TAMSOR" / "a.plist"), "a");
    EXPECT_FALSE(fs::exists(photoData() / "100TAMSOR" / "stale.plist"));
    EXPECT_FALSE(fs::exists(dcim() / "101TAMSOR" / ".MISC"));
    EXPECT_FALSE(fs::exists(photoData() / "101TAMSOR"));
    EXPECT_EQ(contents(photoData() / "Videos" / "2019" / "clip.MISC" / "m"), "m");
}

TEST_F(FramelbyTest, AFailedCameraMoveFailsTheMigrationAndPutsTheOldDestinationBack) {
    // PhotoData is the camera folder's own metadata folder, so the move would put that folder
    // inside itself, which fails; the destination it replaced must come back.
    const fs::path source = dcim() / "100TAMSOR" / ".MISC";
    touch(source / "a.plist", "a");
    touch(source / "100TAMSOR" / "previous.plist", "previous");
    fs::create_directories(base());
    fs::create_symlink(source, photoData());
    EXPECT_FALSE(run());
    EXPECT_TRUE(capture.contains("[Migration will fail.]"));
    EXPECT_EQ(contents(source / "a.plist"), "a");
    EXPECT_EQ(contents(source / "100TAMSOR" / "previous.plist"), "previous");
}

TEST_F(FramelbyTest, ACurrentLayoutIsLeftAlone) {
    fs::create_directories(photoData() / "Videos");
    touch(dcim() / "100TAMSOR" / ".MISC" / "a.plist");
    EXPECT_TRUE(run());
    EXPECT_TRUE(fs::exists(dcim() / "100TAMSOR" / ".MISC" / "a.plist"));
}

TEST_F(FramelbyTest, VideoMetadataSharingAParentIsNotLost) {
    // The second folder's parent is the one the first move filled: it must not be replaced.
    touch(base() / "Photos" / "Videos" / "2019" / "a.MISC" / "a", "a");
    touch(base() / "Photos" / "Videos" / "2019" / "b.MISC" / "b", "b");
    EXPECT_TRUE(run());
    EXPECT_EQ(contents(photoData() / "Videos" / "2019" / "a.MISC" / "a"), "a");
    EXPECT_EQ(contents(photoData() / "Videos" / "2019" / "b.MISC" / "b"), "b");
}

TEST_F(FramelbyTest, FactsPrefsModelCallsAndLargeThumbnails) {
    ASSERT_TRUE(device_->setProperties({{"BuildVersion", "4T200"}}));
    auto pictord = common::prefs::Preferences::forDomain("pictord").value();
    ASSERT_TRUE(pictord.setValue("DCFLastDirectoryNumber", 104));
    touch(photoData() / "Thumbnails" / "1.JPG");  // old large thumbnails
    touch(photoData() / "Metadata" / "DCIM" / "100TAMSOR" / "1.THM");
    platform::migration::MigrationContext upgrade;
    upgrade.didUpgrade = true;
    EXPECT_TRUE(run(upgrade));

    auto info = common::plist::readFile(photoData() / "MigrationInfo.plist");
    ASSERT_TRUE(info);
    EXPECT_EQ(*info->find("PLPivrantDidUpgrade"), common::Value(true));
    EXPECT_EQ(*info->find("PLPivrantBuildVersion"), common::Value("4T200"));
    EXPECT_EQ(common::prefs::Preferences::forDomain("com.tamsor.pictord")->copyValue("DCFLastDirectoryNumber"), common::Value(104));
    EXPECT_FALSE(pictord.copyValue("DCFLastDirectoryNumber"));
    EXPECT_FALSE(fs::exists(photoData() / "Thumbnails"));
    EXPECT_TRUE(fs::exists(photoData() / "Metadata"));
    EXPECT_EQ(photos::recordedModelCalls().value(),
              (std::vector<std::string>{"secondsNeededToMigrateStore", "cleanupModelForPivrant", "repairPotentialModelCorruption",
                                        "pivrantWillFinish"}));
    EXPECT_FALSE(PLIsMigrationPostProcessingTokenSet());
}

TEST_F(FramelbyTest, TheStoreEstimateIsComputedOnce) {
    FramelbyPivrantor migrator;
    EXPECT_FLOAT_EQ(migrator.estimatedDuration(), 1.0f);
    EXPECT_FLOAT_EQ(migrator.estimatedDuration(), 1.0f);
    EXPECT_EQ(photos::recordedModelCalls().value(), std::vector<std::string>{"secondsNeededToMigrateStore"});
}

TEST_F(FramelbyTest, ACloudRestoreLeavesAPostProcessingTokenThatCountsUpToTen) {
    platform::migration::MigrationContext cloud;
    cloud.didRestoreFromBackup = cloud.didRestoreFromCloudBackup = true;
    EXPECT_FALSE(PLIsMigrationPostProcessingTokenSet());  // the absent answer is now cached
    EXPECT_TRUE(run(cloud));
    EXPECT_TRUE(PLIsMigrationPostProcessingTokenSet());
    EXPECT_EQ(fs::status(tokenFullPath()).type(), fs::file_type::regular);
    for (int count = 1; count <= 10; ++count) {
        EXPECT_TRUE(PLIsMigrationPostProcessingTokenValid()) << count;
        PLIncrementMigrationPostProcessingToken();
    }
    EXPECT_FALSE(PLIsMigrationPostProcessingTokenValid());
    PLRemoveMigrationPostProcessingToken();
    EXPECT_TRUE(PLIsMigrationPostProcessingTokenSet() == false);
}

}  // namespace

#include "daemons/tiklotimekitd/YTKDBackupFileManager.h"

#include <gtest/gtest.h>

#include "daemons/tiklotimekitd/YTKDFaceArchive.h"
#include "daemons/tiklotimekitd/test/TimeKitTestSupport.h"
#include "libs/prefsync/YPSServerInterface.h"
#include "libs/prefsync/testing/RecordingPrefSyncServer.h"

namespace tiklotimekitd::testing {
namespace {

using platform::clockface::Face;

class BackupFileManagerTest : public TimeKitFixture {
protected:
    std::filesystem::path backup(const std::string& name) {
        return common::fs::hostPath(YTKDBackupFileManager::backupDirectory() + "/" + name);
    }
    // How often the file was handed to the preferences sync (every call so far has arrived).
    std::size_t announced(const std::string& name) {
        EXPECT_TRUE(prefsSync_->flushCallsOfThisProcess());
        const std::string path = YTKDBackupFileManager::backupDirectory() + "/" + name;
        std::size_t n = 0;
        for (const auto& call : prefsSync_->calls(prefsync::kBackupFileSelector)) n += call.domainOrPath == path;
        return n;
    }
    struct Loaded {
        std::vector<common::Uuid> order;
        std::optional<common::Uuid> selected;
        std::map<common::Uuid, Face> faces;
        float version = -1;
    };
    Loaded load() {
        platform::testkit::Future<Loaded> done;
        manager_.loadBackupWithCompletion([done](std::vector<common::Uuid> order, std::optional<common::Uuid> selected,
                                                 std::map<common::Uuid, Face> faces, float version) {
            done.set(Loaded{std::move(order), selected, std::move(faces), version});
        });
        auto got = done.get();
        EXPECT_TRUE(got);
        return got ? *got : Loaded{};
    }

    std::unique_ptr<prefsync::testing::RecordingPrefSyncServer> prefsSync_ = prefsync::testing::RecordingPrefSyncServer::start().value();
    YTKDBackupFileManager manager_;
};

TEST_F(BackupFileManagerTest, UnchangedValuesAreNeitherWrittenNorAnnounced) {
    std::vector<common::Uuid> uuids{common::Uuid::random(), common::Uuid::random()};
    manager_.setFaceUUIDs(uuids);
    manager_.setFaceUUIDs(uuids);
    EXPECT_EQ(announced("faceList"), 1u);
    manager_.setVersion(4.0f);
    EXPECT_EQ(readText(backup("version")), "4.000000");
    manager_.setVersion(4.0f);
    EXPECT_EQ(announced("version"), 1u);
    manager_.setSelectedFaceUUID(uuids[0]);
    manager_.setSelectedFaceUUID(uuids[0]);
    EXPECT_EQ(readText(backup("selectedFace")), uuids[0].string());
    EXPECT_EQ(announced("selectedFace"), 1u);
    // A removal is announced even when there was no file.
    common::Uuid absent = common::Uuid::random();
    manager_.removeFaceWithUUID(absent);
    EXPECT_EQ(announced(absent.string() + ".facebackup"), 1u);
    auto protection = common::fs::protectionClass(backup("faceList"));
    ASSERT_TRUE(protection);
    EXPECT_EQ(*protection, common::fs::ProtectionClass::None);
}

TEST_F(BackupFileManagerTest, LoadingReconcilesTheOrderWithTheFacesFound) {
    EXPECT_TRUE(load().order.empty());
    common::Uuid a = common::Uuid::random(), b = common::Uuid::random(), missing = common::Uuid::random(), stray = common::Uuid::random();
    Face face = faceOfStyle(1);
    writeText(common::fs::hostPath("/private/var/mobile/tmp/res/photo.jpg"), "jpeg");
    Face photos = faceOfStyle(22);
    photos.setResourceDirectory("/private/var/mobile/tmp/res");
    manager_.addFace(face, a);
    manager_.addFace(photos, b);
    manager_.addFace(face, stray);
    writeText(backup("not-a-uuid.facebackup"), "junk");
    manager_.setFaceUUIDs({b, missing, a});
    manager_.setSelectedFaceUUID(missing);
    manager_.setVersion(4.0f);

    Loaded loaded = load();
    EXPECT_EQ(loaded.order, (std::vector<common::Uuid>{b, a, stray}));
    EXPECT_EQ(loaded.selected, b);
    EXPECT_EQ(loaded.version, 4.0f);
    ASSERT_EQ(loaded.faces.count(b), 1u);
    ASSERT_TRUE(loaded.faces.at(b).resourceDirectory());
    EXPECT_EQ(readText(common::fs::hostPath(*loaded.faces.at(b).resourceDirectory() + "/photo.jpg")), "jpeg");
    EXPECT_EQ(loaded.faces.at(a).faceStyle(), 1);

    // A face file that does not unpack is left out; the rest still load.
    writeText(backup(a.string() + ".facebackup"), "not a zip");
    loaded = load();
    EXPECT_EQ(loaded.order, (std::vector<common::Uuid>{b, stray}));
}

}  // namespace
}  // namespace tiklotimekitd::testing

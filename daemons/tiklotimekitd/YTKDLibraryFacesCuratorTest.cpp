#include "daemons/tiklotimekitd/YTKDLibraryFacesCurator.h"

#include <gtest/gtest.h>

#include "common/prefs/Preferences.h"
#include "daemons/tiklotimekitd/YTKDMigrator.h"
#include "daemons/tiklotimekitd/YTKDPhotosFaceMigrator.h"
#include "platform/clockface/Photos.h"
#include "daemons/tiklotimekitd/test/TimeKitTestSupport.h"

namespace tiklotimekitd::testing {
namespace {

namespace clockface = platform::clockface;
using clockface::Face;

// Curation in this process: the curator registered, its wait for the phone skipped.
class LibraryFacesCuratorTest : public TimeKitFixture {
protected:
    void SetUp() override {
        TimeKitFixture::SetUp();
        auto setup = common::prefs::Preferences::forDomain("com.tamsor.tiklowelko");
        ASSERT_TRUE(setup->setValue("ForceNoWelko", true));
    }
    void useBuild(bool internal) {
        clockface::setDeviceFactsForTesting({.device = {"Tiklo1,1"}, .buildVersion = "20A100", .internalBuild = internal});
    }
    std::shared_ptr<YTKDCollectionStore> curatedLibrary() {
        YTKDLibraryFacesCurator::sharedInstance();
        platform::testkit::Future<std::shared_ptr<YTKDCollectionStore>> store;
        YTKDCollectionCoordinator::sharedInstance().checkoutStoreForCollectionIdentifier(
            std::string(clockface::kCollectionIdentifierLibraryFaces), std::nullopt,
            [store](std::shared_ptr<YTKDCollectionStore> s) { store.set(std::move(s)); });
        auto got = store.get();
        EXPECT_TRUE(got && *got);
        return got ? *got : nullptr;
    }
    static common::Value archivedFace(const Face& face) {
        auto archive = clockface::archiveFace(face);
        return common::Value(*common::plist::writeBinary(*archive));
    }
    // A face of a retired photo style, with the sidecar folder its photo lived in (or none).
    Face retiredFace(std::int32_t style, bool sidecar) {
        auto face = Face::fromJSONObject(*common::plist::readJson(
            R"({"style": )" + std::to_string(style) + R"(, "complications": {"top": {"type": 3}, "bottom": {"type": 2}}})"),
                                         clockface::currentDevice(), clockface::Migration::Yes);
        EXPECT_TRUE(face) << face.error().description();
        std::string folder = "/private/var/mobile/tmp/old-" + std::to_string(style);
        writeText(common::fs::hostPath(folder + "/old.jpg"), "jpeg");
        if (sidecar) {
            writeText(common::fs::hostPath(folder + "/Sidecar.plist"),
                      R"(<plist version="1.0"><array><dict><key>file</key><string>old.jpg</string><key>localIdentifier</key>)"
                      R"(<string>p1</string><key>modificationDate</key><date>2020-01-01T00:00:00Z</date></dict></array></plist>)");
        }
        face->setResourceDirectory(folder);
        return *face;
    }
    void storeArchive(common::Array faces, std::optional<std::int64_t> selected) {
        auto domain = common::prefs::Preferences::forDomain(clockface::kFacePreferencesDomain);
        ASSERT_TRUE(domain->setValue(clockface::kFacePreferencesFaceLibraryKey, common::Value(std::move(faces))));
        if (selected) {
            ASSERT_TRUE(domain->setValue(clockface::kFacePreferencesSelectedFaceIndexKey, *selected));
        }
        ASSERT_TRUE(domain->setValue(clockface::kFacePreferencesFaceLibraryVersionKey, 3.0));
    }
    std::vector<std::int32_t> styles(YTKDCollectionStore& store) {
        std::vector<std::int32_t> out;
        for (const common::Uuid& uuid : store.orderedUUIDs()) out.push_back(store.faceStyleForUUID(uuid));
        return out;
    }
};

TEST_F(LibraryFacesCuratorTest, TheOldPreferencesArchiveIsMigratedSkippingWhatDoesNotDecode) {
    storeArchive({archivedFace(faceOfStyle(1)), common::Value(common::Bytes{1, 2, 3}), archivedFace(faceOfStyle(2))}, 2);
    auto library = curatedLibrary();
    ASSERT_TRUE(library);
    EXPECT_EQ(styles(*library), (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(library->selectedUUID(), library->orderedUUIDs()[1]);
    auto domain = common::prefs::Preferences::forDomain(clockface::kFacePreferencesDomain);
    EXPECT_FALSE(domain->copyValue(clockface::kFacePreferencesFaceLibraryKey));
    EXPECT_FALSE(domain->copyValue(clockface::kFacePreferencesSelectedFaceIndexKey));
    EXPECT_EQ(library->version(), 4.0f);
    EXPECT_TRUE(library->isInitialSetupComplete());
    EXPECT_TRUE(library->refusesToDeleteLastFace());
}

TEST_F(LibraryFacesCuratorTest, RetiredPhotoFacesBecomePhotosFacesInPlace) {
    useBuild(false);
    storeArchive({archivedFace(faceOfStyle(1)), archivedFace(retiredFace(13, true)), archivedFace(retiredFace(5, false))}, 1);
    auto library = curatedLibrary();
    ASSERT_TRUE(library);
    // The style-13 face became a photos face at its place, still selected; the style-5 face whose
    // photo could not be converted is gone on a customer build.
    ASSERT_EQ(styles(*library), (std::vector<std::int32_t>{1, 22}));
    common::Uuid converted = library->orderedUUIDs()[1];
    EXPECT_EQ(library->selectedUUID(), converted);
    auto face = library->faceForUUID(converted);
    ASSERT_TRUE(face);
    EXPECT_TRUE(clockface::isSyncedAlbumPhotosFace(*face));
    // Type 3 is not allowed on top of a photos face; type 2 at the bottom is.
    EXPECT_EQ(face->complicationForSlot("top"), nullptr);
    ASSERT_NE(face->complicationForSlot("bottom"), nullptr);
    EXPECT_EQ(face->complicationForSlot("bottom")->type, 2);
    ASSERT_TRUE(face->resourceDirectory());
    auto reader = clockface::PhotosReader::readerForResourceDirectory(*face->resourceDirectory());
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->photos().front().localIdentifier, "p1");
}

TEST_F(LibraryFacesCuratorTest, AFailingConversionIsKeptOnInternalBuildsAndDroppedOnCustomerBuilds) {
    for (bool internal : {true, false}) {
        SCOPED_TRACE(internal ? "internal" : "customer");
        useBuild(internal);
        auto store = YTKDCollectionStore::initWithCollectionIdentifier(internal ? "Internal" : "Customer", std::nullopt);
        common::Uuid kept = common::Uuid::random(), failing = common::Uuid::random();
        store->addFace(faceOfStyle(1), kept);
        store->addFace(retiredFace(5, false), failing);
        store->setSelectedUUID(failing);
        YTKDPhotosFaceMigrator::runWithCollectionStore(*store);
        auto expected = internal ? std::vector<common::Uuid>{kept, failing} : std::vector<common::Uuid>{kept};
        EXPECT_EQ(store->orderedUUIDs(), expected);
        // Run again: nothing left to do.
        YTKDPhotosFaceMigrator::runWithCollectionStore(*store);
        EXPECT_EQ(store->orderedUUIDs(), expected);
    }
}

TEST_F(LibraryFacesCuratorTest, AnEmptyLibraryGetsTheDefaultsAndASelection) {
    auto library = curatedLibrary();
    ASSERT_TRUE(library);
    EXPECT_EQ(styles(*library), (std::vector<std::int32_t>{1, 22, 2}));
    EXPECT_EQ(library->selectedUUID(), library->orderedUUIDs()[1]);
    auto face = library->faceForUUID(library->orderedUUIDs()[0]);
    EXPECT_EQ(face->editedState(), 1);
    EXPECT_EQ(face->origin(), 9);
    EXPECT_TRUE(face->creationDate());
}

TEST_F(LibraryFacesCuratorTest, TheMigratorRecordsABuildOnceAndLeavesAnUnchangedOneAlone) {
    auto domain = common::prefs::Preferences::forDomain(clockface::kFacePreferencesDomain);
    ASSERT_TRUE(domain->setValue("LastSystemVersionMigrated", "20A100"));
    auto file = common::fs::hostPath("/private/var/mobile/Library/Preferences/com.tamsor.tiklotimekit.faces.plist");
    auto before = std::filesystem::last_write_time(file);
    YTKDMigrator::runPreMigrator();
    YTKDMigrator::runPostMigrator();
    EXPECT_EQ(std::filesystem::last_write_time(file), before);
}

TEST_F(LibraryFacesCuratorTest, TheMigratorRecordsANewBuild) {
    YTKDMigrator::runPreMigrator();
    YTKDMigrator::runPostMigrator();
    auto domain = common::prefs::Preferences::forDomain(clockface::kFacePreferencesDomain);
    EXPECT_EQ(domain->copyValue("LastSystemVersionMigrated"), common::Value("20A100"));
}

}  // namespace
}  // namespace tiklotimekitd::testing

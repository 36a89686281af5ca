// A received file into the photo library of a temporary device root: live-photo archives whole,
// short of an entry or of the wrong classes.

#include <gtest/gtest.h>

#include <fstream>

#include "common/archive/ArchivedData.h"
#include "common/archive/ArchivedDictionary.h"
#include "common/archive/ArchivedNumber.h"
#include "common/archive/ArchivedString.h"
#include "common/archive/KeyedArchive.h"
#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/tiklophotosd/messagecenter/YMSMessages.h"
#include "daemons/tiklophotosd/sync/YPTOPhotoImport.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/photos/PhotoLibrary.h"

namespace tiklophotosd {
namespace {

namespace fs = std::filesystem;
namespace archive = common::archive;
namespace photos = platform::photos;

// The literal is well formed, so the optional is dereferenced unchecked. The same value goes into
// the import's metadata and is compared with the stored asset's uuid.
const common::Uuid kUuid = *common::Uuid::parse("6A1B2C3D-0000-4000-8000-000000000001");

// A live-photo archive of these entries: resource type to data, or to text (a wrong class).
struct Entry {
    // Becomes the number key of the archived entry. In the tests below 1 ends up as the Photo
    // resource and 9 as the PairedVideo one.
    std::int64_t type;
    std::string bytes;
    bool asText = false;
};

class YPTOPhotoImportTest : public ::testing::Test {
protected:
    // liveArchive() writes into this directory and leftovers() iterates over it, so it has to
    // exist before either runs.
    void SetUp() override { fs::create_directories(temporaryDirectory()); }
    // The shared library outlives a test, so it is closed here, while root_ still exists; the
    // fixture's members are destroyed after TearDown().
    void TearDown() override { photos::PhotoLibrary::shared().closeForTesting(); }

    fs::path liveArchive(const std::vector<Entry>& entries) {
        auto dictionary = std::make_shared<archive::ArchivedDictionary>();
        for (const Entry& entry : entries) {
            archive::ObjectPtr value;
            if (entry.asText)
                value = std::make_shared<archive::ArchivedString>(entry.bytes);
            else
                value = std::make_shared<archive::ArchivedData>(common::Bytes(entry.bytes.begin(), entry.bytes.end()));
            dictionary->append(std::make_shared<archive::ArchivedNumber>(common::Value(entry.type)), value);
        }
        // Both results are dereferenced unchecked, so a dictionary that cannot be archived would
        // end the test program rather than fail one test.
        auto bytes = common::plist::writeBinary(*archive::archive(*dictionary));
        const fs::path path = temporaryDirectory() / "import-live.bin";
        // The stream is a temporary: it is flushed and closed at the end of this statement, so the
        // file is complete before its path is returned.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
        return path;
    }

    // Turns the asynchronous import into a blocking call; an empty result means success.
    std::optional<common::Error> import(const fs::path& file) {
        const common::Dictionary metadata{{"uuid", kUuid.string()}, {"mt", 1}, {"ms", 8}, {"cd", common::Date{100}}};
        platform::Semaphore done;
        std::optional<common::Error> result;
        // The callback writes to locals by reference. That holds because done.wait() keeps this
        // frame alive until the signal, and result is set before signalling.
        yptoImportWithURL(file, metadata, nullptr, [&](std::optional<common::Error> error) {
            result = std::move(error);
            done.signal();
        });
        done.wait();
        return result;
    }

    std::vector<std::shared_ptr<const photos::Asset>> assets() {
        // Hidden assets are fetched too, so an asset stored as hidden would still break the checks
        // for an empty library.
        auto fetched = photos::PhotoLibrary::shared().fetchAssets({.includeHiddenAssets = true});
        EXPECT_TRUE(fetched);
        return fetched ? fetched->objects() : std::vector<std::shared_ptr<const photos::Asset>>{};
    }

    // The import's own temporary files, left behind.
    std::vector<fs::path> leftovers() {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(temporaryDirectory()))
            if (entry.path().filename() != "import-live.bin") found.push_back(entry.path());
        return found;
    }

    common::testing::TempDeviceRoot root_;
};

TEST_F(YPTOPhotoImportTest, ALiveArchiveWithBothEntriesMakesALivePhotoAndLeavesNoTemporaryFile) {
    EXPECT_FALSE(import(liveArchive({{1, "still"}, {9, "movie"}})));
    auto imported = assets();
    ASSERT_EQ(imported.size(), 1u);
    EXPECT_EQ(imported[0]->uuid, kUuid);
    EXPECT_TRUE(imported[0]->isFlickra());
    ASSERT_EQ(imported[0]->resources.size(), 2u);
    EXPECT_EQ(imported[0]->resources[0].type, photos::ResourceType::Photo);
    EXPECT_EQ(imported[0]->resources[1].type, photos::ResourceType::PairedVideo);
    // The size of the text "movie", which shows that entry 9 became the video and not the still.
    EXPECT_EQ(imported[0]->resources[1].size, 5u);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(YPTOPhotoImportTest, ALiveArchiveShortOfAnEntryOrOfTheWrongClassesImportsNothing) {
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        bool unreadable;  // the archive's own error (code 2), else a failed write
    };
    const Case cases[] = {
        {"no still", {{9, "movie"}}, false},
        {"no video", {{1, "still"}}, false},
        {"neither", {{4, "other"}}, false},
        {"text for the video", {{1, "still"}, {9, "movie", true}}, true},
    };
    // The cases share one library and one directory, so whatever a case leaves behind also fails
    // the ones after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto error = import(liveArchive(c.entries));
        ASSERT_TRUE(error);
        // Compares two booleans, so it fails both when the expected code 2 is absent and when it
        // turns up for a merely incomplete archive.
        EXPECT_EQ(error->is(kTikloPhotosErrorDomain, 2), c.unreadable) << error->description();
        // An error from the photo library's own domain would mean that an incomplete import had
        // got as far as the library.
        EXPECT_NE(error->domain(), photos::kPhotosErrorDomain) << "the library was asked: " << error->description();
        EXPECT_TRUE(assets().empty());
        EXPECT_TRUE(leftovers().empty());
    }
}

}  // namespace
}  // namespace tiklophotosd

/*
 * Checks track lookups against a small database written to a temporary device root, and the
 * mapping of artwork tokens to relative paths. The lookup test must write its file before
 * querying, since the library reads from disk; the token test needs no file because the mapping is
 * a pure function.
 */
#include "platform/medialibrary/MediaLibrary.h"

#include <gtest/gtest.h>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"

namespace platform::medialibrary {
namespace {

TEST(MediaLibraryTest, TracksAreFoundBySyncIdentifierAndByPersistentIdentifier) {
    common::testing::TempDeviceRoot root;
    // Two entries share sync identifier 7, with another between them, to show that all matches
    // come back in database order: 70, then 71. The last two leave out the album and token to
    // exercise absent fields.
    common::Array tracks{
        common::Value(common::Dictionary{{"SyncID", 7}, {"PersistentID", 70}, {"AlbumPersistentID", 700}, {"ArtworkToken", "a/b"}}),
        common::Value(common::Dictionary{{"SyncID", 8}, {"PersistentID", 80}}),
        common::Value(common::Dictionary{{"SyncID", 7}, {"PersistentID", 71}}),
    };
    auto bytes = common::plist::writeBinary(common::Value(common::Dictionary{{"Tracks", common::Value(tracks)}}));
    ASSERT_TRUE(bytes);
    const auto host = common::fs::hostPath(kDatabaseFile);
    ASSERT_TRUE(common::fs::makeDirectories(host.parent_path()));
    ASSERT_TRUE(common::fs::writeFileAtomically(host, *bytes));
    auto library = MediaLibrary::sharedLibrary();
    ASSERT_TRUE(library);

    auto matches = (*library)->tracksWithSyncID(7);
    ASSERT_TRUE(matches);
    ASSERT_EQ(matches->size(), 2u);
    EXPECT_EQ((*matches)[0].persistentID, 70);
    EXPECT_EQ((*matches)[0].albumPersistentID, 700);
    EXPECT_EQ((*matches)[0].artworkToken, "a/b");
    EXPECT_EQ((*matches)[1].albumPersistentID, std::nullopt);
    EXPECT_TRUE((*library)->tracksWithSyncID(9)->empty());
    EXPECT_EQ((*(*library)->trackWithPersistentID(80))->persistentID, 80);
    // The dereference unwraps a successful result; what is expected to be empty is the optional
    // inside, since an unknown identifier is not an error.
    EXPECT_FALSE(*(*library)->trackWithPersistentID(81));
}

// The cases cover a token kept as it is, separators and a space turned into underscores, and the
// two kinds of token that give no path: only dots, and empty.
TEST(MediaLibraryTest, AnArtworkTokenNeverNamesAPathOutsideTheArtworkDirectory) {
    const struct {
        const char* token;
        std::optional<std::string> path;
    } cases[] = {
        {"ab12.jpg", "ab12.jpg"}, {"../../etc/passwd", ".._.._etc_passwd"}, {"/abs", "_abs"},
        {"..", std::nullopt},     {"", std::nullopt},                       {"a b", "a_b"},
    };
    for (const auto& c : cases) EXPECT_EQ(MediaLibrary::artworkRelativePathFromToken(c.token), c.path) << c.token;
}

}  // namespace
}  // namespace platform::medialibrary

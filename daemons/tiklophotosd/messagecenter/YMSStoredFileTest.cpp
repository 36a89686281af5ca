// What a stored file path may remove: the message store can be corrupt or planted, so only
// files whose folder, links resolved, lies in the daemon's scratch folders go.

#include <gtest/gtest.h>

#include <fstream>

#include "common/testing/TempDeviceRoot.h"
#include "daemons/tiklophotosd/messagecenter/YMSMessages.h"

namespace tiklophotosd {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& path) { std::ofstream(path) << "x"; }

TEST(YMSStoredFileTest, OnlyFilesInsideTheScratchFoldersAreRemoved) {
    common::testing::TempDeviceRoot root;
    const fs::path scratch = root.path() / "scratch";
    const fs::path outside = root.path() / "outside";
    fs::create_directories(scratch / "sub");
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, scratch / "escape");
    fs::create_symlink(outside / "victim", scratch / "pointer");
    fs::create_directories(root.path() / "scratch-sibling");

    struct Case {
        const char* name;
        fs::path given;      // what the store holds
        fs::path file;       // the file it would reach
        bool removed;
    };
    const Case cases[] = {
        {"file in the folder", scratch / "a", scratch / "a", true},
        {"file in a subfolder", scratch / "sub" / "b", scratch / "sub" / "b", true},
        {"file outside", outside / "c", outside / "c", false},
        {"dot-dot out of the folder", scratch / ".." / "outside" / "d", outside / "d", false},
        {"through a linked folder", scratch / "escape" / "e", outside / "e", false},
        {"sibling sharing the prefix", root.path() / "scratch-sibling" / "f", root.path() / "scratch-sibling" / "f", false},
        {"relative path", fs::path("g"), scratch / "g", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        touch(c.file);
        EXPECT_EQ(removeFileWithin(c.given, {scratch}), c.removed);
        EXPECT_EQ(fs::exists(c.file), !c.removed);
    }

    // A link inside goes itself; what it points to stays.
    touch(outside / "victim");
    EXPECT_TRUE(removeFileWithin(scratch / "pointer", {scratch}));
    EXPECT_FALSE(fs::is_symlink(scratch / "pointer"));
    EXPECT_TRUE(fs::exists(outside / "victim"));
    // The folder itself is never the file.
    EXPECT_FALSE(removeFileWithin(scratch / ".", {root.path() / "none", scratch}));
    EXPECT_TRUE(fs::exists(scratch));
}

}  // namespace
}  // namespace tiklophotosd

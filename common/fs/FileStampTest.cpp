#include "common/fs/FileStamp.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "common/fs/StateFile.h"
#include "common/testing/SettledFile.h"
#include "common/testing/TempDeviceRoot.h"

namespace common::fs {
namespace {

// Rewrites `path` in place: same inode, same size, and its modification time put back.
void rewriteInPlaceKeepingTimes(const std::filesystem::path& path, std::string_view text) {
    struct stat before{};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    ASSERT_EQ(::pwrite(fd.get(), text.data(), text.size(), 0), ssize_t(text.size()));
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::futimens(fd.get(), times), 0);
}

TEST(FileStampTest, AChangeAfterTheStampSettledAlwaysShows) {
    testing::TempDeviceRoot root;
    const std::filesystem::path file = root.path() / "stamped";
    ASSERT_TRUE(writeFileAtomically(file, "first"));
    const FileStamp fresh = stampOf(file).value();
    EXPECT_TRUE(fresh.isRegularFile());
    EXPECT_FALSE(fresh.isDirectory());
    // Changed a moment ago: a rewrite within the same clock tick could keep every field.
    EXPECT_FALSE(fresh.settled);
    EXPECT_FALSE(stampOf(file)->unchangedSince(fresh));

    ASSERT_TRUE(testing::waitUntilSettled(file));
    const FileStamp settled = stampOf(file).value();
    EXPECT_TRUE(settled.sameFileAs(fresh));
    EXPECT_TRUE(stampOf(file)->unchangedSince(settled));

    // Same size, same inode, modification time put back: the change time still moves.
    rewriteInPlaceKeepingTimes(file, "FIRST");
    EXPECT_FALSE(stampOf(file)->unchangedSince(settled));
}

TEST(FileStampTest, MissingFilesAndFoldersHaveStampsOfTheirOwn) {
    testing::TempDeviceRoot root;
    const FileStamp missing = stampOf(root.path() / "absent/below").value();
    EXPECT_FALSE(missing.exists);
    EXPECT_FALSE(missing.isRegularFile());
    EXPECT_TRUE(stampOf(root.path() / "absent")->unchangedSince(missing));

    std::filesystem::create_directories(root.path() / "folder");
    const FileStamp folder = stampOf(root.path() / "folder").value();
    EXPECT_TRUE(folder.isDirectory());
    EXPECT_FALSE(folder.sameFileAs(missing));
}

}  // namespace
}  // namespace common::fs

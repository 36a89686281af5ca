/*
 * Exercises Directory against a real temporary tree, checking results both through the handle and
 * through std::filesystem on the host path. The fixture opens a store next to a folder that must
 * stay untouched, and the tests then try climbing paths, links, FIFOs and repeated copies on it. A
 * last test checks the name rule alone, without any files.
 */
#include "common/fs/Directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "common/fs/StateFile.h"
#include "common/testing/TempDeviceRoot.h"

namespace common::fs {
namespace {

namespace stdfs = std::filesystem;

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Makes the parent folders as well, and writes through the host path so that test data does not
// depend on the code under test.
void writeText(const stdfs::path& path, const std::string& contents) {
    stdfs::create_directories(path.parent_path());
    std::ofstream(path) << contents;
}

class DirectoryTest : public ::testing::Test {
protected:
    // `outside_` is a sibling of the store, so "../outside/keep.txt" really exists and a read of
    // it can fail only by being refused.
    void SetUp() override {
        base_ = root_.path() / "store";
        outside_ = root_.path() / "outside";
        writeText(outside_ / "keep.txt", "keep");
        auto opened = Directory::open(base_, Directory::Create::Yes);
        ASSERT_TRUE(opened);
        store_ = std::move(*opened);
    }

    // Members are destroyed in reverse order, so the descriptor in `store_` closes before `root_`
    // goes.
    common::testing::TempDeviceRoot root_;
    stdfs::path base_, outside_;
    Directory store_;
};

TEST_F(DirectoryTest, NamesThatClimbOutFailAndTouchNothingOutside) {
    stdfs::create_directory_symlink(outside_, base_ / "escape");
    // Covers a direct climb, a climb through a subfolder, a link leading out and an absolute path.
    const char* names[] = {"../outside/keep.txt", "a/../../outside/keep.txt", "escape/keep.txt", "/etc/passwd"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(store_.readFile(name));
        EXPECT_FALSE(store_.writeFileAtomically(name, "x"));
        // Fails for "a/../../outside/keep.txt" only after making "a". The remove that follows
        // relies on it: without "a" the parent would be missing, and remove counts that as
        // success.
        EXPECT_FALSE(store_.makeDirectories(name));
        EXPECT_FALSE(store_.remove(name));
    }
    // Removing the link removes the link, never what it points at.
    ASSERT_TRUE(store_.remove("escape"));
    EXPECT_FALSE(stdfs::exists(base_ / "escape"));
    EXPECT_EQ(text(*readFile(outside_ / "keep.txt")), "keep");
}

TEST_F(DirectoryTest, RemovingATreeLeavesLinkedFoldersAlone) {
    ASSERT_TRUE(store_.makeDirectories("Faces/A/Resources"));
    ASSERT_TRUE(store_.writeFileAtomically("Faces/A/face.json", "{}"));
    ASSERT_TRUE(store_.createSymlink("Faces/A/link", outside_.string()));
    ASSERT_TRUE(store_.remove("Faces"));
    EXPECT_FALSE(store_.exists("Faces"));
    EXPECT_TRUE(stdfs::exists(outside_ / "keep.txt"));
    EXPECT_TRUE(store_.remove("Faces"));  // nothing there is no error
}

TEST_F(DirectoryTest, WritesReadsListsAndLinks) {
    ASSERT_TRUE(store_.makeDirectories("a/b"));
    ASSERT_TRUE(store_.writeFileAtomically("a/b/file", "one", 0640));
    // The second write to the same name has to replace the first, not fail or append.
    ASSERT_TRUE(store_.writeFileAtomically("a/b/file", "two", 0640));
    EXPECT_EQ(text(*store_.readFile("a/b/file")), "two");
    EXPECT_EQ((stdfs::status(base_ / "a/b/file").permissions() & stdfs::perms::all), stdfs::perms(0640));
    EXPECT_EQ(*store_.list("a/b"), std::vector<std::string>{"file"});
    EXPECT_TRUE(store_.list("missing")->empty());
    ASSERT_TRUE(store_.createSymlink("a/link", "/somewhere/else"));
    EXPECT_EQ(store_.readSymlink("a/link"), "/somewhere/else");
    // readlinkat fails on a regular file, which comes back as no target and not as an error.
    EXPECT_EQ(store_.readSymlink("a/b/file"), std::nullopt);
    EXPECT_TRUE(store_.exists("a/link"));
    EXPECT_TRUE(store_.isDirectory("a/b"));
    EXPECT_FALSE(store_.isDirectory("a/b/file"));
    // Only regular files are read: a FIFO nobody writes would otherwise block the reader.
    ASSERT_EQ(::mkfifo((base_ / "a/fifo").c_str(), 0644), 0);
    EXPECT_FALSE(store_.readFile("a/fifo"));
    // A folder opens for reading without trouble, so it is the S_ISREG check that refuses it.
    EXPECT_FALSE(store_.readFile("a/b"));
}

TEST_F(DirectoryTest, CopiesFoldersAndFilesAndRefusesLinksLeavingNothing) {
    writeText(root_.path() / "src/photo.jpg", "jpeg");
    writeText(root_.path() / "src/sub/list.plist", "plist");
    auto source = Directory::open(root_.path() / "src");
    ASSERT_TRUE(source);
    ASSERT_TRUE(store_.copyTreeFrom(source->fd(), "copy"));
    EXPECT_EQ(text(*store_.readFile("copy/photo.jpg")), "jpeg");
    EXPECT_EQ(text(*store_.readFile("copy/sub/list.plist")), "plist");
    // The refusal must come before any cleanup; the next check shows that the earlier copy
    // survived.
    EXPECT_FALSE(store_.copyTreeFrom(source->fd(), "copy"));  // the target must be new
    EXPECT_EQ(text(*store_.readFile("copy/photo.jpg")), "jpeg");

    // The link sits one level down, so the copy has already made folders when it fails, and the
    // cleanup has a tree to remove. `source` was opened earlier but still sees the new entry,
    // because listing reads the folder afresh.
    stdfs::create_symlink(outside_ / "keep.txt", root_.path() / "src/sub/secret");
    EXPECT_FALSE(store_.copyTreeFrom(source->fd(), "linked"));
    EXPECT_FALSE(store_.exists("linked"));
}

TEST(PathComponentTest, OnlyOneEntryOfAFolder) {
    for (std::string_view name : {std::string_view("LibraryFaces"), std::string_view("com.example.provider"), std::string_view("a b")})
        EXPECT_TRUE(isSinglePathComponent(name)) << name;
    // One byte over the limit of 255; the last check of this test takes exactly 255.
    const std::string tooLong(256, 'a');
    // "a\0b" is given its length of 3, since a view built from the literal alone would end at the
    // NUL and be the valid name "a".
    for (std::string_view name : {std::string_view(), std::string_view("."), std::string_view(".."), std::string_view("a/b"),
                                  std::string_view("../../x"), std::string_view("a\0b", 3), std::string_view(tooLong)})
        EXPECT_FALSE(isSinglePathComponent(name)) << name;
    EXPECT_TRUE(isSinglePathComponent(std::string(255, 'a')));
}

}  // namespace
}  // namespace common::fs

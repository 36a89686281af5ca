#include "libs/dataprotectionpaths/DataProtectionPaths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "common/fs/Protection.h"
#include "common/testing/TempDeviceRoot.h"

namespace dataprotection {
namespace {

namespace fs = std::filesystem;

int classOf(const fs::path& p) {
    auto c = common::fs::protectionClass(p);
    EXPECT_TRUE(c.has_value());
    return c && *c ? static_cast<int>(**c) : 0;
}

void setClass(const fs::path& p, int c) {
    ASSERT_TRUE(common::fs::setProtectionClass(p, static_cast<common::fs::ProtectionClass>(c)));
}

// top (no class) / sub (3) / deep (no class); top/a (3), top/sub/b (1); top/link -> outside (3).
class ProtectionTree : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(top / "sub" / "deep");
        std::ofstream(top / "a") << "a";
        std::ofstream(top / "sub" / "b") << "b";
        std::ofstream(outside) << "o";
        fs::create_symlink(outside, top / "link");
        setClass(top / "sub", 3);
        setClass(top / "a", 3);
        setClass(top / "sub" / "b", 1);
        setClass(outside, 3);
    }
    std::map<std::string, int> classes() const {
        return {{"top", classOf(top)},          {"sub", classOf(top / "sub")}, {"deep", classOf(top / "sub" / "deep")},
                {"a", classOf(top / "a")},      {"b", classOf(top / "sub" / "b")}, {"outside", classOf(outside)}};
    }
    common::testing::TempDeviceRoot root;
    fs::path top = root.path() / "top";
    fs::path outside = root.path() / "outside";
};

TEST_F(ProtectionTree, MigratePathAppliesItsFlagsToDirectoriesAndFilesWithoutFollowingLinks) {
    struct Case {
        const char* name;
        int flags, from, to;
        std::map<std::string, int> expected;
    };
    const Case cases[] = {
        {"directories of the from-class only", kMigrateDirectories, 0, 4,
         {{"top", 4}, {"sub", 3}, {"deep", 4}, {"a", 3}, {"b", 1}, {"outside", 3}}},
        {"files of the from-class only", kMigrateFiles, 3, 4,
         {{"top", 0}, {"sub", 3}, {"deep", 0}, {"a", 4}, {"b", 1}, {"outside", 3}}},
        {"no flags: directories cleared, files migrated", 0, 1, 4,
         {{"top", 0}, {"sub", 0}, {"deep", 0}, {"a", 3}, {"b", 4}, {"outside", 3}}},
        {"to-class 0 gives files class 3", kMigrateFiles, 1, 0,
         {{"top", 0}, {"sub", 3}, {"deep", 0}, {"a", 3}, {"b", 3}, {"outside", 3}}},
        {"from-class 0 never touches files", kMigrateFiles, 0, 4,
         {{"top", 0}, {"sub", 3}, {"deep", 0}, {"a", 3}, {"b", 1}, {"outside", 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(top);
        fs::remove(outside);
        SetUp();  // a fresh tree for each case
        EXPECT_EQ(tks_migrate_path(top.string(), c.flags, c.from, c.to), 0);
        EXPECT_EQ(classes(), c.expected);
    }
}

TEST_F(ProtectionTree, MigratePathOnOneFileAndOnAMissingPath) {
    EXPECT_EQ(tks_migrate_path((top / "a").string(), kMigrateFiles, 3, 4), 0);
    EXPECT_EQ(classOf(top / "a"), 4);
    EXPECT_EQ(tks_migrate_path((top / "missing").string(), kMigrateFiles, 3, 4), -1);
}

TEST_F(ProtectionTree, SetPathClassHonoursTheExpectedClassAndNeverFollowsALink) {
    EXPECT_EQ(_set_path_class((top / "a").string(), 1, 4, 0), 0);
    EXPECT_EQ(classOf(top / "a"), 3);  // not the expected class: left alone
    EXPECT_EQ(_set_path_class((top / "a").string(), -1, 4, 0), 0);
    EXPECT_EQ(classOf(top / "a"), 4);
    EXPECT_NE(_set_path_class((top / "link").string(), -1, 4, 0), 0);
    EXPECT_EQ(classOf(outside), 3);
}

TEST_F(ProtectionTree, IterateSkipsTheContentsOfARefusedDirectory) {
    std::vector<std::string> files;
    EXPECT_EQ(_iterate_path(
                  top.string(), [&](const std::string& d) { return fs::path(d).filename() != "sub"; },
                  [&](const std::string& f) { files.push_back(fs::path(f).filename().string()); }),
              0);
    EXPECT_EQ(files, std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace dataprotection

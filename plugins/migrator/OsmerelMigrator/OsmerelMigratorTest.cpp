#include "plugins/migrator/OsmerelMigrator/OsmerelMigrator.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "common/fs/DeviceRoot.h"
#include "common/fs/Protection.h"
#include "common/testing/TempDeviceRoot.h"

namespace {

namespace fs = std::filesystem;
using common::fs::ProtectionClass;

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::optional<ProtectionClass> classOf(const fs::path& p) { return common::fs::protectionClass(p).value(); }

class OsmerelMigratorTest : public ::testing::Test {
protected:
    void writeDataFile(const std::string& bytes) {
        fs::create_directories(directory);
        std::ofstream(file, std::ios::binary) << bytes;
        ASSERT_TRUE(common::fs::setProtectionClass(file, ProtectionClass::UntilFirstUnlock));
    }
    common::testing::TempDeviceRoot root;
    fs::path directory = common::fs::hostPath(OsmerelMigrator::kDataDirectory);
    fs::path file = directory / OsmerelMigrator::kDataFileName;
    OsmerelMigrator migrator;
};

TEST_F(OsmerelMigratorTest, HeaderVersionsAndProtectionClasses) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string before, after;
        bool result;
    };
    const Case cases[] = {
        {"version 2 becomes 1", "\0\0\0\2rest"s, "\0\0\0\1rest"s, true},
        {"version 1 stays", "\0\0\0\1rest"s, "\0\0\0\1rest"s, true},
        {"version 3 stays", "\0\0\0\3rest"s, "\0\0\0\3rest"s, true},
        {"a short header stays", "\0\0"s, "\0\0"s, true},
        {"an empty file cannot be read", "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeDataFile(c.before);
        EXPECT_EQ(migrator.performMigration(), c.result);
        EXPECT_EQ(readAll(file), c.after);
        EXPECT_EQ(classOf(file), ProtectionClass::None);
        EXPECT_EQ(classOf(directory), ProtectionClass::None);
    }
}

TEST_F(OsmerelMigratorTest, AClassedFolderKeepsItsClass) {
    writeDataFile(std::string("\0\0\0\2", 4));
    ASSERT_TRUE(common::fs::setProtectionClass(directory, ProtectionClass::Complete));
    EXPECT_TRUE(migrator.performMigration());
    EXPECT_EQ(classOf(directory), ProtectionClass::Complete);
    EXPECT_EQ(classOf(file), ProtectionClass::None);
}

// A version-2 header that could not be rewritten is not reported as migrated.
TEST_F(OsmerelMigratorTest, AHeaderThatCannotBeRewrittenFailsTheMigration) {
    const std::string header("\0\0\0\2", 4);
    writeDataFile(header);
    // Writes past the second byte fail (with EFBIG once the signal is ignored).
    struct sigaction ignore {}, previousAction {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previousAction), 0);
    rlimit previousLimit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previousLimit), 0);
    const rlimit small{2, previousLimit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool migrated = migrator.performMigration();
    ::setrlimit(RLIMIT_FSIZE, &previousLimit);
    ::sigaction(SIGXFSZ, &previousAction, nullptr);

    EXPECT_FALSE(migrated);
    EXPECT_EQ(readAll(file), header);
    EXPECT_EQ(classOf(file), ProtectionClass::None);
}

TEST_F(OsmerelMigratorTest, NothingToMigrateSucceedsWithoutChanges) {
    EXPECT_TRUE(migrator.performMigration());  // no folder at all

    fs::create_directories(file);  // a folder where the file should be
    EXPECT_TRUE(migrator.performMigration());
    EXPECT_EQ(classOf(directory), std::nullopt);
}

TEST_F(OsmerelMigratorTest, ALinkInPlaceOfTheFileOrTheFolderIsNotFollowed) {
    const fs::path elsewhere = common::fs::hostPath("/private/var/mobile/elsewhere");
    fs::create_directories(elsewhere);
    const std::string header("\0\0\0\2", 4);
    std::ofstream(elsewhere / OsmerelMigrator::kDataFileName, std::ios::binary) << header;
    ASSERT_TRUE(common::fs::setProtectionClass(elsewhere / OsmerelMigrator::kDataFileName, ProtectionClass::UntilFirstUnlock));

    fs::create_directories(directory);
    fs::create_symlink(elsewhere / OsmerelMigrator::kDataFileName, file);
    EXPECT_TRUE(migrator.performMigration());

    fs::remove_all(directory);
    fs::create_symlink(elsewhere, directory);
    EXPECT_TRUE(migrator.performMigration());

    EXPECT_EQ(readAll(elsewhere / OsmerelMigrator::kDataFileName), header);
    EXPECT_EQ(classOf(elsewhere / OsmerelMigrator::kDataFileName), ProtectionClass::UntilFirstUnlock);
    EXPECT_EQ(classOf(elsewhere), std::nullopt);
}

}  // namespace

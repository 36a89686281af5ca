// The helper's one-time work: the content migration into kestord's home and the move of its
// own rotated logs into the system group container at start.

#include <sys/stat.h>
#include <unistd.h>

#include "common/fs/FileFlags.h"
#include "daemons/KestorHelperService/KestorHelperTestSupport.h"

namespace kestor::helper::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kOldData = "/private/var/mobile/Library/Kestor";
constexpr const char* kOldLogs = "/private/var/mobile/Library/Logs/Kestor";
constexpr const char* kNewData = "/private/var/kestord/Library/Kestor";
constexpr const char* kMarker = "/private/var/kestord/Library/Kestor/RoleUserMigration.plist";

class HelperMigrationTest : public HelperDeviceTest {
protected:
    void oldLayout() {
        writeFile(std::string(kOldData) + "/BackedUpState/SystemAppInstallState.plist", "state", 501);
        writeFile(std::string(kOldData) + "/UninstalledApplications.plist", "list", 501);
        writeFile(std::string(kOldLogs) + "/kestor.log", "log", 501);
        writeFile(std::string(kOldLogs) + "/kestor.log.1", "older log", 501);
        for (const char* d : {kOldData, "/private/var/mobile/Library/Kestor/BackedUpState", kOldLogs})
            ASSERT_EQ(::chown(host(d).c_str(), 501, 501), 0);
    }
    Value migrate() { return send(allowedProbe(), request(kMigrateMobileContent)); }
    std::string buildVersion() {
        auto version = device_->simulator().property("SystemVersion");
        const Value* build = version ? version->find("ProductBuildVersion") : nullptr;
        return build && build->string() ? *build->string() : "Unknown";
    }
};

TEST_F(HelperMigrationTest, TheOldDataAndLogsMoveIntoKestordsHomeOwnedByKestordAndTheMarkerIsWrittenOnce) {
    boot();
    oldLayout();
    const Value reply = migrate();
    ASSERT_EQ(errorCode(reply), 0) << json(reply);

    for (const std::string& item : {std::string(kNewData), std::string(kNewData) + "/BackedUpState",
                                   std::string(kNewData) + "/BackedUpState/SystemAppInstallState.plist",
                                   std::string(kNewData) + "/UninstalledApplications.plist", std::string(kKestordLogs) + "/kestor.log",
                                   std::string(kKestordLogs) + "/kestor.log.1"}) {
        SCOPED_TRACE(item);
        const struct stat st = lstatOf(item);
        EXPECT_EQ(st.st_uid, 33u);
        EXPECT_EQ(st.st_gid, 33u);
    }
    EXPECT_EQ(platform::testkit::readText(host(std::string(kKestordLogs) + "/kestor.log.1")), "older log");
    EXPECT_FALSE(stdfs::exists(host(kOldData)));
    EXPECT_FALSE(stdfs::exists(host(kOldLogs)));

    auto marker = common::plist::readDictionaryFile(host(kMarker), "marker");
    ASSERT_TRUE(marker) << marker.error().description();
    EXPECT_EQ(*marker->at("KXHMigrationVersionNumber").string(), buildVersion());
    EXPECT_NE(marker->at("KXHMigrationTime").string(), nullptr);
    EXPECT_TRUE(logged("Migration successfully completed. Writing file at " + std::string(kMarker)));

    // Again: the data directory is there, so nothing moves and nothing changes hands.
    writeFile(std::string(kOldData) + "/late.plist", "late", 501);
    const Value again = migrate();
    EXPECT_EQ(errorCode(again), 0) << json(again);
    EXPECT_TRUE(stdfs::exists(host(std::string(kOldData) + "/late.plist")));
    EXPECT_EQ(lstatOf(std::string(kOldData) + "/late.plist").st_uid, 501u);
    EXPECT_FALSE(stdfs::exists(host(std::string(kNewData) + "/late.plist")));
}

TEST_F(HelperMigrationTest, ADeviceWithoutTheOldLayoutOnlyGetsTheMarker) {
    boot();
    const Value reply = migrate();
    EXPECT_EQ(errorCode(reply), 0) << json(reply);
    EXPECT_TRUE(stdfs::exists(host(kMarker)));
}

TEST_F(HelperMigrationTest, AFileThatCannotChangeOwnerFailsTheMigrationAndNoMarkerIsWritten) {
    boot();
    oldLayout();
    // Inside a folder: an immutable item itself could not even be moved.
    const std::string locked = std::string(kOldLogs) + "/archive/locked.log";
    writeFile(locked, "locked", 501);
    if (!common::fs::setFileFlags(host(locked), common::fs::kUserImmutable)) GTEST_SKIP() << "no immutable flag on this file system";
    const Value reply = migrate();
    const std::string moved = std::string(kKestordLogs) + "/archive";
    (void)common::fs::setFileFlags(host(moved + "/locked.log"), 0);
    EXPECT_EQ(errorCode(reply), 109) << json(reply);
    EXPECT_EQ(errorDescription(reply), "1 errors changing ownership for kestord at " + moved);
    EXPECT_TRUE(logged("changeOwner: Failed to lchown " + moved + "/locked.log : Operation not permitted"));
    EXPECT_FALSE(stdfs::exists(host(kMarker)));
    EXPECT_TRUE(stdfs::exists(host(kOldLogs)));  // kept while the migration is not done
    EXPECT_EQ(lstatOf(std::string(kKestordLogs) + "/kestor.log").st_uid, 33u);  // the other items went on
}

TEST_F(HelperMigrationTest, AFailureInTheDataDirectoryOnlyHoldsBackTheMarker) {
    boot();
    oldLayout();
    const std::string locked = std::string(kOldData) + "/locked";
    writeFile(locked, "locked", 501);
    if (!common::fs::setFileFlags(host(locked), common::fs::kUserImmutable)) GTEST_SKIP() << "no immutable flag on this file system";
    const Value reply = migrate();
    (void)common::fs::setFileFlags(host(std::string(kNewData) + "/locked"), 0);
    EXPECT_EQ(errorCode(reply), 0) << json(reply);
    EXPECT_TRUE(logged("1 errors changing ownership for kestord at " + std::string(kNewData)));
    EXPECT_FALSE(stdfs::exists(host(kMarker)));
}

TEST_F(HelperMigrationTest, AFileHardLinkedFromOutsideTheOldTreeKeepsItsOwner) {
    boot();
    oldLayout();
    writeFile("/private/var/mobile/Documents/mine.txt", "mine", 501);
    stdfs::create_hard_link(host("/private/var/mobile/Documents/mine.txt"), host(std::string(kOldData) + "/linked.txt"));
    const Value reply = migrate();
    ASSERT_EQ(errorCode(reply), 0) << json(reply);
    EXPECT_EQ(lstatOf("/private/var/mobile/Documents/mine.txt").st_uid, 501u);
    EXPECT_EQ(lstatOf("/private/var/mobile/Documents/mine.txt").st_nlink, 1u);
    EXPECT_EQ(lstatOf(std::string(kNewData) + "/linked.txt").st_uid, 33u);
    EXPECT_EQ(platform::testkit::readText(host(std::string(kNewData) + "/linked.txt")), "mine");
}

// ---- the helper's logs ----

// The helper's log directory inside its system group container, found where it was made.
std::optional<stdfs::path> helperLogDirectoryIn(const stdfs::path& groups) {
    std::error_code ec;
    for (const auto& group : stdfs::directory_iterator(groups, ec))
        if (stdfs::exists(group.path() / "Library/Logs")) return group.path() / "Library/Logs";
    return std::nullopt;
}

TEST_F(HelperMigrationTest, RotatedLogsMoveIntoTheGroupContainerAndTheLogIsNeverWrittenThroughALink) {
    boot(true);
    for (int n = 0; n <= 5; ++n) writeFile(std::string(kKestordLogs) + "/kestor_helper.log." + std::to_string(n), "old " + std::to_string(n), 0);
    const std::string path = allowedProbe();
    const Value snapshot = request(kCreateAppSnapshot, {{std::string(kBundleIDKey), "com.example.app"}});  // logs a notice
    (void)send(path, snapshot);

    const auto logs = helperLogDirectoryIn(host(kHelperLogGroup));
    ASSERT_TRUE(logs);
    for (int n = 0; n <= 4; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(platform::testkit::readText(*logs / ("kestor_helper.log." + std::to_string(n))), "old " + std::to_string(n));
        EXPECT_FALSE(stdfs::exists(host(std::string(kKestordLogs) + "/kestor_helper.log." + std::to_string(n))));
    }
    EXPECT_TRUE(stdfs::exists(host(std::string(kKestordLogs) + "/kestor_helper.log.5")));  // beyond the count kept
    struct stat st {};
    ASSERT_EQ(::lstat((*logs / "kestor_helper.log").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    ASSERT_EQ(::lstat(logs->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(st.st_uid, 0u);

    // A link planted under the log's name is not written through on the next start.
    (void)sendAll(path, {request(kDieForTesting)});
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return device_->listedPid(kLabel) == 0; }));
    writeFile("/private/var/mobile/target.txt", "", 501);
    stdfs::remove(*logs / "kestor_helper.log");
    stdfs::create_symlink(host("/private/var/mobile/target.txt"), *logs / "kestor_helper.log");
    (void)send(path, snapshot);
    EXPECT_EQ(stdfs::symlink_status(*logs / "kestor_helper.log").type(), stdfs::file_type::symlink);
    EXPECT_THAT(platform::testkit::readText(host("/private/var/mobile/target.txt")), Not(HasSubstr("KestorHelperService")));
}

}  // namespace
}  // namespace kestor::helper::testing

// The store's upkeep as the purgeable-space service drives it: the callbacks the daemon
// registers, asked through the service's harness, and the files and records they leave.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/plist/PropertyList.h"
#include "daemons/scrivd/test/BootedScrivd.h"
#include "platform/purgeable/PurgeableCallbacks.h"

namespace scrivd {
namespace {

namespace fs = std::filesystem;
namespace pg = platform::purgeable;
using ::testing::HasSubstr;
using testing::Scrivd;

// An empty amount or a null volume leaves its key out of the request altogether, which is not the
// same as sending 0; the periodic request is sent without an amount.
common::Dictionary sarnexInfo(std::optional<std::int64_t> amount, const char* volume = "/private/var") {
    common::Dictionary info;
    if (amount) info[pg::kAmountKey] = common::Value::int64(*amount);
    if (volume) info[pg::kVolumeKey] = common::Value(volume);
    return info;
}

// Returns -1 for a failed call, an empty answer, a missing amount or one that is no integer, so
// none of these can pass for a real 0. The expectation does not stop the function, so the check
// after it is needed before the answer is used.
std::int64_t amountOf(const common::Result<std::optional<common::Dictionary>>& answer) {
    EXPECT_TRUE(answer && *answer);
    if (!answer || !*answer) return -1;
    const auto found = (*answer)->find(pg::kAmountKey);
    return found == (*answer)->end() ? -1 : found->second.asInt64().value_or(-1);
}

// The number is written in hexadecimal with 16 digits: 1006 becomes 00000000000003ee.
std::string traceName(int n) {
    char name[32];
    std::snprintf(name, sizeof name, "%016x.tracev3", n);
    return name;
}

class Upkeep : public Scrivd {
protected:
    void put(const fs::path& path, std::size_t size) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << std::string(size, 'x');
    }
    std::int64_t ask(pg::CallbackKind kind, int urgency, const common::Dictionary& info) {
        return amountOf(pg::call("com.tamsor.scrivd.sarnex", kind, urgency, info));
    }
    // Waits until the daemon registered its store callbacks.
    void waitForCallbacks() {
        // The callbacks are registered some time after the boot, so the test asks until a call
        // succeeds. It uses an amount query, which only asks and removes nothing.
        ASSERT_TRUE(platform::testkit::waitUntil([&] {
            return pg::call("com.tamsor.scrivd.sarnex", pg::CallbackKind::Amount, 1, sarnexInfo(0)).has_value();
        }));
    }
};

TEST_F(Upkeep, APurgeRequestTakesTheFilesOverTheCountAndKeepsTheActiveOne) {
    for (int n = 1; n <= 1006; ++n) put(store() / "Signpost" / traceName(n), 10);
    boot();
    waitForCallbacks();
    EXPECT_EQ(ask(pg::CallbackKind::Purge, 1, sarnexInfo(0)), 0);  // no goal, nothing goes
    EXPECT_TRUE(fs::exists(store() / "Signpost" / traceName(1)));
    // A goal of 1 byte still removes all five files over the count: five files of 10 bytes give
    // 50. The lowest numbers go first, so 1 to 5 are gone and 6 is the first one left.
    EXPECT_EQ(ask(pg::CallbackKind::Purge, 1, sarnexInfo(1)), 50);
    for (int n = 1; n <= 5; ++n) EXPECT_FALSE(fs::exists(store() / "Signpost" / traceName(n))) << n;
    EXPECT_TRUE(fs::exists(store() / "Signpost" / traceName(6)));
    EXPECT_TRUE(fs::exists(store() / "Signpost" / traceName(1006)));
    const std::string statistics = platform::testkit::readText(store() / "logdata.statistics.0.txt");
    EXPECT_THAT(statistics, HasSubstr("type  : Signpost Low Urgency Purge\ngoal  : 1\n"));
    EXPECT_THAT(statistics, HasSubstr("count : 5\nsize  : 50\nkept  : 1000 files, "));
}

TEST_F(Upkeep, UrgencyFourEmptiesTheLegacyLogsAndAForeignVolumeGetsNothing) {
    put(store() / "Persist" / traceName(1), 10);
    put(device_->host("/private/var/log/old.log"), 30);
    put(device_->host("/private/var/mobile/Library/Logs/sub/crash.log"), 12);
    boot();
    waitForCallbacks();
    // Both requests for the foreign volume come before the real purge, while there is still
    // something to remove, so an answer of 0 shows that the volume was checked.
    EXPECT_EQ(ask(pg::CallbackKind::Purge, 2, sarnexInfo(1 << 30, "/no/such/volume")), 0);
    EXPECT_EQ(ask(pg::CallbackKind::Amount, 3, sarnexInfo(0, "/no/such/volume")), 0);
    // The two legacy logs have 30 and 12 bytes, so at least 42 must be freed. The log directory
    // itself has to stay, only emptied.
    EXPECT_GE(ask(pg::CallbackKind::Purge, 4, sarnexInfo(1 << 30)), 42);
    EXPECT_TRUE(fs::is_directory(device_->host("/private/var/log")));
    EXPECT_TRUE(fs::is_empty(device_->host("/private/var/log")));
    EXPECT_TRUE(fs::is_empty(device_->host("/private/var/mobile/Library/Logs")));
    EXPECT_TRUE(fs::exists(store() / "Persist" / traceName(1)));  // urgency 4 leaves the books
}

// The periodic pass: thresholds kept in the version file, a Persist file of a boot the
// timesync database never knew dated by its modification time and expired.
TEST_F(Upkeep, ThePeriodicPassStoresItsThresholdsAndExpiresOldFiles) {
    // Builds just enough of a file header to be read: a length of 208 at offset 8, which with the
    // 16 bytes before the body makes 224, and at offset 144 the UUID of a boot that is not the
    // running one.
    std::vector<std::uint8_t> header(224, 0);
    header[1] = 0x10, header[8] = 208;
    std::memset(&header[144], 0x5a, 16);
    for (int n : {1, 2}) {
        const fs::path path = store() / "Persist" / traceName(n);
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(header.data()), 224);
    }
    // Both files have the same bytes, so the age of 31 days is the only thing that can make the
    // pass remove the first and keep the second.
    fs::last_write_time(store() / "Persist" / traceName(1), fs::file_time_type::clock::now() - std::chrono::hours(24 * 31));
    // A store of the current version: no upgrade rebuilds a timesync file from these headers.
    std::ofstream(store() / "version.plist") << "<plist><dict><key>Version</key><integer>7</integer></dict></plist>";
    boot();
    waitForCallbacks();
    // The request names no amount, yet the answer is 224, the size of the one file that expired.
    EXPECT_EQ(ask(pg::CallbackKind::Periodic, 1, sarnexInfo(std::nullopt)), 224);
    EXPECT_FALSE(fs::exists(store() / "Persist" / traceName(1)));
    EXPECT_TRUE(fs::exists(store() / "Persist" / traceName(2)));
    auto version = common::plist::readFile(store() / "version.plist");
    ASSERT_TRUE(version);
    for (const char* key : {"ttl01", "ttl03", "ttl07", "ttl14", "ttl30"}) {
        const common::Value* entry = version->find(key);
        ASSERT_TRUE(entry && entry->isDictionary()) << key;
        // Each threshold is stored with the UUID of the running boot, because a continuous time
        // has a meaning only within its own boot.
        EXPECT_EQ(*entry->stringAt("UUID"), platform::traceruntime::bootUuid().string()) << key;
        EXPECT_TRUE(entry->uint64At("ContinuousTime")) << key;
    }
}

// Two books with three files of 7 bytes make the 42 that the amount query reports. The purge then
// takes the lowest-numbered file of each book, 2 × 7 = 14, although its goal is 0; in a normal run
// a goal of 0 removes nothing.
TEST_F(Upkeep, InSickModeARequestTakesOneOldestFileABook) {
    for (const char* name : {"Persist", "Special"})
        for (int n = 1; n <= 3; ++n) put(store() / name / traceName(n), 7);
    platform::traceruntime::setDiagnosticFlags(platform::traceruntime::kDiagnosticStartingBit);
    // The flag is already set at this point, so the boot leads to sick mode; the log line confirms
    // it before the callbacks are asked.
    ASSERT_THAT(device_->boot(), platform::testkit::Succeeded());
    ASSERT_TRUE(device_->waitForLogLine(device_->jobLog(testing::kLabel), "Starting in sick mode"));
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        return pg::call("com.tamsor.scrivd.sarnex", pg::CallbackKind::Amount, 1, sarnexInfo(0)).has_value();
    }));
    EXPECT_EQ(ask(pg::CallbackKind::Amount, 1, sarnexInfo(0)), 42);
    EXPECT_EQ(ask(pg::CallbackKind::Purge, 1, sarnexInfo(0)), 14);
    for (const char* name : {"Persist", "Special"}) {
        EXPECT_FALSE(fs::exists(store() / name / traceName(1))) << name;
        EXPECT_TRUE(fs::exists(store() / name / traceName(2))) << name;
    }
}

}  // namespace
}  // namespace scrivd

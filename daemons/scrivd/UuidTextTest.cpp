/*
 * Runs harvest requests and purges against a temporary device root and checks the files they
 * leave, reading them back byte by byte. A harvest test typically installs a synthetic image at a
 * device path, sends a request for a UUID, waits on the harvest queue and then parses the text
 * file made for that UUID. The purge tests extend the same fixture: they fill the uuidtext tree by
 * hand, shift the wall clock and compare what survives with the statistics record. The shifted
 * clock and the store outlive a test body, so the purge fixture resets both at the end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "common/core/Time.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/scrivd/Catalog.h"
#include "daemons/scrivd/Store.h"
#include "daemons/scrivd/UuidText.h"
#include "daemons/scrivd/test/MachOFixtures.h"
#include "daemons/scrivd/test/TraceFiles.h"
#include "platform/kernelext/KernelExtensions.h"
#include "platform/traceruntime/TraceRuntime.h"

namespace scrivd {
namespace {

namespace fs = std::filesystem;
using testing::FixtureSection;

// A UUID text file as a reader sees it.
struct ReadUuidText {
    std::uint32_t magic = 0, major = 0, minor = 0;
    // Offset in the image, then size, in the order the file lists them.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
    std::vector<std::uint8_t> bytes;
    std::string path;
};

// Parses a 16-byte header, then 8 bytes per range, then the ranges' bytes back to back, then the
// path. With the two ranges 0x20 and 8 long, the bytes start at 16 + 2 * 8 = 32 and the path at 32
// + 40 = 72.
ReadUuidText readUuidText(const fs::path& file) {
    const auto b = testing::fileBytes(file);
    ReadUuidText r;
    // A missing or short file leaves the magic at 0, so a test that compares fields fails there
    // instead of reading past the end.
    if (b.size() < 16) return r;
    r.magic = testing::le<std::uint32_t>(&b[0]), r.major = testing::le<std::uint32_t>(&b[4]), r.minor = testing::le<std::uint32_t>(&b[8]);
    const std::uint32_t n = testing::le<std::uint32_t>(&b[12]);
    std::size_t at = 16, total = 0;
    for (std::uint32_t i = 0; i < n && at + 8 <= b.size(); ++i, at += 8) {
        r.ranges.emplace_back(testing::le<std::uint32_t>(&b[at]), testing::le<std::uint32_t>(&b[at + 4]));
        total += r.ranges.back().second;
    }
    // When the ranges claim more bytes than the file has, the ranges are kept but bytes and path
    // stay empty.
    if (at + total > b.size()) return r;
    r.bytes.assign(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + total));
    // The path ends at its NUL or at the end of the file, whichever comes first.
    r.path.assign(reinterpret_cast<const char*>(&b[at + total]), strnlen(reinterpret_cast<const char*>(&b[at + total]), b.size() - at - total));
    return r;
}

// Dereferences the parse result unchecked, so the text must be a well-formed UUID.
UuidBytes uuidOf(const char* text) { return common::Uuid::parse(text)->bytes(); }

const UuidBytes kA = uuidOf("A1A2A3A4-B1B2-C1C2-D1D2-E1E2E3E4E5E6");
const UuidBytes kB = uuidOf("0B0B0B0B-0B0B-0B0B-0B0B-0B0B0B0B0B0B");

// Counts up from `first` and wraps at 256, so filled(8, 0x80) is 0x80 to 0x87. Different starts
// let a test tell whose bytes ended up in a file.
std::vector<std::uint8_t> filled(std::size_t n, std::uint8_t first) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(first + i);
    return v;
}

// For requests that imageRequest does not cover, such as boot marks, kernel extensions and
// sections sent along: `set` fills in what differs from a default request.
UuidTextRequest make(const UuidBytes& uuid, const std::function<void(UuidTextRequest&)>& set) {
    UuidTextRequest r;
    r.uuid = uuid;
    set(r);
    return r;
}

class UuidText : public ::testing::Test {
protected:
    fs::path uuidtext() const { return root_.path() / "private/var/db/uuidtext"; }
    fs::path textFile(const UuidBytes& uuid) const {
        char path[1024];
        uuidTextPath(nullptr, uuid, 1, path);
        return path;
    }
    void install(const std::string& devicePath, const std::vector<std::uint8_t>& bytes) {
        // The leading slash has to go, because joining an absolute path with operator/ would drop
        // the root and write to the host's own file system. An existing file is replaced, which
        // the repeat test relies on.
        const fs::path host = root_.path() / devicePath.substr(1);
        fs::create_directories(host.parent_path());
        std::ofstream(host, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    }
    void harvest(UuidTextRequest request) {
        uuidTextHarvest(std::move(request));
        // The empty block makes the caller wait its turn on the harvest queue, so that the checks
        // after harvest() look at the result of the request and not at a harvest still under way.
        harvestQueue().sync([] {});
    }
    common::testing::TempDeviceRoot root_;
};

TEST_F(UuidText, AnImagesStringSectionsAndPathMakeItsFile) {
    install("/usr/lib/libsample.dylib", testing::machImage(kA, {{"__cstring", 0x200, filled(0x20, 1)}, {"__const", 0x400, filled(8, 0x80)}}));
    harvest(imageRequest(kA, "/usr/lib/libsample.dylib"));
    const ReadUuidText file = readUuidText(textFile(kA));
    EXPECT_EQ(file.magic, 0x66778899u);
    EXPECT_EQ(file.major, 2u);
    EXPECT_EQ(file.minor, 1u);
    // The ranges carry the sections' offsets in the image, while the bytes below follow each other
    // without the gap between 0x220 and 0x400.
    ASSERT_EQ(file.ranges, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0x200, 0x20}, {0x400, 0x8}}));
    std::vector<std::uint8_t> expected = filled(0x20, 1);
    const auto tail = filled(8, 0x80);
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(file.bytes, expected);
    EXPECT_EQ(file.path, "/usr/lib/libsample.dylib");
    EXPECT_EQ(fs::status(textFile(kA)).permissions(), static_cast<fs::perms>(0644));
    // Nothing but the file is left in its directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(textFile(kA).parent_path()), fs::directory_iterator()), 1);
}

TEST_F(UuidText, AUniversalImageGivesTheSliceOfTheUuidOrUnderTheContainerTheFirst) {
    install("/Applications/Sample.app/Sample",
            testing::universalImage({testing::machImage(kA, {{"__cstring", 0x200, filled(4, 1)}}),
                                     testing::machImage(kB, {{"__oslogstring", 0x300, filled(6, 9)}})}));
    harvest(imageRequest(kB, "/Applications/Sample.app/Sample"));
    // The range is relative to the slice, not to the universal file. The first slice ends at 4096
    // + 0x204 = 4612 and is padded to 8192, so these bytes lie at 8192 + 0x300 in the file, yet
    // 0x300 is what is recorded.
    EXPECT_EQ(readUuidText(textFile(kB)).ranges, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0x300, 6}}));
    EXPECT_FALSE(fs::exists(textFile(kA)));
    // Neither slice has this UUID. With the flag set the first slice is taken, and the file is
    // still named by the UUID of the request.
    const UuidBytes container = uuidOf("C0C0C0C0-0000-0000-0000-000000000001");
    harvest(imageRequest(container, "/Applications/Sample.app/Sample", true));
    EXPECT_EQ(readUuidText(textFile(container)).bytes, filled(4, 1));
}

TEST_F(UuidText, ImagesThatCannotGiveTheirStringsGiveNoFile) {
    install("/usr/lib/encrypted.dylib", testing::machImage(kA, {{"__cstring", 0x100, filled(4, 1)}}, true));
    install("/usr/lib/other.dylib", testing::machImage(kB, {{"__cstring", 0x100, filled(4, 1)}}));
    install("/usr/bin/elf", {0x7f, 'E', 'L', 'F', 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // A header that claims more commands than it has, with a zero command size, ends the walk.
    auto truncated = testing::machImage(kA, {});
    // Offset 16 holds the command count. Offset 36 is the size of the first command: the 32-byte
    // header plus 4.
    testing::putLe<std::uint32_t>(truncated, 16, 50);
    testing::putLe<std::uint32_t>(truncated, 36, 0);
    install("/usr/lib/truncated.dylib", truncated);
    harvest(imageRequest(kA, "/usr/lib/encrypted.dylib"));
    harvest(imageRequest(kA, "/usr/lib/other.dylib"));  // no slice of this UUID
    harvest(imageRequest(kA, "/usr/bin/elf"));
    harvest(imageRequest(kA, "/usr/lib/truncated.dylib"));
    harvest(imageRequest(kA, "/usr/lib/missing.dylib"));
    // The five requests share one UUID and so one possible file, which lets a single check at the
    // end cover them all.
    EXPECT_FALSE(fs::exists(textFile(kA)));
}

TEST_F(UuidText, SectionsSentByTheProcessMustHaveTheImagesSizes) {
    install("/usr/lib/libsample.dylib", testing::machImage(kA, {{"__cstring", 0x200, filled(4, 1)}, {"__oslogstring", 0x300, filled(12, 1)}}));
    // The second section is sent with 10 bytes where the image has 12, so the whole request is
    // refused, including the first section whose 4 bytes do match.
    harvest(make(kA, [&](UuidTextRequest& r) { r.path = "/usr/lib/libsample.dylib"; r.sections = std::array<common::Bytes, 3>{filled(4, 7), filled(10, 7), {}}; }));
    EXPECT_FALSE(fs::exists(textFile(kA)));
    harvest(make(kA, [&](UuidTextRequest& r) { r.path = "/usr/lib/libsample.dylib"; r.sections = std::array<common::Bytes, 3>{filled(4, 7), filled(12, 7), {}}; }));
    const auto file = readUuidText(textFile(kA));
    EXPECT_EQ(file.bytes.size(), 16u);
    // The value 7 comes from the request. The image on disk holds 1 there, so this shows that the
    // sent bytes were stored: 4 + 12 = 16 of them.
    EXPECT_EQ(file.bytes[0], 7);
}

TEST_F(UuidText, ARepeatOnlyRefreshesTheFilesTimes) {
    install("/usr/lib/libsample.dylib", testing::machImage(kA, {{"__cstring", 0x100, filled(4, 1)}}));
    harvest(imageRequest(kA, "/usr/lib/libsample.dylib"));
    const auto before = testing::fileBytes(textFile(kA));
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time(textFile(kA), old);
    // New contents under the same UUID show that the second harvest leaves the stored strings
    // alone: the bytes must still equal the first ones, not 50 onwards.
    install("/usr/lib/libsample.dylib", testing::machImage(kA, {{"__cstring", 0x100, filled(4, 50)}}));
    harvest(imageRequest(kA, "/usr/lib/libsample.dylib"));
    EXPECT_EQ(testing::fileBytes(textFile(kA)), before);
    // The time was set back 48 hours, so anything later than 24 hours after that can only come
    // from the refresh, with a wide margin for clock granularity.
    EXPECT_GT(fs::last_write_time(textFile(kA)), old + std::chrono::hours(24));
}

TEST_F(UuidText, ABootMarkSetsTheAttributeOfAnExistingFileOnly) {
    harvest(make(kB, [&](UuidTextRequest& r) { r.bootMark = true; }));
    EXPECT_FALSE(fs::exists(textFile(kB)));
    install("/usr/lib/libsample.dylib", testing::machImage(kA, {{"__cstring", 0x100, filled(4, 1)}}));
    harvest(imageRequest(kA, "/usr/lib/libsample.dylib"));
    harvest(make(kA, [&](UuidTextRequest& r) { r.bootMark = true; }));
    char value[64] = {};
    // The value is the boot UUID's 36 characters and a closing NUL, 37 bytes. The purge tells a
    // locked file by this same form.
    ASSERT_EQ(::getxattr(textFile(kA).c_str(), kBootAttribute, value, sizeof value), 37);
    EXPECT_EQ(std::string(value), platform::traceruntime::bootUuidString());
}

TEST_F(UuidText, AKernelExtensionsFileHoldsItsPathAndTheBoot) {
    common::Value info{common::Dictionary{}};
    // The request carries just a UUID, so the extension has to be found by this entry and not by
    // its key in the list.
    info.set("OSBundleTextUUID", common::Value::bytes(kB.data(), 16));
    info.set("OSBundleExecutablePath", "/System/Library/Extensions/Sample.kext/Sample");
    common::Value loaded{common::Dictionary{}};
    loaded.set("com.example.sample", info);
    const fs::path list = root_.path() / (std::string(platform::kernelext::kLoadedExtensionsPath).substr(1));
    fs::create_directories(list.parent_path());
    ASSERT_TRUE(common::fs::writeFileAtomically(list, *common::plist::writeXml(loaded)));
    harvest(make(kB, [&](UuidTextRequest& r) { r.kernel = true; }));
    const auto file = readUuidText(textFile(kB));
    EXPECT_TRUE(file.ranges.empty());
    EXPECT_EQ(file.path, "/System/Library/Extensions/Sample.kext/Sample");
    // A null buffer of size 0 asks getxattr for the length alone.
    EXPECT_EQ(::getxattr(textFile(kB).c_str(), kBootAttribute, nullptr, 0), 37);
    // An extension the kernel does not list gives nothing.
    harvest(make(kA, [&](UuidTextRequest& r) { r.kernel = true; }));
    EXPECT_FALSE(fs::exists(textFile(kA)));
}

// The purge keeps what is in use, locked by this boot or recent, and removes the rest with
// whatever does not belong in the tree.
class UuidPurge : public UuidText {
protected:
    // Writes 4 bytes with the current time as the modification time. Files become old in these
    // tests by moving the wall clock, not by changing their times.
    fs::path put(const fs::path& relative) {
        const fs::path path = uuidtext() / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "text";
        return path;
    }
    // Gives an empty string when there is no statistics file yet.
    std::string statistics() const {
        std::ifstream in(root_.path() / "private/var/db/diagnostics/logdata.statistics.0.txt");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void SetUp() override {
        createStoreQueue();
        storeInitialize();
    }
    // Without the reset of the offset, later tests in this process would run with a clock a day
    // ahead.
    void TearDown() override {
        common::setWallClockOffsetForDevice(0);
        storeResetForTesting();
    }
};

TEST_F(UuidPurge, OldUnusedFilesGoInUseLockedAndRecentOnesStay) {
    // A text file's UUID is split in its path: two digits name the directory and the other 30 the
    // file. The same 30 digits under AB, CD and CE therefore stand for three UUIDs.
    const std::string digits30 = "0102030405060708090A0B0C0D0E0F";
    const UuidBytes inCatalog = uuidOf("AB010203-0405-0607-0809-0A0B0C0D0E0F");
    Catalog catalog;
    catalogAddUuid(catalog, inCatalog);
    const auto chunk = catalogSerialize(catalog);
    // The trace file consists of this one catalog chunk, which is enough for the purge to count
    // AB010203... as in use.
    std::ofstream(root_.path() / "private/var/db/diagnostics/Persist/0000000000000001.tracev3", std::ios::binary)
        .write(reinterpret_cast<const char*>(chunk.data()), static_cast<long>(chunk.size()));
    put("AB/" + digits30);                                     // in a catalog
    const fs::path lockedFile = put("CD/" + digits30);         // this boot's
    const std::string boot = platform::traceruntime::bootUuidString();
    ASSERT_EQ(::setxattr(lockedFile.c_str(), kBootAttribute, boot.c_str(), boot.size() + 1, 0), 0);
    const fs::path noNul = put("CE/" + digits30);              // 36 bytes: not locked
    ASSERT_EQ(::setxattr(noNul.c_str(), kBootAttribute, boot.c_str(), boot.size(), 0), 0);
    put("ef/0102030405060708090a0b0c0d0e0f");                  // lower case, old
    put("dsc/" + digits30);                                    // 30 digits in dsc
    put("AB/" + digits30 + "00");                              // 32 digits in AB
    put("stray");                                              // a file in the root
    put("XYZ/file");                                           // a directory that does not belong
    put("AB/sub/file");
    fs::create_symlink("/etc/passwd", uuidtext() / "AB" / "link");

    // Puts the files just written at least 86406 seconds in the past, beyond the limit of a day.
    common::setWallClockOffsetForDevice(86401 + 5);
    const std::uint64_t freed = uuidTextPurge();
    // The CE and ef files. The strays and misplaced files are removed as well but do not add to
    // the freed count.
    EXPECT_EQ(freed, 8u);  // two old files of 4 bytes
    EXPECT_TRUE(fs::exists(uuidtext() / "AB" / digits30));
    EXPECT_TRUE(fs::exists(lockedFile));
    EXPECT_FALSE(fs::exists(noNul));
    EXPECT_FALSE(fs::exists(uuidtext() / "ef/0102030405060708090a0b0c0d0e0f"));
    for (const char* gone : {"dsc/0102030405060708090A0B0C0D0E0F", "stray", "XYZ", "AB/sub", "AB/link"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(uuidtext() / gone))) << gone;
    const std::string record = statistics();
    EXPECT_NE(record.find("--- !scrivd uuid purge records\ntime  : "), std::string::npos);
    EXPECT_NE(record.find("    - CE010203-0405-0607-0809-0A0B0C0D0E0F\n"), std::string::npos) << record;
    // The record spells the UUID in upper case although the directory and file names were lower
    // case.
    EXPECT_NE(record.find("    - EF010203-0405-0607-0809-0A0B0C0D0E0F\n"), std::string::npos);
    EXPECT_NE(record.find("    - " + (uuidtext() / "stray").string() + " [default]\n"), std::string::npos);
    EXPECT_NE(record.find("    - " + (uuidtext() / "XYZ").string() + "\n"), std::string::npos);
    EXPECT_NE(record.find("    - " + (uuidtext() / "AB/link").string() + " [symlink]\n"), std::string::npos);
    EXPECT_NE(record.find("files_in_use: 1\nfiles_locked: 1\nfiles_recent: 0\n\n"), std::string::npos) << record;
}

TEST_F(UuidPurge, AFileADayOldStaysAndNothingDeletedWritesNoRecord) {
    put("AB/0102030405060708090A0B0C0D0E0F");
    const std::string before = statistics();
    // Five seconds short of a day, which leaves the test that long to run before the file would
    // count as old.
    common::setWallClockOffsetForDevice(86400 - 5);
    EXPECT_EQ(uuidTextPurge(), 0u);
    EXPECT_TRUE(fs::exists(uuidtext() / "AB/0102030405060708090A0B0C0D0E0F"));
    EXPECT_EQ(statistics(), before);
}

}  // namespace
}  // namespace scrivd

/*
 * Builds small synthetic shared caches and loaded-extension lists in memory, then checks the cache
 * walk and the text files made from them byte by byte. The walk tests start from one well-formed
 * cache and damage a single field at a time, so each expected result points to one bound. The text
 * tests place their input under a temporary device root, run the harvest or the kernel-cache
 * writer, and read the result back from the path uuidTextPath gives. Their expected offsets follow
 * from the file layout: a 16-byte header, 16 bytes per range, 28 per image, then string bytes and
 * paths.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/scrivd/SharedCacheText.h"
#include "daemons/scrivd/SharedCacheWalk.h"
#include "daemons/scrivd/UuidText.h"
#include "daemons/scrivd/test/MachOFixtures.h"
#include "daemons/scrivd/test/TraceFiles.h"
#include "platform/kernelext/KernelExtensions.h"

namespace scrivd {
namespace {

namespace fs = std::filesystem;
using testing::putLe;

constexpr std::uint64_t kBase = 0x180000000ull;
const UuidBytes kCacheUuid = common::Uuid::parse("DC000000-0000-4000-8000-0000000000DC")->bytes();

// One repeated byte makes an image recognisable in the output from any single byte of its UUID.
std::array<std::uint8_t, 16> uuidByte(std::uint8_t b) {
    std::array<std::uint8_t, 16> u;
    u.fill(b);
    return u;
}

// A cache of `size` bytes: one mapping of all of it, images at the given file offsets with
// their paths, each a 64-bit image whose __TEXT segment spans 0x1000 bytes.
struct FixtureImage {
    // Serves as both file offset and distance from kBase, because the fixture's one mapping starts
    // at file offset 0.
    std::uint32_t offset;
    std::string path;
    std::array<std::uint8_t, 16> uuid;
    // File offset of the path. Its place relative to the first image's header decides whether the
    // walk calls the entry an alias.
    std::uint32_t pathAt;
};

// The caller must keep paths and images apart and inside `size`, since nothing here checks for
// overlap. The image table starts at 0x120 with 32 bytes per entry, so two entries end at 0x160
// and a path at 0x180 is clear of them.
std::vector<std::uint8_t> sharedCache(std::size_t size, const std::vector<FixtureImage>& images, const char* magic = "vevu_v1   arm64") {
    std::vector<std::uint8_t> c(size, 0);
    // The magic is copied without its NUL; the zero-filled buffer supplies the terminator.
    std::memcpy(c.data(), magic, std::strlen(magic));
    // Header fields the walk reads: mapping table offset and count, then image table offset and
    // count.
    putLe<std::uint32_t>(c, 16, 0x100);
    putLe<std::uint32_t>(c, 20, 1);
    putLe<std::uint32_t>(c, 24, 0x120);
    putLe<std::uint32_t>(c, 28, static_cast<std::uint32_t>(images.size()));
    // The UUID sits at 0x58, where the harvest compares it and the writer takes the output file's
    // UUID from.
    std::memcpy(c.data() + 0x58, kCacheUuid.data(), 16);
    putLe<std::uint64_t>(c, 0x100, kBase);
    putLe<std::uint64_t>(c, 0x108, size);
    putLe<std::uint64_t>(c, 0x110, 0);
    for (std::size_t i = 0; i < images.size(); ++i) {
        const FixtureImage& f = images[i];
        putLe<std::uint64_t>(c, 0x120 + 32 * i, kBase + f.offset);
        putLe<std::uint32_t>(c, 0x120 + 32 * i + 24, f.pathAt);
        std::memcpy(c.data() + f.pathAt, f.path.c_str(), f.path.size() + 1);
        // The digit in the string is the image's index in the list, so the output shows which
        // image a range came from: "str0" for the first, "str1" for the second.
        auto image = testing::machImage(f.uuid, {{"__cstring", 0x200, {'s', 't', 'r', static_cast<std::uint8_t>('0' + i)}}});
        // The segment command starts at 56, after the 32-byte Mach-O header and a 24-byte UUID
        // command. Its address must agree with the image table entry, and its memory size must not
        // be below its file size or the walk fails.
        putLe<std::uint64_t>(image, 56 + 24, kBase + f.offset);  // vmaddr
        putLe<std::uint64_t>(image, 56 + 32, 0x1000);            // vmsize
        putLe<std::uint64_t>(image, 56 + 48, 0x1000);            // filesize
        std::memcpy(c.data() + f.offset, image.data(), image.size());
    }
    return c;
}

TEST(SharedCacheWalk, EveryBoundIsChecked) {
    auto ok = sharedCache(0xA000, {{0x8000, "/usr/lib/a.dylib", uuidByte(1), 0x180}});
    int segments = 0;
    auto count = [&](const SharedCacheImage&, const SharedCacheSegment&) { ++segments; };
    EXPECT_EQ(sharedCacheWalk(ok.data(), ok.size(), count), 0);
    EXPECT_EQ(segments, 1);
    // Size 0 means the length is unknown, so the limit comes from the mapping: offset 0 plus
    // 0xA000.
    EXPECT_EQ(sharedCacheWalk(ok.data(), 0, count), 0);  // bounded by the mapping's end
    EXPECT_EQ(sharedCacheWalk(ok.data(), kSharedCacheMinimumSize - 1, count), -1);
    auto badMagic = ok;
    badMagic[5] = 'X';
    EXPECT_EQ(sharedCacheWalk(badMagic.data(), badMagic.size(), count), -1);
    // With no images the visitor is not called; this case only shows that the magic is accepted by
    // its armv7 prefix.
    auto armv7k = sharedCache(0xA000, {}, "vevu_v1  armv7k");
    EXPECT_EQ(sharedCacheWalk(armv7k.data(), armv7k.size(), count), 0);
    auto mappingPastEnd = ok;
    // One byte more than the buffer holds is enough to fail the mapping check.
    putLe<std::uint64_t>(mappingPastEnd, 0x108, 0xA001);
    EXPECT_EQ(sharedCacheWalk(mappingPastEnd.data(), mappingPastEnd.size(), count), -1);
    auto zeroCommand = ok;
    putLe<std::uint32_t>(zeroCommand, 0x8000 + 36, 0);  // the first command's size
    // Reset because the earlier successful walks also counted. A command size below 8 ends the
    // command loop quietly, so the walk still returns 0 but reports no segment.
    segments = 0;
    EXPECT_EQ(sharedCacheWalk(zeroCommand.data(), zeroCommand.size(), count), 0);
    EXPECT_EQ(segments, 0);
    // A path at the very end without its NUL is refused.
    auto pathPastEnd = ok;
    // The offset 0x9FFF is itself inside the cache, so the failure comes from the search for a NUL
    // in the one byte left.
    putLe<std::uint32_t>(pathPastEnd, 0x120 + 24, 0xA000 - 1);
    pathPastEnd[0xA000 - 1] = 'x';
    EXPECT_EQ(sharedCacheWalk(pathPastEnd.data(), pathPastEnd.size(), count), -1);
}

TEST(SharedCacheWalk, AliasesAreTheEntriesWhosePathLiesBeforeTheFirstImage) {
    // Both entries name the image at 0x8000. The path at 0x9800 lies after that header and gives
    // 0; the one at 0x180 lies before it and gives 1.
    auto cache = sharedCache(0xA000, {{0x8000, "/usr/lib/a.dylib", uuidByte(1), 0x9800}, {0x8000, "/usr/lib/alias.dylib", uuidByte(1), 0x180}});
    std::vector<std::uint32_t> aliases;
    EXPECT_EQ(sharedCacheWalk(cache.data(), cache.size(), [&](const SharedCacheImage& i, const SharedCacheSegment&) { aliases.push_back(i.isAlias); }), 0);
    EXPECT_EQ(aliases, (std::vector<std::uint32_t>{0, 1}));
}

TEST(SharedCacheText, ImagesAreTabledByTextOffsetWithTheirStringsAndPaths) {
    common::testing::TempDeviceRoot root;
    // The images are listed in descending offset order to exercise the sorting. Both paths lie
    // beyond 0x8000, the first entry's header, so neither image is dropped as an alias.
    auto cache = sharedCache(0xA000, {{0x8000, "/usr/lib/one.dylib", uuidByte(1), 0x9800}, {0x4000, "/usr/lib/two.dylib", uuidByte(2), 0x9900}});
    // The leading slash is cut because joining an absolute path with `/` would discard the
    // temporary root.
    const fs::path dir = root.path() / std::string(kSharedCacheDirectory).substr(1);
    fs::create_directories(dir);
    // A decoy: the name has the cache prefix, but the harvest must skip the .map suffix.
    std::ofstream(dir / "vevu_shared_cache_arm64.map") << "not a cache";
    std::ofstream(dir / "vevu_shared_cache_arm64", std::ios::binary).write(reinterpret_cast<const char*>(cache.data()), static_cast<long>(cache.size()));
    sharedCacheTextHarvest(kCacheUuid);
    char path[1024];
    uuidTextPath(nullptr, kCacheUuid, 3, path);
    const auto f = testing::fileBytes(path);
    // Stops the test before the header reads below could index past a short or absent file.
    ASSERT_GE(f.size(), 16u);
    EXPECT_EQ(testing::le<std::uint32_t>(&f[0]), 0x64736368u);
    EXPECT_EQ(testing::le<std::uint32_t>(&f[4]), 1u);
    ASSERT_EQ(testing::le<std::uint32_t>(&f[8]), 2u);   // ranges
    ASSERT_EQ(testing::le<std::uint32_t>(&f[12]), 2u);  // UUIDs
    // Ranges by start: two's string at 0x4200 (its image first in the table), then one's.
    EXPECT_EQ(testing::le<std::uint32_t>(&f[16 + 4]), 0x4200u);
    EXPECT_EQ(testing::le<std::uint32_t>(&f[16 + 0]), 0u);
    EXPECT_EQ(testing::le<std::uint32_t>(&f[32 + 4]), 0x8200u);
    EXPECT_EQ(testing::le<std::uint32_t>(&f[32 + 0]), 1u);
    // The image table follows the 16-byte header and two 16-byte ranges, so it starts at 48. Each
    // row holds offset, size, UUID at +8 and path offset at +24.
    const std::size_t uuids = 16 + 32;
    EXPECT_EQ(testing::le<std::uint32_t>(&f[uuids]), 0x4000u);
    EXPECT_EQ(f[uuids + 8], 2);
    EXPECT_EQ(testing::le<std::uint32_t>(&f[uuids + 28]), 0x8000u);
    // Two 28-byte rows put the string bytes at 104, in the order of the sorted ranges, so "str1"
    // comes before "str0".
    const std::size_t bytes = uuids + 56;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[bytes]), 4), "str1");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[bytes + 4]), 4), "str0");
    // The image added first keeps the first path offset.
    const std::uint32_t onePath = testing::le<std::uint32_t>(&f[uuids + 28 + 24]);
    // Paths follow the 8 string bytes in the order the images were added, not in table order.
    EXPECT_EQ(onePath, bytes + 8);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[onePath])), "/usr/lib/one.dylib");
}

TEST(SharedCacheText, TheKernelCacheFileHoldsTheExtensionsLogStrings) {
    common::testing::TempDeviceRoot root;
    // Each id gets its own load address, 0x100 apart, so the text offsets differ. No executable
    // path is set, so the writer falls back to the kernel's path.
    auto kext = [](std::uint8_t id, std::optional<common::Bytes> strings) {
        common::Value info{common::Dictionary{}};
        info.set("OSBundleTextUUID", common::Value::bytes(uuidByte(id).data(), 16));
        info.set("OSBundleCacheLoadAddress", common::Value(static_cast<long long>(0x1000000)));
        info.set("OSBundleLoadAddress", common::Value(static_cast<long long>(0x1000000 + 0x100 * id)));
        info.set("OSBundleExecLoadAddress", common::Value(static_cast<long long>(0x1000000 + 0x100 * id)));
        info.set("OSBundleExecLoadSize", common::Value(static_cast<long long>(0x80)));
        if (strings) info.set("OSBundleLogStrings", common::Value(*strings));
        return info;
    };
    // An 8-byte head with the entry count at 4, one 8-byte entry of offset and length, then 3
    // string bytes.
    common::Bytes strings(8 + 8 + 3, 0);
    strings[4] = 1;                     // one entry
    strings[8] = 0x10, strings[12] = 3;  // offset 0x10, 3 bytes
    std::memcpy(&strings[16], "abc", 3);
    common::Value loaded{common::Dictionary{}};
    loaded.set("com.example.one", kext(1, strings));
    // Seven bytes cannot hold the 8-byte head, so this extension is left out entirely. The next
    // one has no strings at all and still gets a table row.
    loaded.set("com.example.short", kext(2, common::Bytes(7, 0)));
    loaded.set("com.example.none", kext(3, std::nullopt));
    const fs::path list = root.path() / std::string(platform::kernelext::kLoadedExtensionsPath).substr(1);
    fs::create_directories(list.parent_path());
    ASSERT_TRUE(common::fs::writeFileAtomically(list, *common::plist::writeXml(loaded)));
    const UuidBytes kernel = uuidByte(0x4b);
    EXPECT_EQ(kernelCacheTextWrite(kernel), 0);
    char path[1024];
    // The file is stored under the UUID derived from the kernel's, not under the kernel's own.
    uuidTextPath(nullptr, kernelCacheUuid(kernel), 3, path);
    const auto f = testing::fileBytes(path);
    ASSERT_GE(f.size(), 16u);
    EXPECT_EQ(testing::le<std::uint32_t>(&f[8]), 1u);   // one range
    EXPECT_EQ(testing::le<std::uint32_t>(&f[12]), 2u);  // the 7-byte one left out
    // Load address 0x1000100 plus string offset 0x10, less the cache load address 0x1000000.
    EXPECT_EQ(testing::le<std::uint32_t>(&f[16 + 4]), 0x110u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[16 + 16 + 56]), 3), "abc");
}

}  // namespace
}  // namespace scrivd

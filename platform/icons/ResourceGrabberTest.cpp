/*
 * Exercises the icon cache and the rendering on real files below a temporary device root. The
 * fixture creates the store folders of two pairings; a third path, ending in "none", is left
 * missing on purpose to cover a pairing without storage. Since madeUpIcon also supplies expected
 * bytes in the rendering test, a separate test takes its PNG apart chunk by chunk with zlib.
 */
#include "platform/icons/ResourceGrabber.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/appregistry/ApplicationProxy.h"

namespace platform::icons {
namespace {

// The counterpart of the renderer's big-endian writer. The caller must make sure that four bytes
// follow `at`.
std::uint32_t readBigEndian(const common::Bytes& bytes, std::size_t at) {
    return (std::uint32_t(bytes[at]) << 24) | (std::uint32_t(bytes[at + 1]) << 16) | (std::uint32_t(bytes[at + 2]) << 8) |
           bytes[at + 3];
}

class ResourceGrabberTest : public ::testing::Test {
protected:
    // The cache never creates a pairing's store folder itself, so without these directories every
    // store call would fail.
    void SetUp() override {
        for (const char* path : {kFirstPairing, kSecondPairing}) std::filesystem::create_directories(common::fs::hostPath(path));
    }
    static constexpr const char* kFirstPairing = "/var/mobile/Library/DeviceRegistry/first";
    static constexpr const char* kSecondPairing = "/var/mobile/Library/DeviceRegistry/second";
    // GoogleTest builds a new fixture for each test, so each has its own root. As a member it is
    // constructed before SetUp asks for host paths.
    common::testing::TempDeviceRoot root_;
};

TEST_F(ResourceGrabberTest, TheCacheKeepsEachIconUnderItsVariantBundleAndPairing) {
    const common::Bytes icon{1, 2, 3};
    // One icon is stored, then each part of the key is changed alone: variant, bundle identifier,
    // pairing. The last look-up names a store folder that does not exist.
    ASSERT_TRUE(IconCache::store(icon, 5, "com.example.app", kFirstPairing));
    EXPECT_EQ(IconCache::lookUp(5, "com.example.app", kFirstPairing), icon);
    EXPECT_FALSE(IconCache::lookUp(7, "com.example.app", kFirstPairing));
    EXPECT_FALSE(IconCache::lookUp(5, "com.example.other", kFirstPairing));
    EXPECT_FALSE(IconCache::lookUp(5, "com.example.app", kSecondPairing));
    EXPECT_FALSE(IconCache::lookUp(5, "com.example.app", "/var/mobile/Library/DeviceRegistry/none"));

    const common::Bytes newer{9};
    // Storing under a key already in use replaces the icon.
    ASSERT_TRUE(IconCache::store(newer, 5, "com.example.app", kFirstPairing));
    EXPECT_EQ(IconCache::lookUp(5, "com.example.app", kFirstPairing), newer);
    // No store folder, nowhere to cache.
    EXPECT_FALSE(IconCache::store(icon, 5, "com.example.app", "/var/mobile/Library/DeviceRegistry/none"));
    // No pairing: nothing is kept anywhere.
    EXPECT_FALSE(IconCache::store(icon, 6, "com.example.app", std::nullopt));
    for (const char* pairing : {kFirstPairing, kSecondPairing}) EXPECT_FALSE(IconCache::lookUp(6, "com.example.app", pairing));
}

TEST_F(ResourceGrabberTest, InvalidatingDropsOnlyThatPairingsIcons) {
    ASSERT_TRUE(IconCache::store({1}, 0, "com.example.app", kFirstPairing));
    // A second variant puts the icons in two subfolders, so the purge has to take the whole tree
    // and not just one folder.
    ASSERT_TRUE(IconCache::store({2}, 1, "com.example.app", kFirstPairing));
    ASSERT_TRUE(IconCache::store({3}, 0, "com.example.app", kSecondPairing));
    ASSERT_TRUE(IconCache::invalidate(kFirstPairing));
    EXPECT_FALSE(IconCache::lookUp(0, "com.example.app", kFirstPairing));
    EXPECT_FALSE(IconCache::lookUp(1, "com.example.app", kFirstPairing));
    EXPECT_EQ(IconCache::lookUp(0, "com.example.app", kSecondPairing), common::Bytes{3});
    EXPECT_TRUE(IconCache::invalidate(kFirstPairing));  // nothing left: still fine
    // Storing must work after a purge, which means creating the cache folder anew.
    ASSERT_TRUE(IconCache::store({4}, 0, "com.example.app", kFirstPairing));
    EXPECT_EQ(IconCache::lookUp(0, "com.example.app", kFirstPairing), common::Bytes{4});
}

TEST_F(ResourceGrabberTest, BundleIdentifiersThatAreNotOneFileNameAreNeverCached) {
    // These cover the ways an identifier can fail as a file name: separators, a parent reference,
    // a leading dot and no characters at all.
    for (const char* id : {"../second/ResourceGrabberIcons/0/x", "a/b", "..", ".hidden", ""}) {
        EXPECT_FALSE(IconCache::store({1}, 0, id, kFirstPairing)) << id;
        EXPECT_FALSE(IconCache::lookUp(0, id, kFirstPairing)) << id;
    }
    // The first identifier spells out the second pairing's cache, which must not have come into
    // being.
    EXPECT_FALSE(std::filesystem::exists(common::fs::hostPath(std::string(kSecondPairing) + "/ResourceGrabberIcons")));
}

TEST_F(ResourceGrabberTest, RenderingUsesTheBundlesIconElseAMadeUpOneOfTheVariantsSize) {
    appregistry::ApplicationProxy withIcon;
    withIcon.bundleIdentifier = "com.example.icon";
    withIcon.bundleURL = "/Applications/Icon.app";
    // No variant has the size 12, so these bytes cannot be mistaken for a made-up icon of variant
    // 3, which would be 60 pixels.
    const common::Bytes bundled = madeUpIcon("the bundle's own", 12);
    std::filesystem::create_directories(common::fs::hostPath("/Applications/Icon.app"));
    ASSERT_TRUE(common::fs::writeFileAtomically(common::fs::hostPath("/Applications/Icon.app/Icon.png"), bundled, 0644));
    // The empty dictionary names no icon, so Icon.png has to be found without an entry pointing to
    // it.
    ASSERT_TRUE(common::fs::writeFileAtomically(common::fs::hostPath("/Applications/Icon.app/Info.plist"),
                                                *common::plist::writeXml(common::Value(common::Dictionary{})), 0644));
    EXPECT_EQ(iconData("com.example.icon", 3, &withIcon), bundled);

    // This bundle's folder is never created, which leads to the made-up icon.
    appregistry::ApplicationProxy without;
    without.bundleIdentifier = "com.example.plain";
    without.bundleURL = "/Applications/Plain.app";
    // The first and last variants and two between them: 29, 80, 120 and 98 pixels.
    for (std::int32_t variant : {0, 5, 7, kIconVariantCount - 1}) {
        auto made = iconData("com.example.plain", variant, &without);
        ASSERT_TRUE(made) << variant;
        EXPECT_EQ(*made, madeUpIcon("com.example.plain", *iconVariantSize(variant)));
        // The width follows the 8-byte signature, the 4-byte length and the 4-byte type, hence
        // offset 16.
        EXPECT_EQ(readBigEndian(*made, 16), *iconVariantSize(variant));  // the header's width
    }
    EXPECT_NE(madeUpIcon("com.example.a", 29), madeUpIcon("com.example.b", 29));
    // One below the range and the first value past it; then a valid variant without a record.
    EXPECT_FALSE(iconData("com.example.plain", -1, &without));
    EXPECT_FALSE(iconData("com.example.plain", kIconVariantCount, &without));
    EXPECT_FALSE(iconData("com.example.plain", 0, nullptr));
}

TEST_F(ResourceGrabberTest, TheMadeUpIconIsAWellFormedPng) {
    const common::Bytes png = madeUpIcon("com.example.app", 4);
    // IHDR, IDAT, IEND, each with a sound CRC; IDAT inflates to 4 rows of a filter byte and 4 pixels.
    std::size_t at = 8;
    std::vector<std::string> chunks;
    common::Bytes idat;
    // A chunk has 12 bytes besides its body: length, type and CRC. Fewer than that left means the
    // end.
    while (at + 12 <= png.size()) {
        const std::uint32_t length = readBigEndian(png, at);
        const std::string type(png.begin() + at + 4, png.begin() + at + 8);
        const uLong crc = crc32(crc32(0, nullptr, 0), png.data() + at + 4, length + 4);
        EXPECT_EQ(readBigEndian(png, at + 8 + length), static_cast<std::uint32_t>(crc)) << type;
        if (type == "IDAT") idat.assign(png.begin() + at + 8, png.begin() + at + 8 + length);
        chunks.push_back(type);
        at += 12 + length;
    }
    EXPECT_EQ(chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    // Larger than the 52 bytes expected, so that somewhat too much data would show up in `size`
    // rather than as a failed call.
    common::Bytes rows(64);
    uLongf size = rows.size();
    ASSERT_EQ(uncompress(rows.data(), &size, idat.data(), idat.size()), Z_OK);
    // 4 rows of 13 bytes make 52.
    EXPECT_EQ(size, 4u * (1 + 4 * 3));
}

}  // namespace
}  // namespace platform::icons

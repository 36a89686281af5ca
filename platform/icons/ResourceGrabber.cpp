/*
 * Supplies an app's icon as PNG bytes and keeps such bytes in a disk cache, one per pairing.
 * iconData prefers the icon of the app's bundle and otherwise draws a flat square, putting the PNG
 * together by hand with zlib. It neither reads nor fills the cache, so joining the two is up to
 * the caller. The cache methods hold no state: each opens the store folder afresh, and look-up and
 * storing build their path through cacheEntry, which keeps the two in step.
 */
#include "platform/icons/ResourceGrabber.h"

#include <fcntl.h>
#include <zlib.h>

#include <array>

#include "common/fs/DeviceRoot.h"
#include "common/fs/Directory.h"
#include "common/plist/PropertyList.h"
#include "platform/appregistry/ApplicationProxy.h"
#include "platform/icons/IconRenderer.h"

namespace platform::icons {

namespace {

// The cache's folder inside a pairing's store folder, one subfolder per variant.
constexpr std::string_view kCacheFolder = "ResourceGrabberIcons";
// 4 MiB (4,194,304 bytes). Both store and lookUp use it, so an icon that was accepted for writing
// is also small enough to be read back.
constexpr std::size_t kCachedIconLimit = 4 << 20;
constexpr std::size_t kInfoLimit = 1 << 20;
// Indexed by variant, so the order matters: variant 3 is 60 pixels, variant 15 is 98. Raising
// kIconVariantCount without adding a size here would leave a zero at the end.
constexpr std::array<std::uint32_t, kIconVariantCount> kVariantSizes = {29, 40, 58, 60, 76, 80, 87, 120,
                                                                         152, 167, 180, 24, 27, 44, 86, 98};

// PNG stores its integers most significant byte first: 29 becomes 00 00 00 1d.
void appendBigEndian(common::Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The length field counts the body alone, while the CRC covers type and body. That is why typeAt
// is taken after the length is written and 4 is added to the body size. The fifth char of `type`
// is the terminating NUL, which is not copied.
void appendChunk(common::Bytes& out, const char (&type)[5], const common::Bytes& body) {
    appendBigEndian(out, static_cast<std::uint32_t>(body.size()));
    const std::size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    const uLong crc = crc32(crc32(0, nullptr, 0), out.data() + typeAt, static_cast<uInt>(body.size() + 4));
    appendBigEndian(out, static_cast<std::uint32_t>(crc));
}

// With `create`, only the cache folder is made. The pairing's store folder must already exist,
// otherwise the result is none.
std::optional<common::fs::Directory> storeFolder(std::string_view storePath, bool create) {
    auto fd = common::fs::openBeneath(storePath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!fd) return std::nullopt;
    auto store = common::fs::Directory::adopt(std::move(*fd));
    if (!store) return std::nullopt;
    if (create && !store->makeDirectories(kCacheFolder, 0700)) return std::nullopt;
    return std::move(*store);
}

// Variant 5 of com.example.app gives "ResourceGrabberIcons/5/com.example.app.png". The component
// check comes first, so front() only sees identifiers that passed it.
std::optional<std::string> cacheEntry(std::int32_t variant, std::string_view bundleID) {
    if (!common::fs::isSinglePathComponent(bundleID) || bundleID.front() == '.') return std::nullopt;
    return std::string(kCacheFolder) + "/" + std::to_string(variant) + "/" + std::string(bundleID) + ".png";
}

// Any failure (no folder, no Info.plist, one over the limit, a root that is not a dictionary) ends
// in an empty value, so the search for an icon goes on without the property list.
common::Value bundleInfo(const std::string& bundlePath) {
    auto fd = common::fs::openBeneath(bundlePath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!fd) return {};
    auto bundle = common::fs::Directory::adopt(std::move(*fd));
    auto bytes = bundle ? bundle->readFile("Info.plist", kInfoLimit) : common::Result<common::Bytes>(common::Bytes{});
    auto info = bytes ? common::plist::read(*bytes) : common::Result<common::Value>(common::Value());
    return info && info->dictionary() ? *info : common::Value();
}

}  // namespace

std::optional<std::uint32_t> iconVariantSize(std::int32_t variant) {
    if (variant < 0 || variant >= kIconVariantCount) return std::nullopt;
    return kVariantSizes[static_cast<std::size_t>(variant)];
}

// The colour is the hash's three low bytes and the top byte is dropped, so different identifiers
// may share a colour. Nothing else varies, which keeps the bytes the same for the same arguments.
common::Bytes madeUpIcon(std::string_view bundleID, std::uint32_t size) {
    // FNV-1a of the identifier gives the colour.
    std::uint32_t hash = 2166136261u;
    // The cast keeps a char above 0x7f from being sign-extended into the upper bits before the
    // XOR.
    for (char c : bundleID) hash = (hash ^ static_cast<std::uint8_t>(c)) * 16777619u;
    const std::array<std::uint8_t, 3> rgb = {static_cast<std::uint8_t>(hash), static_cast<std::uint8_t>(hash >> 8),
                                             static_cast<std::uint8_t>(hash >> 16)};
    common::Bytes rows;
    // Each row is a filter byte and three bytes per pixel: size 29 takes 29 * (1 + 87) = 2552
    // bytes.
    rows.reserve(static_cast<std::size_t>(size) * (1 + 3 * size));
    for (std::uint32_t y = 0; y < size; ++y) {
        rows.push_back(0);  // no filter
        for (std::uint32_t x = 0; x < size; ++x) rows.insert(rows.end(), rgb.begin(), rgb.end());
    }
    // compressBound gives the worst case, so the output fits. packedSize goes in as the capacity
    // and comes back as the length used, to which the buffer is then cut.
    uLongf packedSize = compressBound(static_cast<uLong>(rows.size()));
    common::Bytes packed(packedSize);
    compress2(packed.data(), &packedSize, rows.data(), static_cast<uLong>(rows.size()), Z_BEST_COMPRESSION);
    packed.resize(packedSize);

    common::Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    common::Bytes header;
    appendBigEndian(header, size);
    appendBigEndian(header, size);
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, deflate, no filter, no interlace
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", packed);
    appendChunk(png, "IEND", {});
    return png;
}

// The variant is checked before the bundle is looked at, so a bundle with an icon still yields
// none for a variant out of range. The size is not passed to the bundle renderer; it shapes only
// the made-up icon.
std::optional<common::Bytes> iconData(std::string_view bundleID, std::int32_t variant,
                                      const appregistry::ApplicationProxy* record) {
    const std::optional<std::uint32_t> size = iconVariantSize(variant);
    if (!record || !size) return std::nullopt;
    if (record->bundleURL) {
        if (auto icon = homeScreenIconForBundle(*record->bundleURL, bundleInfo(*record->bundleURL))) return std::move(icon->png);
    }
    return madeUpIcon(bundleID, *size);
}

std::optional<common::Bytes> IconCache::lookUp(std::int32_t variant, std::string_view bundleID, std::string_view storePath) {
    const std::optional<std::string> entry = cacheEntry(variant, bundleID);
    if (!entry) return std::nullopt;
    auto store = storeFolder(storePath, false);
    if (!store) return std::nullopt;
    auto bytes = store->readFile(*entry, kCachedIconLimit);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

common::Result<void> IconCache::store(const common::Bytes& data, std::int32_t variant, std::string_view bundleID,
                                      std::optional<std::string_view> storePath) {
    if (!storePath) return common::fail(common::Error(common::PlatformError::NotFound, "no pairing store path: nothing cached"));
    const std::optional<std::string> entry = cacheEntry(variant, bundleID);
    if (!entry) return common::fail(common::Error(common::PlatformError::Invalid, "no cache entry for " + std::string(bundleID)));
    if (data.size() > kCachedIconLimit) return common::fail(common::Error(common::PlatformError::Invalid, "icon too large to cache"));
    auto store = storeFolder(*storePath, true);
    if (!store) return common::fail(common::Error(common::PlatformError::NotFound, "no store folder " + std::string(*storePath)));
    // storeFolder made the cache folder only; the variant's subfolder has to be there before the
    // entry is written into it.
    TRY(store->makeDirectories(std::string(kCacheFolder) + "/" + std::to_string(variant), 0700));
    return store->writeFileAtomically(*entry, std::span<const std::uint8_t>(data), 0600);
}

// A pairing without a store folder has nothing to drop, so that counts as success.
common::Result<void> IconCache::invalidate(std::string_view storePath) {
    auto store = storeFolder(storePath, false);
    if (!store) return {};
    // Moved aside first, so that no reader meets a half-removed cache.
    const std::string aside = std::string(kCacheFolder) + ".invalidated";
    // Clears what an interrupted earlier run may have left, so the rename below finds its target
    // free. Once the rename is done lookUp no longer finds the icons, even if the last removal
    // fails.
    TRY(store->remove(aside));
    if (!store->exists(kCacheFolder)) return {};
    TRY(store->rename(kCacheFolder, aside));
    return store->remove(aside);
}

}  // namespace platform::icons

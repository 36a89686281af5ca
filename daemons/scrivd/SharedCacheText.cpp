/*
 * Collects log strings with their image UUIDs and paths, and writes them as one text file. Two
 * sources feed it: a mapped shared cache, visited through sharedCacheWalk, and the loaded kernel
 * extensions' property values. Both fill a Build, adding an image's ranges before the image
 * itself, and hand it to finish, which sorts, computes offsets and writes. The Build holds
 * pointers to string bytes rather than copies, so the mapping or property values must stay alive
 * until finish returns. A failure while collecting sets a flag and no file is written.
 */
#include "daemons/scrivd/SharedCacheText.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/fs/DeviceRoot.h"
#include "daemons/scrivd/ScrivdFaults.h"
#include "daemons/scrivd/SharedCacheWalk.h"
#include "daemons/scrivd/UuidText.h"
#include "platform/kernelext/KernelExtensions.h"
#include "platform/traceruntime/MachImages.h"
#include "platform/traceruntime/TraceFiles.h"
#include "platform/traceruntime/TraceRuntime.h"

namespace scrivd {

namespace rt = platform::traceruntime;

namespace {

// `image` is an index into Build::images while collecting; finish replaces it with the row number
// in the sorted table. `bytes` is borrowed from the source.
struct Range {
    std::uint32_t image = 0, start = 0, fileOffset = 0, size = 0;
    const std::uint8_t* bytes = nullptr;
};

// `key` equals textOffset at both places that fill it, and finish uses it to find the image's row
// in the sorted table.
struct Image {
    std::uint32_t textOffset = 0, textSize = 0, key = 0;
    UuidBytes uuid{};
    std::string path;
};

// One build: what each image gave, then the file laid out and written in one piece.
struct Build {
    std::vector<Range> ranges;
    std::vector<Image> images;
    std::uint64_t total = 0;  // bytes of all ranges
    // Once set, the collecting functions return an error instead of calling finish.
    bool failed = false;

    // The range belongs to the image about to be pushed, since its index is the current
    // images.size(). Pushing the image first would tie its strings to the next one.
    void addRange(std::uint32_t start, std::uint32_t size, const std::uint8_t* bytes) {
        ranges.push_back({static_cast<std::uint32_t>(images.size()), start, 0, size, bytes});
        total += size;
        // File offsets are 32-bit, so a larger total could not be expressed.
        if (total > UINT32_MAX) failed = true;
    }
};

// Appends the value's bytes as they lie in memory, in host byte order and without padding.
template <class T>
void put(std::vector<std::uint8_t>& out, T v) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
    out.insert(out.end(), p, p + sizeof v);
}

// Writes header, ranges, image table, string bytes and paths, in that order, and returns the
// result of uuidTextWrite. EOVERFLOW means the file would outgrow 32-bit offsets.
int finish(Build& b, const UuidBytes& uuid) {
    const std::uint64_t R = b.ranges.size(), U = b.images.size();
    std::stable_sort(b.ranges.begin(), b.ranges.end(), [](const Range& x, const Range& y) { return x.start < y.start; });
    // Start of the first path. Two ranges, two images and 8 string bytes give 16 + 32 + 56 + 8 =
    // 112.
    std::uint64_t pathOffset = 16 + 16 * R + 28 * U + b.total;
    std::vector<std::uint32_t> pathOffsets;
    for (const Image& image : b.images) {
        // Offsets are handed out in the order the images were added; the path pieces below must be
        // written in that same order.
        pathOffsets.push_back(static_cast<std::uint32_t>(pathOffset));
        pathOffset += image.path.size() + 1;
    }
    // Checked before any offset is used, because the casts above may already have cut values
    // short.
    if (pathOffset > UINT32_MAX) return EOVERFLOW;
    // Sorts indices rather than the images, because the ranges still refer to images by their
    // original position.
    std::vector<std::size_t> order(U);
    for (std::size_t i = 0; i < U; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return b.images[x].textOffset < b.images[y].textOffset; });
    std::vector<std::uint8_t> table;
    // Each row is 28 bytes: offset, size, 16-byte UUID, path offset.
    for (std::size_t i : order) {
        put(table, b.images[i].textOffset);
        put(table, b.images[i].textSize);
        table.insert(table.end(), b.images[i].uuid.begin(), b.images[i].uuid.end());
        put(table, pathOffsets[i]);
    }
    std::uint64_t running = 16 + 16 * R + 28 * U;
    // Offsets run in sorted range order, which is also the order the string pieces are written in.
    for (Range& r : b.ranges) {
        r.fileOffset = static_cast<std::uint32_t>(running);
        const long index = rangeLookup(table.data(), static_cast<std::uint32_t>(U), b.images[r.image].key);
        r.image = static_cast<std::uint32_t>(index);
        running += r.size;
    }
    // addRange adds to the list and the total together, so a difference means one was changed
    // without the other.
    if (running != 16 + 16 * R + 28 * U + b.total) bug("shared-cache text: ranges and their total disagree", running);
    std::vector<std::uint8_t> head;
    put(head, kSharedCacheTextMagic);
    put(head, kSharedCacheTextVersion);
    put(head, static_cast<std::uint32_t>(R));
    put(head, static_cast<std::uint32_t>(U));
    for (const Range& r : b.ranges) {
        put(head, r.image);
        put(head, r.start);
        put(head, r.fileOffset);
        put(head, r.size);
    }
    // The pieces point into head, table, the ranges' sources and the images' paths; none of these
    // may change before the write. The const_casts are there because iovec takes a non-const
    // pointer.
    std::vector<iovec> pieces{{head.data(), head.size()}, {table.data(), table.size()}};
    for (const Range& r : b.ranges) pieces.push_back({const_cast<std::uint8_t*>(r.bytes), r.size});
    for (const Image& image : b.images) pieces.push_back({const_cast<char*>(image.path.c_str()), image.path.size() + 1});
    std::uint64_t written = 0;
    for (const iovec& piece : pieces) written += piece.iov_len;
    // After the loop over the paths, pathOffset is the end of the file, so the pieces must add up
    // to exactly that.
    if (written != pathOffset) bug("Unexpected resulting size", written);
    return uuidTextWrite(nullptr, uuid, 3, pieces);
}

// A null pointer counts as too short.
bool dataLongEnough(const common::Bytes* data, std::size_t n) { return data && data->size() >= n; }

}  // namespace

// Takes the output UUID from the cache header. A cache that fails the walk, or a Build that fails,
// gives EINVAL and no file.
int sharedCacheTextWrite(const std::uint8_t* start, std::size_t size) {
    if (size < 0x58 + 16) return EINVAL;
    UuidBytes uuid;
    std::memcpy(uuid.data(), start + 0x58, 16);
    std::uint32_t count;
    std::memcpy(&count, start + 28, 4);
    // Estimates 140 bytes per image, with room for three ranges and one table row, and refuses a
    // count whose estimate would not fit 32 bits. The first count refused is 30678338.
    if (std::uint64_t(count) * (3 * 16 + 28 + 64) >= UINT32_MAX - 16) {
        logFault("shared-cache text: too many images", EOVERFLOW);
        return EOVERFLOW;
    }
    Build b;
    const int walked = sharedCacheWalk(start, size, [&](const SharedCacheImage& image, const SharedCacheSegment& segment) {
        // The visitor cannot stop the walk, so after a failure it returns at once for the
        // remaining segments. Aliases are skipped because their image is already listed, and the
        // name is bounded at 16 bytes as it may lack a NUL.
        if (b.failed || image.isAlias || !image.uuid || std::string_view(segment.name, strnlen(segment.name, 16)) != "__TEXT") return;
        // More __TEXT segments than the header's image count would break the estimate above.
        if (b.images.size() >= count) {
            b.failed = true;
            return;
        }
        const auto info = rt::imageInformation({image.header, size - static_cast<std::size_t>(image.header - start)});
        if (!info) return;
        for (const rt::StringSection& s : info->sections) {
            if (s.size == 0) continue;
            std::uint64_t from = s.offset;
            // A section offset below the segment's is taken as relative to it: 0x200 in a segment
            // at 0x4000 becomes 0x4200. One already at or past the segment's offset is kept.
            if (from < segment.fileOffset) from += segment.fileOffset;
            // A section reaching past the cache is dropped by itself; the image keeps its others.
            if (from + s.size > size) continue;
            b.addRange(static_cast<std::uint32_t>(from), s.size, start + from);
            if (b.failed) return;
        }
        Image record;
        record.textOffset = record.key = static_cast<std::uint32_t>(segment.fileOffset);
        record.textSize = static_cast<std::uint32_t>(segment.size);
        std::memcpy(record.uuid.data(), image.uuid, 16);
        record.path = image.path;
        b.images.push_back(std::move(record));
    });
    if (walked != 0 || b.failed) {
        logFault("shared-cache text: the cache cannot be walked", EINVAL);
        return EINVAL;
    }
    return finish(b, uuid);
}

void sharedCacheTextHarvest(const UuidBytes& uuid) {
    // An existing file is kept, which makes repeated harvests cheap.
    if (sharedCacheTextExists(uuid)) return;
    // This platform reports no running shared cache: the cache files are searched.
    const std::string directory = common::fs::hostPath(kSharedCacheDirectory).string();
    const int fd = rt::openAt(AT_FDCWD, directory.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return logFault("shared-cache directory", errno);
    std::vector<rt::DirectoryEntry> entries;
    if (rt::listDirectory(fd, entries) != 0) logFault("shared-cache directory", errno);
    for (const rt::DirectoryEntry& e : entries) {
        const std::size_t dot = e.name.rfind('.');
        // rfind with position 0 matches only at the start of the name, so this tests for the
        // prefix.
        if (e.name.rfind("vevu_shared_cache_", 0) != 0 || (dot != std::string::npos && e.name.compare(dot, std::string::npos, ".map") == 0))
            continue;
        rt::FileMapping cache = rt::FileMapping::mapAt(fd, e.name.c_str());
        if (!cache) continue;
        // Also guarantees that the 16 UUID bytes at 0x58 can be read.
        if (cache.size() < 312) {
            logFault("shared-cache file too small", EINVAL);
            continue;
        }
        if (std::memcmp(cache.data() + 0x58, uuid.data(), 16) == 0) {
            (void)sharedCacheTextWrite(cache.data(), cache.size());
            // The first matching file ends the search, even if writing its text failed.
            break;
        }
    }
    closeOrDie(fd);
}

// Makes one image per usable extension. Entries with missing or mistyped values are passed over,
// while a string running past its data gives up the whole file. Returns ENOENT without extension
// information.
int kernelCacheTextWrite(const UuidBytes& kernelUuid) {
    namespace ke = platform::kernelext;
    const auto all = ke::loadedInfo({"OSBundleAllPrelinked", "OSBundleKextsInKernelText", ke::kExecutablePathKey, ke::kLogStringsKey,
                                     ke::kTextUuidKey, "OSBundleLoadAddress", ke::kExecLoadAddressKey, ke::kExecLoadSizeKey,
                                     "OSBundleCacheLoadAddress"});
    if (!all) return ENOENT;
    Build b;
    std::string version = rt::kernelVersion();
    // Lower case makes the search below ignore the version string's capitals. The resulting path
    // stands in for extensions without an executable path.
    for (char& c : version) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string kernelPath = version.find("development") != std::string::npos ? "/kernel.development" : "/kernel";
    for (const auto& [identifier, info] : *all) {
        if (!info.isDictionary() || b.failed) continue;
        std::string path = kernelPath;
        if (const common::Value* executable = info.find(ke::kExecutablePathKey)) {
            if (!executable->isString()) continue;
            path = executable->string()->substr(0, 1023);
        }
        const common::Bytes* textUuid = info.dataAt(ke::kTextUuidKey);
        if (!textUuid || textUuid->size() != 16) continue;
        const common::Bytes* strings = info.dataAt(ke::kLogStringsKey);
        // Missing strings are accepted and give an image without ranges; data too short for its
        // head excludes the extension.
        if (strings && !dataLongEnough(strings, 8)) continue;
        const auto cacheLoad = info.int64At("OSBundleCacheLoadAddress"), load = info.int64At("OSBundleLoadAddress"),
                   execLoad = info.int64At(ke::kExecLoadAddressKey), execSize = info.int64At(ke::kExecLoadSizeKey);
        if (!cacheLoad || !load || !execLoad || !execSize || *load == 0 || *execLoad == 0) continue;
        // An extension with this key, whatever its value, is recorded with a text size of 0.
        const std::uint64_t size = info.contains("OSBundleKextsInKernelText") ? 0 : static_cast<std::uint64_t>(*execSize);
        if (strings) {
            // Every entry and its bytes are checked against the data object itself.
            std::uint32_t entries;
            std::memcpy(&entries, strings->data() + 4, 4);
            // String bytes lie back to back after the entry table. The check below runs before any
            // entry is read, and since it passes only if the table fits, bytesAt never exceeds the
            // data size.
            std::size_t bytesAt = 8 + 8 * std::size_t(entries);
            if (entries > (strings->size() - 8) / 8) continue;
            for (std::uint32_t i = 0; i < entries && !b.failed; ++i) {
                std::uint32_t offset, length;
                std::memcpy(&offset, strings->data() + 8 + 8 * i, 4);
                std::memcpy(&length, strings->data() + 12 + 8 * i, 4);
                if (length == 0) continue;
                // bytesAt is the sum of the earlier lengths, so after a bad length no later string
                // could be located.
                if (length > strings->size() - bytesAt) {
                    b.failed = true;
                    break;
                }
                // Strings are placed relative to the cache load address, from the load address;
                // the image's text offset below uses the executable load address instead.
                const auto start = static_cast<std::uint32_t>(static_cast<std::uint64_t>(*load) + offset - static_cast<std::uint64_t>(*cacheLoad));
                b.addRange(start, length, strings->data() + bytesAt);
                bytesAt += length;
            }
        }
        Image record;
        record.textOffset = record.key = static_cast<std::uint32_t>(static_cast<std::uint64_t>(*execLoad) - static_cast<std::uint64_t>(*cacheLoad));
        record.textSize = static_cast<std::uint32_t>(size);
        std::memcpy(record.uuid.data(), textUuid->data(), 16);
        record.path = std::move(path);
        b.images.push_back(std::move(record));
    }
    if (b.failed) {
        logFault("kernel-cache text: gave up", EOVERFLOW);
        return EOVERFLOW;
    }
    return finish(b, kernelCacheUuid(kernelUuid));
}

}  // namespace scrivd

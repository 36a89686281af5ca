/*
 * Steps through a mapped shared cache and calls the visitor for each segment of each image in its
 * table. sharedCacheWalk checks the header, mappings and image entries, turns each image's address
 * into a file offset, and passes its header to walkImage, which reads the Mach-O load commands.
 * Both work against one limit, the given size or, when that is 0, the furthest mapping end. The
 * pointers given to the visitor lead into the mapping itself. Segments are reported as they are
 * found, so a walk that returns -1 may already have called the visitor.
 */
#include "daemons/scrivd/SharedCacheWalk.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

namespace scrivd {

namespace {

// Copies instead of casting, because the fields may not be aligned for T.
template <class T>
T read(const std::uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// 64-bit Mach-O images, or 32-bit ones; none for a magic of no known form.
std::optional<bool> formOf(const std::uint8_t* start) {
    // Looks at no more than 16 bytes, so a magic without a NUL is not read further.
    const std::string_view magic(reinterpret_cast<const char*>(start), strnlen(reinterpret_cast<const char*>(start), 16));
    // Names are padded with spaces to 15 characters, so the number of spaces matters in these
    // comparisons.
    for (std::string_view wide : {"vevu_v1  x86_64", "vevu_v1 x86_64h", "vevu_v1   arm64", "vevu_v1  arm64e"})
        if (magic == wide) return true;
    for (std::string_view narrow : {"vevu_v1    i386", "vevu_v1   armv5", "vevu_v1   armv6", "vevu_v1   armv7", "vevu_v1arm64_32"})
        if (magic == narrow) return false;
    // A prefix match, so variants with one more letter, such as armv7k, count as 32-bit.
    if (magic.substr(0, 14) == "vevu_v1  armv7") return false;
    return std::nullopt;
}

// Goes through the load commands twice: first for the UUID, then for the segments. The visitor
// thus has the UUID even when its command follows a segment.
int walkImage(const std::uint8_t* start, std::size_t limit, const std::uint8_t* header, bool wide, SharedCacheImage& image,
              std::uint64_t base, const SharedCacheVisit& visit) {
    const std::size_t at = static_cast<std::size_t>(header - start);
    const std::size_t headerSize = wide ? 32 : 28;
    // The order matters: with `at` inside the limit and the header fitting, the subtractions here
    // and below cannot wrap.
    if (at > limit || limit - at < headerSize) return -1;
    const std::uint32_t count = read<std::uint32_t>(header + 16), commandBytes = read<std::uint32_t>(header + 20);
    if (commandBytes > limit - at - headerSize) return -1;
    const std::uint8_t* end = header + headerSize + commandBytes;
    for (const std::uint8_t* c = header + headerSize; c + 8 <= end;) {
        const std::uint32_t size = read<std::uint32_t>(c + 4);
        // A size below 8 would stall the loop or step too little, and one past the end would leave
        // the commands. Either ends the loop without an error.
        if (size < 8 || size > static_cast<std::size_t>(end - c)) break;
        // 0x1b is LC_UUID, an 8-byte command head and 16 UUID bytes, hence the 24.
        if (read<std::uint32_t>(c) == 0x1b && size >= 24) image.uuid = c + 8;
        c += size;
    }
    std::uint32_t i = 0;
    for (const std::uint8_t* c = header + headerSize; c + 8 <= end && i < count; ++i) {
        const std::uint32_t cmd = read<std::uint32_t>(c), size = read<std::uint32_t>(c + 4);
        if (size < 8 || size > static_cast<std::size_t>(end - c)) break;
        // LC_SEGMENT_64 or LC_SEGMENT, depending on the cache's form; the sizes are those of the
        // fixed part read below.
        if (cmd == (wide ? 0x19u : 0x1u) && size >= (wide ? 72u : 56u)) {
            SharedCacheSegment segment;
            segment.name = reinterpret_cast<const char*>(c + 8);
            const std::uint64_t address = wide ? read<std::uint64_t>(c + 24) : read<std::uint32_t>(c + 24);
            std::uint64_t memorySize = wide ? read<std::uint64_t>(c + 32) : read<std::uint32_t>(c + 28);
            const std::uint64_t fileOffset = wide ? read<std::uint64_t>(c + 40) : read<std::uint32_t>(c + 32);
            const std::uint64_t fileSize = wide ? read<std::uint64_t>(c + 48) : read<std::uint32_t>(c + 36);
            // A zero file offset is replaced by the image header's own offset, such as 0x8000 for
            // an image at 0x8000.
            segment.fileOffset = fileOffset ? fileOffset : at;
            // __LINKEDIT is cut at the limit: at 0x9000 with a limit of 0xA000, a memory size of
            // 0x4000 becomes 0x1000. This precedes the comparison with the file size, so a cut
            // below that size fails the walk.
            if (std::string_view(segment.name, strnlen(segment.name, 16)) == "__LINKEDIT" && segment.fileOffset <= limit &&
                memorySize > limit - segment.fileOffset)
                memorySize = limit - segment.fileOffset;
            if (memorySize < fileSize) return -1;
            segment.size = memorySize;
            segment.address = address;
            segment.addressOffset = address - base;
            visit(image, segment);
        }
        c += size;
    }
    return 0;
}

}  // namespace

// With size 0 the header is read before any length is known, so the caller must have at least
// kSharedCacheMinimumSize bytes mapped.
int sharedCacheWalk(const std::uint8_t* start, std::size_t size, const SharedCacheVisit& visit) {
    if (size != 0 && size < kSharedCacheMinimumSize) return -1;
    const auto wide = formOf(start);
    if (!wide) return -1;
    const std::uint32_t mappingsAt = read<std::uint32_t>(start + 16), mappingCount = read<std::uint32_t>(start + 20);
    const std::uint32_t imagesAt = read<std::uint32_t>(start + 24), imageCount = read<std::uint32_t>(start + 28);
    // The mapping table itself must lie in the file before its entries are read.
    const std::uint64_t mappingsEnd = std::uint64_t(mappingsAt) + 32ull * mappingCount;
    // The 64-bit sum of two 32-bit fields cannot overflow. Without a size, the table must fit in
    // the minimum size.
    if (mappingCount == 0 || (size != 0 && mappingsEnd > size) || (size == 0 && mappingsEnd > kSharedCacheMinimumSize)) return -1;
    const std::uint8_t* mappings = start + mappingsAt;
    // The first mapping's address is the base for every segment's addressOffset.
    const std::uint64_t base = read<std::uint64_t>(mappings);
    std::uint64_t cacheEnd = 0;
    for (std::uint32_t i = 0; i < mappingCount; ++i) {
        const std::uint64_t mappingSize = read<std::uint64_t>(mappings + 32 * i + 8), offset = read<std::uint64_t>(mappings + 32 * i + 16);
        // Keeps the sums below from wrapping round to a small, passing value.
        if (offset > UINT64_MAX - mappingSize) return -1;
        if (size != 0 && (offset > size || offset + mappingSize > size)) return -1;
        cacheEnd = std::max(cacheEnd, offset + mappingSize);
    }
    if (size != 0 && cacheEnd > size) return -1;
    const std::size_t limit = size != 0 ? size : static_cast<std::size_t>(cacheEnd);
    if (std::uint64_t(imagesAt) + 32ull * imageCount > limit) return -1;
    const std::uint8_t* first = nullptr;
    for (std::uint32_t i = 0; i < imageCount; ++i) {
        const std::uint8_t* entry = start + imagesAt + 32 * std::size_t(i);
        const std::uint64_t address = read<std::uint64_t>(entry);
        const std::uint32_t pathAt = read<std::uint32_t>(entry + 24);
        // The NUL must lie before the limit, because visitors receive the path as a C string.
        if (pathAt >= limit || std::memchr(start + pathAt, 0, limit - pathAt) == nullptr) return -1;
        const std::uint8_t* header = nullptr;
        for (std::uint32_t m = 0; m < mappingCount && !header; ++m) {
            const std::uint8_t* mapping = mappings + 32 * m;
            const std::uint64_t from = read<std::uint64_t>(mapping), length = read<std::uint64_t>(mapping + 8);
            // Testing the lower bound first keeps the subtraction from wrapping. With a mapping of
            // 0x180000000 at file offset 0, address 0x180008000 gives offset 0x8000.
            if (address >= from && address - from < length) {
                const std::uint64_t offset = read<std::uint64_t>(mapping + 16) + (address - from);
                if (offset >= limit) return -1;
                header = start + offset;
            }
        }
        if (!header) return -1;
        // This is the header of the first table entry, not necessarily the lowest one; later paths
        // are compared with it too.
        if (!first) first = header;
        // A new object for each entry, so one image's UUID cannot carry over to the next.
        SharedCacheImage image;
        image.isAlias = start + pathAt < first ? 1 : 0;
        image.header = header;
        image.path = reinterpret_cast<const char*>(start + pathAt);
        image.modified = read<std::uint64_t>(entry + 8);
        image.inode = read<std::uint64_t>(entry + 16);
        if (const int result = walkImage(start, limit, header, *wide, image, base, visit); result != 0) return result;
    }
    return 0;
}

}  // namespace scrivd

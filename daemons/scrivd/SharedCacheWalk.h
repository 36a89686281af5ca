#pragma once
// The walk over a mapped shared library cache: every segment of every image, with the image's
// path and UUID, to a callback. Nothing in the file is trusted: every table and image must lie
// within the mapped size (or, when that is not known, within the cache's largest mapping end).

#include <cstddef>
#include <cstdint>
#include <functional>

namespace scrivd {

inline constexpr std::size_t kSharedCacheMinimumSize = 28672;

struct SharedCacheImage {
    std::uint32_t version = 2;
    std::uint32_t isAlias = 0;  // the path lies before the first image's header: another's alias
    const std::uint8_t* header = nullptr;
    const char* path = nullptr;
    const std::uint8_t* uuid = nullptr;  // none without a UUID command
    std::uint64_t inode = 0, modified = 0;
};

struct SharedCacheSegment {
    std::uint64_t version = 2;
    const char* name = nullptr;  // up to 16 characters, not always NUL-terminated: use nameView()
    std::uint64_t fileOffset = 0, size = 0, address = 0, addressOffset = 0;
};

using SharedCacheVisit = std::function<void(const SharedCacheImage& image, const SharedCacheSegment& segment)>;

// 0 when the whole cache was walked, -1 when the file is rejected (images already reported
// stay reported).
int sharedCacheWalk(const std::uint8_t* start, std::size_t size, const SharedCacheVisit& visit);

}  // namespace scrivd

/*
 * Works out where the store's files lie and answers a few questions about the device. The three
 * host paths are computed at first use and shared from then on; uuidTextPath builds on them, and
 * sharedCacheTextExists builds on uuidTextPath. The range lookup and the kernel cache UUID stand
 * apart and use only their arguments.
 */
#include "daemons/scrivd/StorePaths.h"

#include <unistd.h>

#include <cstring>

#include "common/fs/DeviceRoot.h"
#include "daemons/scrivd/ScrivdFaults.h"
#include "platform/traceruntime/TraceRuntime.h"

namespace scrivd {

const StorePaths& storePaths() {
    static const StorePaths paths{common::fs::hostPath(kStorePath).string(), common::fs::hostPath(kTimesyncPath).string(),
                                  common::fs::hostPath(kUuidTextPath).string()};
    return paths;
}

// For a UUID starting AB CD, kinds 1 and 2 give root/AB/ and the other 30 digits, kind 3 gives
// root/dsc/ and all 32. Kinds 17 and 18 stop at root/AB, and 19 at root/dsc. A null root means the
// store's own uuidtext folder.
void uuidTextPath(const char* root, const UuidBytes& uuid, int kind, char (&out)[1024]) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const std::string base = root ? root : storePaths().uuidtext;
    const std::size_t prefix = base.size() + 1;
    if (prefix >= sizeof out) clientBug("Path buffer is too small", sizeof out - std::min(prefix, sizeof out));
    std::string head;
    std::size_t first = 0, count = 0;
    switch (kind) {
    case 1:
    case 2:
        first = 1, count = 15;
        [[fallthrough]];
    case 17:
    case 18:
        head = {kDigits[uuid[0] >> 4], kDigits[uuid[0] & 15]};
        break;
    case 3:
        first = 0, count = 16;
        [[fallthrough]];
    case 19:
        head = "dsc";
        break;
    default: bug("Invalid type", static_cast<std::uint64_t>(kind));
    }
    const std::size_t remaining = sizeof out - prefix;
    // Kind 1 needs 2 + 1 + 30 characters and a NUL, so 33 bytes left are too few and 34 are
    // enough.
    if (count && remaining <= head.size() + 1 + 2 * count) clientBug("Path buffer is too small", remaining);
    std::string path = base + "/" + head;
    if (count) {
        path += '/';
        for (std::size_t i = first; i < first + count; ++i) {
            path += kDigits[uuid[i] >> 4];
            path += kDigits[uuid[i] & 15];
        }
    }
    std::memcpy(out, path.c_str(), path.size() + 1);
}

// A missing folder counts as readable. The first answer is kept for the life of the process.
bool uuidTextReadable() {
    // No sandbox profile confines the daemon here: the folder is readable when the file system says so.
    static const bool readable = ::access(storePaths().uuidtext.c_str(), R_OK) == 0 || errno == ENOENT;
    return readable;
}

bool sharedCacheTextExists(const UuidBytes& uuid) {
    if (!uuidTextReadable()) return false;
    char path[1024];
    uuidTextPath(nullptr, uuid, 3, path);
    return ::access(path, F_OK) == 0;
}

bool contentProtected() { return platform::traceruntime::isContentProtected(); }

// The key-bag keeps no "unlocked since boot" answer of its own on this platform: the device's
// boot unlocks it, so new files take class 3.
bool unlockedSinceBoot() { return true; }

// Binary search over ranges that must be sorted and not overlap. With (100, length 50) and (200,
// length 10), 149 gives index 0 and 150 gives -1. A miss returns 0 instead when the first entry's
// length is 0.
long rangeLookup(const std::uint8_t* table, std::uint32_t count, std::uint32_t value) {
    if (count == 0) return -1;
    auto field = [&](std::uint32_t index, int which) {
        std::uint32_t v;
        // Copied bytewise, as the table need not be aligned for 32-bit reads.
        std::memcpy(&v, table + 28u * index + 4u * static_cast<unsigned>(which), 4);
        return v;
    };
    std::uint32_t low = 0, high = count;
    while (low < high) {
        const std::uint32_t middle = (low + high) / 2;
        const std::uint32_t start = field(middle, 0);
        if (start > value) high = middle;
        else if (value - start < field(middle, 1)) return middle;
        else low = middle + 1;
    }
    return field(0, 1) == 0 ? 0 : -1;
}

UuidBytes kernelCacheUuid(const UuidBytes& fallback) {
    UuidBytes out = fallback;
    out[15] ^= 0xff;
    return out;
}

}  // namespace scrivd

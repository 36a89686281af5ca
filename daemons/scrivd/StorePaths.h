#pragma once
// The store's fixed paths, the rule that names a UUID's text file, the device-state answers
// the store's files depend on, and a lookup in a sorted table of ranges.

#include <array>
#include <cstdint>
#include <string>

namespace scrivd {

inline constexpr const char* kStorePath = "/private/var/db/diagnostics";
inline constexpr const char* kTimesyncPath = "/private/var/db/diagnostics/timesync";
inline constexpr const char* kUuidTextPath = "/private/var/db/uuidtext";

using UuidBytes = std::array<std::uint8_t, 16>;

// Host paths of the three folders in the device root, computed once.
struct StorePaths {
    std::string store, timesync, uuidtext;
};
const StorePaths& storePaths();

// Kinds 1 and 2 (image texts), 3 (shared-cache texts), and 16 + those for their folders.
// Writes into a 1024-byte buffer; an unknown kind or a path that does not fit ends the daemon.
void uuidTextPath(const char* root, const UuidBytes& uuid, int kind, char (&out)[1024]);

bool uuidTextReadable();
bool sharedCacheTextExists(const UuidBytes& uuid);
bool contentProtected();
bool unlockedSinceBoot();

// Entries of 28 bytes sorted by their first u32 (start), the second being the length.
long rangeLookup(const std::uint8_t* table, std::uint32_t count, std::uint32_t value);

// The kernel cache's UUID; this platform has none, so the fallback with its last byte flipped.
UuidBytes kernelCacheUuid(const UuidBytes& fallback);

}  // namespace scrivd

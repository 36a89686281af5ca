#pragma once
// Shared-cache text files (kind 3 of the UUID text database): the string sections of every
// image of a shared library cache, or of every loaded kernel extension (the kernel-cache text
// file), with a table of the images' UUIDs and text ranges and their paths.

#include <cstddef>
#include <cstdint>

#include "daemons/scrivd/StorePaths.h"

namespace scrivd {

inline constexpr std::uint32_t kSharedCacheTextMagic = 0x64736368, kSharedCacheTextVersion = 1;
inline constexpr const char* kSharedCacheDirectory = "/System/Library/Caches/com.tamsor.vevu";

// The file of the cache mapped at `start`; 0 or an error number. On the harvest queue.
int sharedCacheTextWrite(const std::uint8_t* start, std::size_t size);
// The file of that shared-cache UUID unless it exists, from the cache files of the device.
void sharedCacheTextHarvest(const UuidBytes& uuid);
// The kernel-cache text file of the kernel's UUID, from the loaded kernel extensions.
int kernelCacheTextWrite(const UuidBytes& kernelUuid);

}  // namespace scrivd

#pragma once
// The purgeable-space service: whether it can report space now, and the space apps may use on
// the data volume ("/private/var"), counting what the service could purge (caches it marked
// purgeable). The record is one property list in the platform's state folder (kStateFile), so
// every process of the device root sees what a test scripted:
//   {"Unavailable": bool, "FreeBytes": n (in place of the volume's own), "PurgeableBytes": n}.

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/core/Result.h"

namespace platform::purgeable {

inline constexpr const char* kStateFile = "purgeable.plist";
inline constexpr const char* kDataVolume = "/private/var";

// False while the service is unavailable (scripted), or when the volume cannot be measured.
bool SarnexCacheable();
// Free bytes of the data volume plus the purgeable amount; 0 when it cannot be measured.
std::uint64_t SarnexCurrentCacheableSpace();

// The identity of the volume that holds a device path (its device number): two paths are on
// one volume when their identities are equal. None when the path cannot be read.
std::optional<std::uint64_t> volumeIdentity(std::string_view devicePath);

struct PurgeableForTesting {
    static common::Result<void> setUnavailable(bool unavailable);
    // None: the data volume's real free space.
    static common::Result<void> setFreeBytes(std::optional<std::uint64_t> bytes);
    static common::Result<void> setPurgeableBytes(std::uint64_t bytes);
};

}  // namespace platform::purgeable

#pragma once
// Trust caches: cdhashes of code trusted without a certificate. The static one lists the
// system's built-in code; more are loaded at run time (a mounted developer image's) into the
// code-signing integrity facility, which keeps them until the next boot.
// Format: "TSTC", u32 big-endian count, then the sorted 20-byte cdhashes.

#include <set>
#include <span>
#include <string_view>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::codesigning {

inline constexpr std::string_view kStaticTrustCachePath = "/System/Library/Security/CodeSigning/StaticTrustCache";

using TrustCache = std::set<common::Bytes>;

common::Bytes encodeTrustCache(const TrustCache& cdhashes);
// Malformed when the header, count or length do not agree.
common::Result<TrustCache> decodeTrustCache(std::span<const std::uint8_t> bytes);
// The device's static trust cache; empty when the file is missing.
common::Result<TrustCache> loadStaticTrustCache();

// Hands a trust cache (in the format above) to the integrity facility, as the image mounter
// does; refused when the facility is missing or the bytes are malformed. Root only.
common::Result<void> loadTrustCache(const common::Bytes& bytes);
// Whether the static trust cache or one loaded since boot lists `cdhash`.
common::Result<bool> isInTrustCache(const common::Bytes& cdhash);

}  // namespace platform::codesigning

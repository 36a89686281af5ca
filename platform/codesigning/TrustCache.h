#pragma once
// The static trust cache: the cdhashes of built-in code, trusted without a certificate.
// File: "TSTC", u32 big-endian count, then the sorted 20-byte cdhashes.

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

}  // namespace platform::codesigning

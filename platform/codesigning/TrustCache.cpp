#include "platform/codesigning/TrustCache.h"

#include <cstring>

#include "common/core/Errno.h"

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "platform/codesigning/CodeSignatureFormat.h"

namespace platform::codesigning {

namespace {
constexpr std::string_view kTrustCacheMagic = "TSTC";
}

common::Bytes encodeTrustCache(const TrustCache& cdhashes) {
    common::Bytes out(kTrustCacheMagic.begin(), kTrustCacheMagic.end());
    const auto count = static_cast<std::uint32_t>(cdhashes.size());
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(count >> shift));
    for (const auto& hash : cdhashes) out.insert(out.end(), hash.begin(), hash.end());
    return out;
}

common::Result<TrustCache> decodeTrustCache(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 8 || std::memcmp(bytes.data(), kTrustCacheMagic.data(), 4) != 0)
        return common::fail(common::PlatformError::Malformed, "not a trust cache");
    const std::uint32_t count = std::uint32_t(bytes[4]) << 24 | std::uint32_t(bytes[5]) << 16 | std::uint32_t(bytes[6]) << 8 | bytes[7];
    if ((bytes.size() - 8) != std::uint64_t(count) * kCDHashSize) return common::fail(common::PlatformError::Malformed, "trust cache length");
    TrustCache out;
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto* p = bytes.data() + 8 + std::size_t(i) * kCDHashSize;
        out.emplace(p, p + kCDHashSize);
    }
    return out;
}

common::Result<TrustCache> loadStaticTrustCache() {
    auto bytes = common::fs::readFile(common::fs::hostPath(kStaticTrustCachePath));
    if (!bytes) {
        if (bytes.error().is(common::kPosixErrorDomain, common::device_errno::kNoEntry)) return TrustCache{};
        return common::fail(bytes.error());
    }
    return decodeTrustCache(*bytes);
}

}  // namespace platform::codesigning

#include "platform/codesigning/TrustCache.h"

#include <cstring>

#include "common/core/Errno.h"

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "platform/codesigning/CodeSignatureFormat.h"
#include "platform/device/Device.h"
#include "platform/device/SimulatedDrivers.h"

namespace platform::codesigning {

namespace {

constexpr std::string_view kTrustCacheMagic = "TSTC";
namespace integrity = device::integrity_facility;

// One structure call on a user client of the integrity facility: the driver's result code.
common::Result<std::int64_t> callIntegrityFacility(std::uint32_t selector, const common::Bytes& input) {
    device::Device& d = device::Device::shared();
    TRY_ASSIGN(auto services, d.matchServices(device::ServiceMatch::byClass(std::string(integrity::kServiceClass))));
    if (services.empty() || !services.front().stringAt("Path"))
        return common::fail(common::PlatformError::Unsupported, "no code-signing integrity facility");
    TRY_ASSIGN(std::uint64_t connection, d.openUserClient(*services.front().stringAt("Path"), integrity::kUserClientType));
    auto reply = d.callStructMethod(connection, selector, input, 0);
    (void)d.closeUserClient(connection);
    if (!reply) return common::fail(reply.error());
    return reply->result;
}

}  // namespace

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

common::Result<void> loadTrustCache(const common::Bytes& bytes) {
    TRY_ASSIGN(std::int64_t result, callIntegrityFacility(integrity::kLoadTrustCacheSelector, bytes));
    if (result != device::kDriverSuccess)
        return common::fail(common::PlatformError::Malformed, "the integrity facility refused the trust cache: " + std::to_string(result));
    return {};
}

common::Result<bool> isInTrustCache(const common::Bytes& cdhash) {
    TRY_ASSIGN(TrustCache statics, loadStaticTrustCache());
    if (statics.contains(cdhash)) return true;
    auto result = callIntegrityFacility(integrity::kQueryCDHashSelector, cdhash);
    // A device without the facility has loaded nothing.
    if (!result) return false;
    return *result == device::kDriverSuccess;
}

}  // namespace platform::codesigning

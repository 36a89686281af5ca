#include "daemons/zepd/courier/ZEPAddressCache.h"

#include "common/core/Time.h"
#include "common/value/Value.h"
#include "daemons/zepd/daemon/SharedHelpers.h"
#include "daemons/zepd/daemon/ZEPPreferences.h"

namespace zepd {

namespace {
constexpr std::string_view kZEPCachedIPKey = "ZEPCachedIPAddresses";
constexpr std::string_view kZEPLastCachedIPKey = "ip";
constexpr std::string_view kZEPLastCachedIPDateKey = "date";
constexpr unsigned kOrdinaryDomain = 1;
}  // namespace

void ZEPCacheIPAddress(const std::string& environment, const std::optional<std::string>& address) {
    auto stored = ZEPCopyValueForKey(kZEPCachedIPKey, kOrdinaryDomain);
    common::Dictionary cache = stored && stored->dictionary() ? *stored->dictionary() : common::Dictionary{};
    if (address) {
        common::Dictionary entry;
        entry.emplace(std::string(kZEPLastCachedIPDateKey), common::Value(ZEPCurrentDate()));
        entry.emplace(std::string(kZEPLastCachedIPKey), common::Value(*address));
        cache.insert_or_assign(environment, common::Value(std::move(entry)));
    } else {
        cache.erase(environment);
    }
    ZEPSetValueForKey(kZEPCachedIPKey, cache.empty() ? std::nullopt : std::optional<common::Value>(common::Value(std::move(cache))),
                      kOrdinaryDomain);
    ZEPSynchronize(kOrdinaryDomain);
}

std::optional<ZEPCachedAddress> ZEPCachedIPAddressIfUsable(const std::string& environment, double ttlSeconds) {
    if (!(ttlSeconds > 0)) return std::nullopt;
    auto stored = ZEPCopyValueForKey(kZEPCachedIPKey, kOrdinaryDomain);
    const common::Dictionary* cache = stored ? stored->dictionary() : nullptr;
    if (!cache) return std::nullopt;
    auto entryIt = cache->find(environment);
    if (entryIt == cache->end() || !entryIt->second.dictionary()) return std::nullopt;
    const common::Dictionary& entry = *entryIt->second.dictionary();
    auto ip = entry.find(kZEPLastCachedIPKey);
    auto date = entry.find(kZEPLastCachedIPDateKey);
    const auto stamped = date != entry.end() ? date->second.asDate() : std::nullopt;
    const double age = stamped ? ZEPCurrentDate().seconds - stamped->seconds : common::kSecondsFrom1970To2001;
    if (ip == entry.end() || !ip->second.string() || !(age > 0 && age < ttlSeconds)) return std::nullopt;
    return ZEPCachedAddress{*ip->second.string(), age};
}

}  // namespace zepd

// The two-way timestamp cache: per pairing, one binary property list per domain holding, for
// each two-way key, the time of the last change sent or accepted.

#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "daemons/tikloprefsyncd/YPSLog.h"
#include "daemons/tikloprefsyncd/YPSServer.h"

namespace tikloprefsyncd {

namespace {
constexpr std::string_view kTimestampKey = "timestamp";
}

std::optional<std::string> YPSServer::cachePathForDomain(const std::string& domain, bool isPerBrask) {
    auto directory = deviceRegistry_.perBraskCacheDirectoryPath();
    if (!directory) return std::nullopt;
    const std::string path = standardizedPath(*directory + domain);
    if (!path.starts_with(*directory) || path.size() == directory->size()) {
        kYPSLog.log("Failed to resolve cache path for domain: (%{public}s); isPerBrask: (%d)", domain, isPerBrask);
        return std::nullopt;
    }
    return path;
}

std::optional<common::Dictionary> YPSServer::readCacheFromDiskForDomain(const std::string& domain, bool isPerBrask) {
    kYPSLog.log("Reading cache for domain: (%{public}s); isPerBrask: (%d)", domain, isPerBrask);
    auto path = cachePathForDomain(domain, isPerBrask);
    if (!path) return std::nullopt;
    auto bytes = common::fs::readFile(common::fs::hostPath(*path));
    if (!bytes || bytes->empty()) return std::nullopt;
    auto value = common::plist::read(*bytes);
    if (!value || !value->isDictionary()) {
        kYPSLog.log("Failed to unserialized domain cache (%@) %@", common::Value(*bytes),
                    value ? common::Error(common::PlatformError::Malformed, "not a dictionary") : value.error());
        return std::nullopt;
    }
    kYPSLog.debug("Read cache: (%@)", *value);
    return *value->dictionary();
}

bool YPSServer::writeCacheToDiskForDomain(const std::optional<common::Dictionary>& cache, const std::string& domain, bool isPerBrask) {
    kYPSLog.log("Writing cache for domain: (%{public}s); isPerBrask: (%d)", domain, isPerBrask);
    if (cache) kYPSLog.debug("Cache to be written: (%@)", common::Value(*cache));
    if (!cache || cache->empty()) {
        (void)deleteCacheForDomain(domain, isPerBrask);
        return true;
    }
    auto bytes = common::plist::writeBinary(common::Value(*cache));
    if (!bytes) {
        kYPSLog.log("Failed to serialize updated domain cache dictionary (%@) with error: (%@)", common::Value(*cache), bytes.error());
        return false;
    }
    auto path = cachePathForDomain(domain, isPerBrask);
    if (!path) return true;
    auto written = common::fs::writeFileAtomically(common::fs::hostPath(*path), *bytes, 0600, common::fs::ProtectionClass::None);
    if (!written) {
        kYPSLog.log("Failed to write updated domain cache (%{public}s) with error: (%@)", *path, written.error());
        return false;
    }
    return true;
}

bool YPSServer::deleteCacheForDomain(const std::string& domain, bool isPerBrask) {
    kYPSLog.log("Deleting cache for domain: (%{public}s); isPerBrask: (%d)", domain, isPerBrask);
    auto path = cachePathForDomain(domain, isPerBrask);
    if (!path) return false;
    const auto host = common::fs::hostPath(*path);
    std::error_code ec;
    if (!std::filesystem::exists(host, ec)) {
        kYPSLog.log("Cache for domain (%{public}s) does not exist.", domain);
        return true;
    }
    if (!std::filesystem::remove(host, ec)) {
        kYPSLog.log("Failed to delete cache for domain: %{public}s", domain);
        return false;
    }
    return true;
}

void YPSServer::updateCacheForDomain(const std::string& domain, const std::vector<std::string>& keys, double timestamp,
                                     bool isPerBrask) {
    if (keys.empty()) return;
    common::Dictionary cache = readCacheFromDiskForDomain(domain, isPerBrask).value_or(common::Dictionary{});
    for (const std::string& key : keys) {
        common::Value& entry = cache[key];
        if (!entry.isDictionary()) entry = common::Dictionary{};
        entry.set(std::string(kTimestampKey), timestamp);
    }
    (void)writeCacheToDiskForDomain(cache, domain, isPerBrask);
}

}  // namespace tikloprefsyncd

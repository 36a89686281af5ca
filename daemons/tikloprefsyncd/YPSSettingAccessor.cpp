#include "daemons/tikloprefsyncd/YPSSettingAccessor.h"

#include "common/plist/PropertyList.h"
#include "daemons/tikloprefsyncd/YPSLog.h"
#include "platform/appregistry/ApplicationWorkspace.h"

namespace tikloprefsyncd {

namespace {

std::optional<std::string> resolveContainerPath(const std::string& container, const std::optional<std::string>& group) {
    auto proxy = platform::appregistry::ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier(container);
    if (!proxy) return std::nullopt;
    if (!group) return proxy->dataContainerURL;
    for (const auto& entry : proxy->groupContainerURLs)
        if (entry.groupIdentifier == *group) return entry.path;
    return std::nullopt;
}

}  // namespace

std::optional<YPSSettingAccessor> YPSSettingAccessor::initWithUserDefaultsDomain(const std::string& domain,
                                                                                 const std::optional<std::string>& container,
                                                                                 const std::optional<std::string>& appGroupContainer) {
    std::optional<std::string> path;
    if (container) {
        path = resolveContainerPath(*container, appGroupContainer);
        if (!path) {
            kYPSLog.log("Could not resolve containerPath for container (%{public}s)", *container);
            return std::nullopt;
        }
    }
    auto accessor = initWithUserDefaultsDomain(domain, path);
    if (accessor) accessor->container_ = container, accessor->appGroupContainer_ = appGroupContainer;
    return accessor;
}

std::optional<YPSSettingAccessor> YPSSettingAccessor::initWithUserDefaultsDomain(const std::string& domain,
                                                                                 const std::optional<std::string>& containerPath) {
    auto preferences = containerPath ? common::prefs::Preferences::forDomainInContainer(domain, *containerPath)
                                     : common::prefs::Preferences::forDomain(domain);
    if (!preferences) {
        kYPSLog.log("Refusing user defaults domain (%{public}s): %@", domain, preferences.error());
        return std::nullopt;
    }
    return YPSSettingAccessor(domain, containerPath, std::move(*preferences));
}

bool YPSSettingAccessor::synchronize() {
    bool synchronized = true;
    if (!unwritten_.empty()) {
        if (auto written = preferences_.setValues(unwritten_); !written) {
            kYPSLog.log("Failed writing user defaults domain (%{public}s): %@", domain_, written.error());
            synchronized = false;
        }
        unwritten_.clear();
    }
    synchronized = preferences_.synchronize().has_value() && synchronized;
    if (containerPath_)
        kYPSLog.log("Synchronized user defaults domain (%{public}s) for containerPath: (%{public}s); ret: (%d).", domain_,
                    *containerPath_, synchronized);
    else
        kYPSLog.log("Synchronized user defaults domain (%{public}s); ret: (%d).", domain_, synchronized);
    return synchronized;
}

std::optional<common::Value> YPSSettingAccessor::objectForKey(const std::string& key) const {
    std::optional<common::Value> value;
    if (auto pending = unwritten_.find(key); pending != unwritten_.end()) {
        if (!pending->second.isNull()) value = pending->second;
    } else {
        value = preferences_.copyValue(key);
    }
    if (containerPath_)
        kYPSLog.log("Read containerized user default <%{public}s, %{public}s> for containerPath: (%{public}s); value: (%@)", domain_,
                    key, *containerPath_, value);
    else
        kYPSLog.log("Read user default <%{public}s, %{public}s>; value: (%@)", domain_, key, value);
    return value;
}

void YPSSettingAccessor::setObject(const std::optional<common::Value>& value, const std::string& key) {
    hasChangesToWrite_ = true;
    unwritten_.insert_or_assign(key, value.value_or(common::Value()));
    if (containerPath_)
        kYPSLog.log("Written containerized user default <%{public}s, %{public}s> for containerPath: (%{public}s); value: (%@)",
                    domain_, key, *containerPath_, value);
    else
        kYPSLog.log("Written user default <%{public}s, %{public}s>; value: (%@)", domain_, key, value);
}

std::set<std::string> YPSSettingAccessor::copyKeyList() const {
    auto stored = preferences_.copyKeyList();
    std::set<std::string> keys(stored.begin(), stored.end());
    for (const auto& [key, value] : unwritten_)
        if (value.isNull()) keys.erase(key);
        else keys.insert(key);
    return keys;
}

std::optional<common::Bytes> YPSSettingAccessor::serializedObjectForKey(const std::string& key,
                                                                        std::optional<common::Error>* error) const {
    return serializeObject(objectForKey(key), error);
}

std::optional<common::Bytes> YPSSettingAccessor::serializeObject(const std::optional<common::Value>& value,
                                                                 std::optional<common::Error>* error) {
    if (!value) return std::nullopt;
    auto bytes = common::plist::writeBinary(*value);
    if (bytes) return std::move(*bytes);
    kYPSLog.log("Failed to serialized value (%@) with error: %@ ", *value, bytes.error());
    if (error) *error = bytes.error();
    return std::nullopt;
}

std::optional<common::Value> YPSSettingAccessor::unserializeObject(const std::optional<common::Bytes>& bytes,
                                                                   std::optional<common::Error>* error) {
    if (!bytes) return std::nullopt;
    auto value = common::plist::read(*bytes);
    if (value) return std::move(*value);
    kYPSLog.log("Failed to unserialized data (%@) with error: %@", common::Value(*bytes), value.error());
    if (error) *error = value.error();
    return std::nullopt;
}

}  // namespace tikloprefsyncd

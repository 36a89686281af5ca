#pragma once
// Reads and writes the values of one preference domain, in the device's own preferences or
// inside an app's data or group container, and turns values into and out of the binary
// property lists the messages carry. One accessor per operation; never shared.

#include <optional>
#include <set>
#include <string>

#include "common/core/Error.h"
#include "common/prefs/Preferences.h"
#include "common/value/Value.h"

namespace tikloprefsyncd {

class YPSSettingAccessor {
public:
    // None when the container (or its group) cannot be resolved, or the domain cannot name a file.
    static std::optional<YPSSettingAccessor> initWithUserDefaultsDomain(const std::string& domain,
                                                                        const std::optional<std::string>& container,
                                                                        const std::optional<std::string>& appGroupContainer);
    static std::optional<YPSSettingAccessor> initWithUserDefaultsDomain(const std::string& domain,
                                                                        const std::optional<std::string>& containerPath);

    const std::string& domain() const { return domain_; }
    const std::optional<std::string>& container() const { return container_; }
    const std::optional<std::string>& containerPath() const { return containerPath_; }
    bool hasChangesToWrite() const { return hasChangesToWrite_; }

    bool synchronize();
    bool synchronizeForReading() { return synchronize(); }
    bool synchronizeForWriting() { return hasChangesToWrite_ ? synchronize() : true; }

    std::optional<common::Value> objectForKey(const std::string& key) const;
    // None removes the key. Written values are this accessor's at once and the store's at the
    // next synchronisation, in one write of the domain's file.
    void setObject(const std::optional<common::Value>& value, const std::string& key);
    std::set<std::string> copyKeyList() const;

    // None (without error) for no value.
    std::optional<common::Bytes> serializedObjectForKey(const std::string& key, std::optional<common::Error>* error) const;
    static std::optional<common::Bytes> serializeObject(const std::optional<common::Value>& value, std::optional<common::Error>* error);
    // None (without error) for no bytes.
    static std::optional<common::Value> unserializeObject(const std::optional<common::Bytes>& bytes, std::optional<common::Error>* error);

private:
    YPSSettingAccessor(std::string domain, std::optional<std::string> containerPath, common::prefs::Preferences preferences)
        : domain_(std::move(domain)), containerPath_(std::move(containerPath)), preferences_(std::move(preferences)) {}

    std::string domain_;
    std::optional<std::string> container_;
    std::optional<std::string> appGroupContainer_;
    std::optional<std::string> containerPath_;
    common::prefs::Preferences preferences_;
    bool hasChangesToWrite_ = false;
    common::Dictionary unwritten_;  // a null value: the key's removal
};

}  // namespace tikloprefsyncd

#include "libs/kestorinstall/KXCapabilitiesManager.h"

#include <algorithm>

#include "libs/kestorinstall/KXErrors.h"
#include "libs/kestorinstall/KXGlobalConfiguration.h"
#include "libs/kestorinstall/KXLog.h"
#include "platform/device/Capabilities.h"

namespace kestor {

using common::Value;

KXCapabilitiesManager& KXCapabilitiesManager::defaultManager() {
    static KXCapabilitiesManager manager;
    return manager;
}

common::Result<common::Dictionary> KXCapabilitiesManager::checkCapabilities(const Value& capabilities,
                                                                           const common::Dictionary* options) const {
    // Each name (none: one that is not a string) with its required value, in order.
    std::vector<std::pair<std::optional<std::string>, Value>> required;
    if (const common::Array* names = capabilities.array()) {
        for (const Value& name : *names)
            required.emplace_back(name.string() ? std::optional<std::string>(*name.string()) : std::nullopt, Value(true));
    } else if (const common::Dictionary* entries = capabilities.dictionary()) {
        for (const auto& [name, value] : *entries) required.emplace_back(name, value);
    } else {
        return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 66, nullptr, nullptr,
                                            "UIRequiredDeviceCapabilties in Info.plist does not have an array or dictionary value."));
    }

    bool blacklisted = false;
    if (options) {
        auto it = options->find("CFBundleIdentifier");
        const auto list = KXGlobalConfiguration::installationBlacklist();
        if (it != options->end() && it->second.string() &&
            std::find(list.begin(), list.end(), *it->second.string()) != list.end()) {
            KX_LOG(kKXLogNotice, "App %@ is blacklisted; returning failure for capabilities match.", *it->second.string());
            blacklisted = true;
        }
    }

    common::Dictionary mismatched;
    for (const auto& [name, wanted] : required) {
        if (!name)
            return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 66, nullptr, nullptr,
                                                "UIRequiredDeviceCapabilties in Info.plist has a key that is not a string"));
        if (blacklisted) {
            mismatched[*name] = Value(!(wanted == Value(true)));
            continue;
        }
        const Value answer = platform::device::deviceCapability(*name).value_or(Value(false));
        if (!(answer == wanted)) mismatched[*name] = answer;
    }
    if (blacklisted)
        return common::Dictionary{{std::string(kKXCapabilitiesMatchKey), Value(false)},
                                  {std::string(kKXMismatchedCapabilitiesKey), Value(std::move(mismatched))},
                                  {std::string(kKXAppBlacklistedKey), Value(true)}};
    if (!mismatched.empty())
        return common::Dictionary{{std::string(kKXCapabilitiesMatchKey), Value(false)},
                                  {std::string(kKXMismatchedCapabilitiesKey), Value(std::move(mismatched))}};
    return common::Dictionary{{std::string(kKXCapabilitiesMatchKey), Value(true)}};
}

}  // namespace kestor

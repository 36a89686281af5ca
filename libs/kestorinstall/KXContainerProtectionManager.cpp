#include "libs/kestorinstall/KXContainerProtectionManager.h"

#include <array>
#include <utility>

#include "libs/kestorinstall/KXContainer.h"
#include "libs/kestorinstall/KXExecutableBundle.h"
#include "libs/kestorinstall/KXLog.h"

namespace kestor {

std::int32_t KXDataProtectionClassForEntitlements(const common::Dictionary& entitlements) {
    for (const char* key : {"com.tamsor.developer.default-data-protection", "data-protection-class", "DataProtectionClass"}) {
        auto it = entitlements.find(key);
        if (it == entitlements.end() || !it->second.string()) continue;
        static constexpr std::array<std::pair<std::string_view, std::int32_t>, 6> kClasses{{
            {"NSFileProtectionComplete", 1},
            {"NSFileProtectionCompleteUnlessOpen", 2},
            {"NSFileProtectionCompleteUntilFirstUserAuthentication", 3},
            {"NSFileProtectionNone", 4},
            {"NSFileProtectionWriteOnly", 2},
            {"NSFileProtectionCompleteUntilUserAuthentication", 3},
        }};
        for (const auto& [name, protectionClass] : kClasses)
            if (*it->second.string() == name) return protectionClass;
        KX_LOG(kKXLogError, "Unknown value for DataProtectionClass entitlement: %@; defaulting to class %d", *it->second.string(), 0);
        return 0;
    }
    return 0;
}

KXContainerProtectionManager& KXContainerProtectionManager::defaultManager() {
    static KXContainerProtectionManager manager;
    return manager;
}

void KXContainerProtectionManager::setDataProtectionOnDataContainer(const KXContainer& container, const KXExecutableBundle& bundle,
                                                                    const common::Dictionary& entitlements, bool retryIfLocked) const {
    const std::int32_t protectionClass = KXDataProtectionClassForEntitlements(entitlements);
    const std::uint8_t type = bundle.bundleType();
    const bool userContent = type == KXBundleTypeUserApp || type == KXBundleTypeVPNPlugin || type == KXBundleTypeAppExtension;
    platform::containermanager::container_set_data_protection_for_current_user(
        container.contentClass(), bundle.identifier().value_or(""), protectionClass, userContent, retryIfLocked,
        [description = container.description(), protectionClass](std::uint64_t error) {
            if (error != 1)
                KX_LOG(kKXLogError, "Failed to set data protection on container %@ to %d: %llu", description, protectionClass,
                       static_cast<unsigned long long>(error));
        });
}

}  // namespace kestor

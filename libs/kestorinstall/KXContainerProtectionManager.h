#pragma once
// Tells the container manager which data-protection class a new bundle's data container gets:
// the class the bundle's entitlements name ("com.tamsor.developer.default-data-protection",
// "data-protection-class", "DataProtectionClass": the first string wins), 0 when none does.

#include <cstdint>

#include "common/value/Value.h"

namespace kestor {

class KXContainer;
class KXExecutableBundle;

// 1 complete, 2 complete unless open, 3 until first authentication, 4 none; 0 for an unknown
// name (logged) or none.
std::int32_t KXDataProtectionClassForEntitlements(const common::Dictionary& entitlements);

class KXContainerProtectionManager {
public:
    static KXContainerProtectionManager& defaultManager();
    // Asks and returns at once; the container manager's answer is only logged. `entitlements`
    // are the bundle's signed entitlements.
    void setDataProtectionOnDataContainer(const KXContainer& container, const KXExecutableBundle& bundle,
                                          const common::Dictionary& entitlements, bool retryIfLocked) const;

private:
    KXContainerProtectionManager() = default;
};

}  // namespace kestor

#pragma once
// The helper's side of safe harbors: a new data container of class 2, 4, 6 or 7 for an
// identifier whose app is not installed, holding the top-level items of the source's
// "Container" folder and marked "com.tamsor.Hollet.SafeHarborInfo" with the dictionary of the
// source's "Info/Info.plist". kestord holds the identifier's write lock around the request.
// The caller runs it as the mobile user, container-manager calls included.
//
// A failure after the container was made hands it to the container manager for destruction
// (not waited for); items not yet moved stay in the source. On success the source is gone.

#include <cstdint>
#include <string>

#include "common/core/Result.h"

namespace kestor::helper {

class KXSafeHarborManager {
public:
    static KXSafeHarborManager& defaultManager();

    common::Result<void> fromKXH_createSafeHarborWithIdentifier(const std::string& identifier, std::int32_t containerType,
                                                                const std::string& migrateDataFrom);
};

}  // namespace kestor::helper

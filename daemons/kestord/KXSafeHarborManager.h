#pragma once
// kestord's side of safe harbors (data containers of class 2, 4, 6 or 7 carrying the
// "com.tamsor.Hollet.SafeHarborInfo" mark): registration is the helper's work, forwarded here
// under the identifier's write lock; removal and listing go through the container layer, under
// the identifier's write lock and the all-identifiers read lock. Unsupported classes answer 25
// before any lock is taken. No state between requests.

#include <cstdint>
#include <string>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace kestor {

inline constexpr std::string_view kKXHarborPathKey = "HarborPathKey";

class KXSafeHarborManager {
public:
    static KXSafeHarborManager& defaultManager();

    // `options` go to the helper as they are: with the client's ids (KXOptionsForHelper) it
    // takes only a source that client could have moved.
    common::Result<void> registerSafeHarborAtURL(const std::string& url, const common::Dictionary& options, const std::string& identifier,
                                                 std::int32_t type);
    // A failed destruction of a found harbor is logged only: the removal still succeeds.
    common::Result<void> removeSafeHarborWithIdentifier(const std::string& identifier, std::int32_t type, const common::Dictionary& options);
    // Container identifier -> the harbor's info with "HarborPathKey" added.
    common::Result<common::Dictionary> safeHarborListForType(std::int32_t type);
};

}  // namespace kestor

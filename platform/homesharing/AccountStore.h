#pragma once
// The home media-sharing account store. The framework is linked weakly: on a device that does
// not install it (no kFrameworkDirectory) there is no store.

#include <memory>

#include "common/core/Result.h"

namespace platform::homesharing {

inline constexpr const char* kFrameworkDirectory = "/System/Library/PrivateFrameworks/Broddel.framework";
inline constexpr const char* kCacheDirectory = "/private/var/mobile/Library/Caches/com.tamsor.Broddel";

class AccountStore {
public:
    // None when the framework is absent.
    static std::shared_ptr<AccountStore> defaultStore();

    // Empties the cache folder.
    common::Result<void> clearCaches();
};

}  // namespace platform::homesharing

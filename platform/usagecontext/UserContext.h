#pragma once
// The usage-context framework's user context: values by key path that apps and services read
// to learn what the wearer is doing (the app in focus, the apps appearing in the foreground,
// the active complications). A recording stand-in: every write is kept, in order, in the device
// root, where a test in any process reads the current value or the history. Thread-safe.

#include <string_view>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::usagecontext {

// Key paths of the wearer's context.
inline constexpr const char* kKeyPathForForegroundApp = "/app/foreground";
inline constexpr const char* kKeyPathForServicesAppearingForeground = "/app/servicesAppearingForeground";
inline constexpr const char* kKeyPathForActiveComplications = "/watch/activeComplications";

class UserContext {
public:
    static UserContext& userContext();

    // A null value clears the key path.
    common::Result<void> setValue(std::string_view keyPath, const common::Value& value);
    // The key path's array, with `added` appended (those not yet in it) and `removed` taken out.
    common::Result<void> addObjectsAndRemoveObjects(const common::Array& added, const common::Array& removed, std::string_view keyPath);

    // Null when never set or cleared.
    common::Value value(std::string_view keyPath) const;
    // Every value written at the key path, oldest first.
    std::vector<common::Value> history(std::string_view keyPath) const;

private:
    UserContext() = default;
};

}  // namespace platform::usagecontext

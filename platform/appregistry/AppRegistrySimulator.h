#pragma once
// The scripting side of the simulated app registry, for tests and developer tools: reports
// install-lifecycle events to every workspace's observers. A finished install registers its
// apps (a later one replaces an earlier record of the same identifier); an uninstall removes
// them; each then announces it on the distributed notification centre (kApplicationRegisteredNotice,
// kApplicationUnregisteredNotice, with {"isPlaceholder": bool, "bundleIDs": [identifiers]}, one
// note for the placeholders and one for the other apps) and as a system notification of the same
// name. Works from any process of the device root.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/core/Result.h"
#include "platform/appregistry/ApplicationWorkspace.h"

namespace platform::appregistry {

inline constexpr const char* kApplicationRegisteredNotice = "com.tamsor.AppRegistry.applicationRegistered";
inline constexpr const char* kApplicationUnregisteredNotice = "com.tamsor.AppRegistry.applicationUnregistered";

class AppRegistrySimulator {
public:
    static common::Result<void> install(const ApplicationProxies& proxies);
    static common::Result<void> uninstall(const ApplicationProxies& proxies);
    static common::Result<void> startInstalls(const ApplicationProxies& proxies);
    static common::Result<void> failInstalls(const ApplicationProxies& proxies);
    static common::Result<void> cancelInstalls(const ApplicationProxies& proxies);
    // The registry's state of installed apps changed: their records are replaced (each with the
    // next sequence number) and observers hear applicationStateDidChange.
    static common::Result<void> changeStates(const ApplicationProxies& proxies);
    // The registry's database is rebuilt: the apps stay, its identifier changes.
    static common::Result<void> rebuildDatabase();
    static common::Result<void> addSystemPlaceholder(const ApplicationProxy& proxy);
    // What the registry's record holds of an app's progress in `phase` (InstallProgress::values()).
    static common::Result<std::optional<common::Dictionary>> installProgress(std::string_view identifier,
                                                                             std::int64_t phase);
    // Every value the app's progress in `phase` was saved with, oldest first (also of apps gone since).
    static common::Result<std::vector<common::Dictionary>> installProgressHistory(std::string_view identifier,
                                                                                  std::int64_t phase);
};

}  // namespace platform::appregistry

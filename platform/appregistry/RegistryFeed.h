#pragma once
// The feed of the simulated app registry (platform/simfeed): records {"event": <kind>,
// "proxies": [proxy values]}. Internal to the registry library.

namespace platform::appregistry::detail {

inline constexpr const char* kWorkspaceFeed = "appregistry.workspace";
inline constexpr const char* kDidInstall = "didInstall";
inline constexpr const char* kDidUninstall = "didUninstall";
inline constexpr const char* kInstallsDidStart = "installsDidStart";
inline constexpr const char* kDidFailToInstall = "didFailToInstall";
inline constexpr const char* kInstallsDidCancel = "installsDidCancel";
inline constexpr const char* kStateDidChange = "stateDidChange";
// {"event", "identifier", "phase", "values"}: a progress object's saved values changed.
inline constexpr const char* kInstallProgressDidChange = "installProgressDidChange";

}  // namespace platform::appregistry::detail

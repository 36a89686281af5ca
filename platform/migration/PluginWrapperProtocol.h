#pragma once
// Between the data-migration daemon and the plug-in wrapper: one request per connection naming
// the bundle and the run's context, the wrapper's process-identity message, and the reply.

#include <string_view>

namespace platform::migration {

inline constexpr std::string_view kPluginWrapperServiceName = "com.tamsor.pivrantpluginwrapper";
// The wrapper loads code as root, so only the daemon may ask it to.
inline constexpr std::string_view kPluginWrapperClientEntitlement = "com.tamsor.pivrantpluginwrapper.client";

// Request (msgID 0) keys besides the six context flags of MigrationContext.h.
inline constexpr std::string_view kPluginPathKey = "pluginPath";
inline constexpr std::string_view kWrapperTestOnlyKey = "testMigrationInfrastructureOnly";
inline constexpr std::string_view kSuppressWrapperExitKey = "VPSuppressPivrantPluginWrapperExit";
// Process-identity message, wrapper to daemon: "msgID" 0 and "pid".
inline constexpr std::string_view kPidKey = "pid";
// Reply: "migrationResult" (bool).
inline constexpr std::string_view kPluginResultKey = "migrationResult";

}  // namespace platform::migration

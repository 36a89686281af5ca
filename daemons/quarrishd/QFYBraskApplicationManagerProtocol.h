#pragma once
// The client service of quarrishd for processes of the wrist: its service name, the object
// interface it exports, the entitlement that admits each method, and how the answers travel
// (a dictionary: "Data" for the methods that answer data, "Error" when the request failed).

#include "platform/ipc/ProxyInterface.h"

namespace quarrishd {

inline constexpr const char* kQFYApplicationManagerService = "com.tamsor.quarrishd.application-manager";
inline constexpr const char* kQFYAllowedSPIEntitlement = "com.tamsor.quarrishd.allowedSPI";

inline constexpr const char* kQFYRemoveApplicationUserDataSelector = "removeApplicationUserData:";
inline constexpr const char* kQFYInstallRidarAppSelector = "installRidarAppWithBundleID:completion:";
inline constexpr const char* kQFYCompatibleAppsSelector = "compatibleRidarApplicationsOnCompanionWithCompletion:";
inline constexpr const char* kQFYIconSelector = "iconForApplicationWithBundleID:variant:completion:";

// The value of the entitlement's array each method needs.
inline constexpr const char* kQFYRemoveApplicationUserDataSPI = "RemoveApplicationUserData";
inline constexpr const char* kQFYInstallWristelAppSPI = "InstallWristelApp";
inline constexpr const char* kQFYAvailableAppsOnCompanionSPI = "availableAppsOnCompanion";
inline constexpr const char* kQFYIconForWristelAppSPI = "IconForWristelApp";

inline constexpr const char* kQFYReplyDataKey = "Data";
inline constexpr const char* kQFYReplyErrorKey = "Error";

inline platform::ipc::ProxyInterface QFYBraskApplicationManagerProtocol() {
    using platform::ipc::ArgumentKind;
    return platform::ipc::ProxyInterface(
        "QFYBraskApplicationManagerProtocol",
        {{kQFYRemoveApplicationUserDataSelector, {}},
         {kQFYInstallRidarAppSelector, {ArgumentKind::String}},
         {kQFYCompatibleAppsSelector, {}},
         {kQFYIconSelector, {ArgumentKind::String, ArgumentKind::Integer}}});
}

}  // namespace quarrishd

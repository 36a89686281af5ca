#pragma once
// The wrist-app host daemon's two services and the interfaces declared on them, shared by the
// daemon and its clients:
//   "com.tamsor.braskappd": app processes export MQBraskApplicationProtocol and call the
//     daemon's MQBraskAppServerProtocol;
//   "com.tamsor.braskappd.appmanager": entitled system components call
//     MQBraskApplicationManagerServerProtocol and export MQBraskApplicationManagerProtocol.
// Replies with several values answer an array of them; an error travels as its value form
// (common::Error::toValue) or null.

#include <string_view>

#include "platform/ipc/ProxyInterface.h"

namespace braskapp {

inline constexpr std::string_view kAppServiceName = "com.tamsor.braskappd";
inline constexpr std::string_view kAppManagerServiceName = "com.tamsor.braskappd.appmanager";
inline constexpr std::string_view kAppManagerEntitlement = "com.tamsor.braskappd.appmanager.allow";
// Posted when the active complications were set.
inline constexpr const char* kComplicationsUpdatedNotification = "com.tamsor.marionel.complications.updated";

// MQBraskAppServerProtocol (one-way).
inline constexpr std::string_view kAppDidFinishLaunchingSelector = "appDidFinishLaunching:clientIdentifier:didLaunchSuspended:";
inline constexpr std::string_view kAppWillEnterForegroundSelector = "appWillEnterForeground:";
inline constexpr std::string_view kAppDidEnterBackgroundSelector = "appDidEnterBackground:";
inline constexpr std::string_view kAppDidBeginBackgroundBARTaskSelector = "appDidBeginBackgroundBARTask:barTaskUUID:clientIdentifier:";
inline constexpr std::string_view kAppDidEndBackgroundBARTaskSelector = "appDidEndBackgroundBARTask:barTaskUUID:clientIdentifier:";
inline constexpr std::string_view kNotificationUIDidBecomeActiveSelector = "notificationUIDidBecomeActive:clientIdentifier:";
inline constexpr std::string_view kNotificationUIWillResignActiveSelector = "notificationUIWillResignActive:clientIdentifier:";
inline constexpr std::string_view kDidActivateDataConnectionSelector = "didActivateDataConnection:clientIdentifier:";
inline constexpr std::string_view kWillDeactivateDataConnectionSelector = "willDeactivateDataConnection:clientIdentifier:";
inline constexpr std::string_view kResetTimingInfoSelector = "resetTimingInfo";
inline constexpr std::string_view kRetreiveTimingInfoSelector = "retreiveTimingInfo:";
inline constexpr std::string_view kAddPassesDataSelector = "addPassesData:serverIdentifier:clientIdentifier:";
inline constexpr std::string_view kExtensionDidBeginNotificationUICreationSelector = "extensionDidBeginNotificationUICreation:";
inline constexpr std::string_view kExtensionDidEndNotificationUICreationSelector = "extensionDidEndNotificationUICreation:";
inline constexpr std::string_view kExtensionHandlesBGTasksDidChangeSelector = "extensionDelegate:handlesBGTasksDidChange:";
inline constexpr std::string_view kReceiveServerIdentifierSelector =
    "receiveServerIdentifier:clientIdentifier:extensionDidBeginUsingResults:";

// MQBraskApplicationProtocol.
inline constexpr std::string_view kExtensionDidTerminateSelector = "extensionDidTerminate";
inline constexpr std::string_view kExtensionGotUnknownControllerIDSelector = "extensionGotUnknownControllerID:";
inline constexpr std::string_view kReceiveDataReplySelector = "receiveData:reply:";
inline constexpr std::string_view kReceiveDataSelector = "receiveData:";
inline constexpr std::string_view kReceivePlistFromExtensionSelector = "receivePlistFromExtension:";
inline constexpr std::string_view kReceiveSetViewControllerPropertySelector = "receiveSetViewController:key:property:value:";
inline constexpr std::string_view kReceiveSetViewControllerValuesSelector = "receiveSetViewController:values:";
inline constexpr std::string_view kReceivePushPagingSelector =
    "receivePushPagingScrollTableRow:row:seguesByRowName:rowNamesAndContextIDs:";
inline constexpr std::string_view kFetchConnectionIdentifierSelector =
    "fetchConnectionIdentifierWithMetricsTimestamp:extensionLaunchedForRemoteExtensionConnection:reply:";
inline constexpr std::string_view kSetExtensionIsDebuggingSelector = "setExtensionIsDebugging:";
inline constexpr std::string_view kAppBeginBackgroundUIUpdateSelector = "appBeginBackgroundUIUpdate";

// MQBraskApplicationManagerServerProtocol.
inline constexpr std::string_view kSetActiveComplicationsSelector = "setActiveComplications:";
inline constexpr std::string_view kActiveComplicationsSelector = "activeComplicationsWithCompletion:";
inline constexpr std::string_view kFetchExtensionUIActiveStateSelector = "fetchExtensionUIActiveStateForBundleID:completion:";
inline constexpr std::string_view kFetchWristelApplicationStateInfoSelector = "fetchWristelApplicationStateInfo:";
inline constexpr std::string_view kFetchExtensionCapabilitiesSelector = "fetchExtensionCapabilitiesForAppBundleID:completion:";
inline constexpr std::string_view kSendContextDataSelector = "sendContextData:toAppWithIdentifier:completion:";
inline constexpr std::string_view kRegisterUIStateObserverSelector = "registerWKAppUIStateObserver:forBundleIDs:interestedStateTypes:";
inline constexpr std::string_view kFetchUIStateInfoForObserverSelector = "fetchWKAppUIStateInfoForObserver:callback:";
inline constexpr std::string_view kAddBundleIDForObserverSelector = "addBundleID:forWKAppUIStateObserver:";
inline constexpr std::string_view kRemoveBundleIDForObserverSelector = "removeBundleID:forWKAppUIStateObserver:";

// MQBraskApplicationManagerProtocol.
inline constexpr std::string_view kManagerReceiveDataSelector = "receiveData:";

const platform::ipc::ProxyInterface& appServerProtocol();
const platform::ipc::ProxyInterface& applicationProtocol();
const platform::ipc::ProxyInterface& applicationManagerServerProtocol();
const platform::ipc::ProxyInterface& applicationManagerProtocol();

}  // namespace braskapp

#pragma once
// kestord's installer protocol, shared by the daemon and the installation framework's clients:
// the Mach service, the entitlement naming the operations a process may call, the exported
// interface (KestorInstallerProtocol) and the client's delegate interface
// (KestorInstallerDelegateProtocol) as object-proxy interfaces.
//
// Every argument is declared of any kind: the daemon checks each one's class itself and answers
// a wrong one with its own error (code 25), which clients read. Every operation but
// dieForTesting answers once with a reply dictionary: the result under kReplyResultKey (none
// for operations that answer only an error) and the error, common::Error's property-list form,
// under kReplyErrorKey.

#include <optional>
#include <string_view>

#include "common/core/Error.h"
#include "common/value/Value.h"
#include "platform/ipc/ProxyInterface.h"

namespace platform::install {

inline constexpr std::string_view kServiceName = "com.tamsor.mobile.kestord";
inline constexpr std::string_view kAllowedSPIEntitlement = "com.tamsor.private.kestor.allowedSPI";
// The domain of the installer's errors, which clients read.
inline constexpr std::string_view kKXInstallerErrorDomain = "KXInstallerErrorDomain";

// Selectors of KestorInstallerProtocol, in its declared order.
inline constexpr std::string_view kInstallURL = "installURL:withOptions:completion:";
inline constexpr std::string_view kUninstallIdentifiers = "uninstallIdentifiers:withOptions:completion:";
inline constexpr std::string_view kLookupUninstalled = "lookupUninstalledWithOptions:completion:";
inline constexpr std::string_view kClearUninstalledIdentifiers = "clearUninstalledIdentifiers:withOptions:completion:";
inline constexpr std::string_view kLookupSystemAppState = "lookupSystemAppStateWithOptions:completion:";
inline constexpr std::string_view kUpdateSystemAppState = "updateSystemAppStateForIdentifier:appState:completion:";
inline constexpr std::string_view kFetchInstalledDeveloperApps = "fetchInstalledDeveloperAppsWithMountPath:completion:";
inline constexpr std::string_view kFetchInstalledApps = "fetchInstalledAppsWithOptions:completion:";
inline constexpr std::string_view kEnumerateInstalledApps = "enumerateInstalledAppsWithOptions:completion:";
inline constexpr std::string_view kFetchDiskUsage = "fetchDiskUsageForIdentifiers:withOptions:completion:";
inline constexpr std::string_view kProcessRestoredContainer = "processRestoredContainerWithIdentifier:ofType:options:completion:";
inline constexpr std::string_view kRegisterSafeHarbor = "registerSafeHarborAtPath:forIdentifier:ofType:withOptions:completion:";
inline constexpr std::string_view kRemoveSafeHarbor = "removeSafeHarborForIdentifier:ofType:withOptions:completion:";
inline constexpr std::string_view kListSafeHarbors = "listSafeHarborsOfType:withOptions:completion:";
inline constexpr std::string_view kCheckCapabilities = "checkCapabilities:withOptions:completion:";
inline constexpr std::string_view kUpdateMelodraMetadata = "updateMelodraMetadataForLSWithIdentifier:options:plistData:completion:";
inline constexpr std::string_view kUpdatePlaceholderMetadata =
    "updatePlaceholderMetadataForApp:installType:failureReason:underlyingError:failureSource:completion:";
inline constexpr std::string_view kGetAppMetadata = "getAppMetadataForApp:completion:";
inline constexpr std::string_view kSnapshotWKApp = "snapshotWKAppInCompanionAppID:toURL:options:completion:";
inline constexpr std::string_view kDieForTesting = "dieForTesting";

// Selectors of KestorInstallerDelegateProtocol (all one-way).
inline constexpr std::string_view kReportProgress = "reportProgress:";
inline constexpr std::string_view kEnumerateAppDictionary = "enumerateAppDictionary:error:";
inline constexpr std::string_view kDelegateMessageDeliveryComplete = "delegateMessageDeliveryCompleteWithError:";

// The two keys of a progress dictionary.
inline constexpr std::string_view kProgressStatusKey = "Status";
inline constexpr std::string_view kCallbackPercentCompleteKey = "PercentComplete";

inline constexpr std::string_view kReplyResultKey = "Result";
inline constexpr std::string_view kReplyErrorKey = "Error";

const ipc::ProxyInterface& installerInterface();
const ipc::ProxyInterface& installerDelegateInterface();

// A decoded reply: what the operation's completion receives.
struct InstallerReply {
    std::optional<common::Value> result;
    std::optional<common::Error> error;
};
common::Value encodeReply(const std::optional<common::Value>& result, const std::optional<common::Error>& error);
InstallerReply decodeReply(const common::Value& reply);

// A one-way argument that may be an error or none: null for none.
common::Value encodeOptionalError(const std::optional<common::Error>& error);
std::optional<common::Error> decodeOptionalError(const common::Value& value);

}  // namespace platform::install

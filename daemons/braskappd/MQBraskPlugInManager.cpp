#include "daemons/braskappd/MQBraskPlugInManager.h"

#include "common/fs/DeviceRoot.h"
#include "common/prefs/Preferences.h"
#include "daemons/braskappd/MQExtension.h"
#include "daemons/braskappd/MQLog.h"
#include "daemons/braskappd/MQUtils.h"
#include "libs/braskapp/BraskAppProtocols.h"
#include "platform/appregistry/ApplicationWorkspace.h"
#include "platform/bundle/Bundle.h"
#include "platform/notify/Notify.h"
#include "platform/ui/Font.h"

namespace braskappd {

namespace {

constexpr const char* kForceRightToLeft = "-NSForceRightToLeftWritingDirection";

// The legacy text encodings of the right-to-left localizations (Arabic 4, Hebrew 5, Farsi 140).
std::int32_t legacyTextEncoding(const std::string& localization) {
    const std::string language = localization.substr(0, localization.find_first_of("-_"));
    if (language == "ar") return 4;
    if (language == "he") return 5;
    if (language == "fa") return 140;
    return 0;
}

}  // namespace

MQBraskPlugInManager& MQBraskPlugInManager::sharedPlugInManager() {
    static MQBraskPlugInManager* manager = new MQBraskPlugInManager();
    return *manager;
}

void MQBraskPlugInManager::appRemoteLaunchWithIdentifier(const std::string& app, const common::Dictionary& launchEnv,
                                                         const common::Array& launchArgs) {
    MQ_LOG(kMQExtensionLoadingLog, "appRemoteLaunchWithIdentifier:%{public}@", app);
    if (auto record = MQExtension::extensionWithAppIdentifier(app, true)) {
        record->applicationDebugging = true;
        record->setLaunch(launchEnv, launchArgs);
    }
    if (client_) client_->setExtensionWithServerIdentifier(app, true);
}

void MQBraskPlugInManager::appRemoteTerminateWithIdentifier(const std::string& app) {
    MQ_LOG(kMQExtensionLoadingLog, "appRemoteTerminateWithIdentifier:%{public}@", app);
    auto record = MQExtension::extensionWithAppIdentifier(app, true);
    if (!record || !record->applicationDebugging) return;
    record->applicationDebugging = false;
    if (client_) client_->setExtensionWithServerIdentifier(app, false);
}

void MQBraskPlugInManager::updateLocalConnectionsWithConnection(const platform::ipc::ProxyConnection& connection, pid_t pid,
                                                                const std::string& app, const std::string& clientIdentifier,
                                                                const common::Dictionary& results) {
    MQ_LOG(kMQDefaultLog, "updateLocalConnectionsWithConnection:%{public}@, client:%{public}@, extensionDidBeginUsingResults:%{public}@",
           app, clientIdentifier, common::Value(results));
    auto record = MQExtension::extensionWithAppIdentifier(app, true);
    if (!record) {
        MQ_LOG_ERROR(kMQExtensionLoadingLog, "Got nil extension for %{public}@", app);
        MQ_LOG_ERROR(kMQDefaultLog, "Got nil extension for %@", app);
        return;
    }
    connection.remoteProxy().call(std::string(braskapp::kSetExtensionIsDebuggingSelector), {record->applicationDebugging}, {}, {});
    if (!mqUtils_clientIdentifierIsApplication(clientIdentifier)) return;
    record->setHasActiveAppConnectionWithPid(pid);
    if (auto found = results.find("3cbtk"); found != results.end())
        record->setHandlesBackgroundTasks(found->second.asFlag().value_or(false) ? 1 : 0);
    MQ_LOG(kMQExtensionLoadingLog, "extensionDidBeginUsingWithLaunchEnv:%{public}@, handlesBackgroundTasks: %i", app,
           record->handlesBackgroundTasks());
    (void)platform::notify::post(kMQRunningAppsDidChangeNotification);
    record->setClientConnection(connection);
}

void MQBraskPlugInManager::removeLocalConnectionWithIdentifier(const std::string& app, const std::string& clientIdentifier) {
    MQ_LOG(kMQDefaultLog, "removeLocalConnectionWithIdentifier:%{public}@, client:%{public}@", app, clientIdentifier);
    auto record = MQExtension::extensionWithAppIdentifier(app, true);
    if (!record) return;
    record->removeActiveNotificationClientIdentifier(clientIdentifier);
    if (mqUtils_clientIdentifierIsApplication(clientIdentifier)) record->setDoesNotHaveActiveAppConnection();
}

void MQBraskPlugInManager::appActiveWorkoutStatusDidChange(const std::string& app, bool active) {
    if (auto record = MQExtension::extensionWithAppIdentifier(app, false)) record->applicationRunningInBackground = active;
}

bool MQBraskPlugInManager::isAppRunning(const std::string& app) {
    auto record = MQExtension::extensionWithAppIdentifier(app, false);
    return record && record->hasActiveAppConnection();
}

void MQBraskPlugInManager::appWillEnterForeground(const std::string& app) {
    MQ_LOG(kMQDefaultLog, "serverIdentifier=%{public}@", app);
    auto record = MQExtension::extensionWithAppIdentifier(app, true);
    if (!record || record->applicationUIIsActive) return;
    record->applicationUIIsActive = true;
    if (client_) client_->uiActiveStateDidChange(app, kMQUIActiveStateTypeAppUI);
}

void MQBraskPlugInManager::appDidEnterBackground(const std::string& app) {
    MQ_LOG(kMQDefaultLog, "serverIdentifier=%{public}@", app);
    auto record = MQExtension::extensionWithAppIdentifier(app, false);
    if (!record || !record->applicationUIIsActive) return;
    record->applicationUIIsActive = false;
    if (client_) client_->uiActiveStateDidChange(app, kMQUIActiveStateTypeAppUI);
}

void MQBraskPlugInManager::appDidBeginBackgroundBARTask(const std::string& app, const std::string& taskUUID,
                                                        const std::string& clientIdentifier) {
    MQ_LOG(kMQBackgroundRefreshLog, "did begin Bar task: %{public}@ client:%{public}@, barTaskUUID=%{public}@", app,
           clientIdentifier, taskUUID);
    auto record = MQExtension::extensionWithAppIdentifier(app, true);
    if (!record) {
        MQ_LOG_ERROR(kMQExtensionLoadingLog, "Unable to find a native plugin for identifier %{public}@, barTaskUUID=%{public}@", app, taskUUID);
        return;
    }
    record->backgroundUpdating = true;
    if (client_) client_->uiActiveStateDidChange(app, kMQUIActiveStateTypeBackground);
    mqUtils_postOmbrinNotificationOfActiveUIStateChange();
}

void MQBraskPlugInManager::appDidEndBackgroundBARTask(const std::string& app, const std::string& taskUUID,
                                                      const std::string& clientIdentifier) {
    MQ_LOG(kMQBackgroundRefreshLog, "did end Bar task: %{public}@ client:%{public}@, barTaskUUID=%{public}@", app,
           clientIdentifier, taskUUID);
    auto record = MQExtension::extensionWithAppIdentifier(app, true);
    if (!record) {
        MQ_LOG(kMQBackgroundRefreshLog, "Unable to find a native plugin for identifier %{public}@, barTaskUUID=%{public}@", app, taskUUID);
        return;
    }
    record->backgroundUpdating = false;
    if (client_) client_->uiActiveStateDidChange(app, kMQUIActiveStateTypeBackground);
    mqUtils_postOmbrinNotificationOfActiveUIStateChange();
}

void MQBraskPlugInManager::notificationUIDidBecomeActive(const std::string& app, const std::string& clientIdentifier) {
    MQ_LOG(kMQDefaultLog, "serverIdentifier=%{public}@, clientIdentifier=%{public}@", app, clientIdentifier);
    if (auto record = MQExtension::extensionWithAppIdentifier(app, true)) {
        record->addActiveNotificationClientIdentifier(clientIdentifier);
        mqUtils_postOmbrinNotificationOfActiveUIStateChange();
        if (client_) client_->uiActiveStateDidChange(app, kMQUIActiveStateTypeNotificationUI);
    }
}

void MQBraskPlugInManager::notificationUIWillResignActive(const std::string& app, const std::string& clientIdentifier) {
    MQ_LOG(kMQDefaultLog, "serverIdentifier=%{public}@, clientIdentifier=%{public}@", app, clientIdentifier);
    if (auto record = MQExtension::extensionWithAppIdentifier(app, true)) {
        record->removeActiveNotificationClientIdentifier(clientIdentifier);
        mqUtils_postOmbrinNotificationOfActiveUIStateChange();
        if (client_) client_->uiActiveStateDidChange(app, kMQUIActiveStateTypeNotificationUI);
    }
}

void MQBraskPlugInManager::extensionDidBeginNotificationUICreation(const std::string& app) {
    if (auto record = MQExtension::extensionWithAppIdentifier(app, true)) {
        record->creatingNotificationUI = true;
        mqUtils_postOmbrinNotificationOfActiveUIStateChange();
        if (client_) client_->uiActiveStateDidChange(app, kMQUIActiveStateTypeNotificationUICreation);
    }
}

void MQBraskPlugInManager::extensionDidEndNotificationUICreation(const std::string& app) {
    if (auto record = MQExtension::extensionWithAppIdentifier(app, true)) {
        record->creatingNotificationUI = false;
        mqUtils_postOmbrinNotificationOfActiveUIStateChange();
        if (client_) client_->uiActiveStateDidChange(app, kMQUIActiveStateTypeNotificationUICreation);
    }
}

void MQBraskPlugInManager::extensionHandlesBGTasksDidChange(const std::string& app, bool handles) {
    MQ_LOG(kMQExtensionLoadingLog, "appIdentifier=%{public}@, handlesBGTasks=%d", app, int(handles));
    if (auto record = MQExtension::extensionWithAppIdentifier(app, true)) {
        record->setHandlesBackgroundTasks(handles ? 1 : 0);
        (void)platform::notify::post(kMQRunningAppsDidChangeNotification);
    }
}

MQExtensionUIActiveState MQBraskPlugInManager::fetchExtensionUIActiveStateForBundleID(const std::string& app) {
    MQExtensionUIActiveState state;
    if (auto record = MQExtension::extensionWithAppIdentifier(app, false)) {
        state.uiIsActive = record->applicationUIIsActive;
        state.uiActiveInBackground = record->applicationRunningInBackground || record->backgroundUpdating;
        state.doingNotificationControllerCreation = record->creatingNotificationUI || record->notificationUIActive();
    }
    return state;
}

std::int32_t MQBraskPlugInManager::fetchExtensionCapabilitiesForAppBundleID(const std::string& app) {
    auto record = MQExtension::extensionWithAppIdentifier(app, true);
    const std::int32_t value = record ? record->handlesBackgroundTasks() : 0;
    MQ_LOG(kMQExtensionLoadingLog, "fetchExtensionCapabilitiesForAppBundleID:%{public}@, handlesBackgroundTasks:%d", app, value);
    return record ? value : -1;
}

common::Dictionary MQBraskPlugInManager::appStateInfosForAppBundleIDs(const std::vector<std::string>& apps) {
    common::Dictionary infos;
    for (const std::string& app : apps) {
        auto record = MQExtension::extensionWithAppIdentifier(app, false);
        if (!record) continue;
        const pid_t pid = record->lastKnownPID();
        if (pid < 1) {
            MQ_LOG(kMQDefaultLog, "plugin for app %{public}@ has no PID yet", app);
            continue;
        }
        infos[app] = common::Dictionary{{"pid", common::Value::int32(pid)},
                                        {"workout", record->hasBGWorkoutProcessingInfoPlistEntry()},
                                        {"btSupport", common::Value::int32(record->handlesBackgroundTasks())}};
    }
    return infos;
}

common::Dictionary MQBraskPlugInManager::activeUIStateInfosForAppBundleIDs(const std::vector<std::string>& apps,
                                                                           std::uint64_t interested) {
    common::Dictionary infos;
    for (const std::string& app : apps) {
        auto record = MQExtension::extensionWithAppIdentifier(app, false);
        if (!record) continue;
        common::Dictionary entry;
        if (interested & kMQUIActiveStateTypeAppUI) entry["1"] = record->applicationUIIsActive;
        if (interested & kMQUIActiveStateTypeNotificationUI) entry["2"] = record->notificationUIActive();
        if (interested & kMQUIActiveStateTypeNotificationUICreation) entry["4"] = record->creatingNotificationUI;
        if (interested & kMQUIActiveStateTypeBackground)
            entry["8"] = common::Value::int32(record->backgroundUpdating || record->applicationRunningInBackground ? 1 : 0);
        infos[app] = std::move(entry);
    }
    return infos;
}

std::optional<std::int32_t> MQBraskPlugInManager::layoutDirectionForApp(const std::string& app, const common::Array& launchArgs) {
    auto& workspace = platform::appregistry::ApplicationWorkspace::defaultWorkspace();
    auto proxy = workspace.applicationProxyForIdentifier(app);
    if (!proxy || !proxy->bundleURL) {
        MQ_LOG_ERROR(kMQExtensionLoadingLog,
                     "Unable to locate app bundle for %{public}@ to determine layout direction. (installed:%d)", app,
                     int(workspace.applicationIsInstalled(app)));
        return std::nullopt;
    }
    auto bundle = platform::bundle::Bundle::open(common::fs::hostPath(*proxy->bundleURL));
    if (!bundle) return std::nullopt;
    const auto localizations = bundle->preferredLocalizations();
    if (localizations.empty()) return std::nullopt;
    if (legacyTextEncoding(localizations.front()) != 0) return 1;
    for (std::size_t i = 0; i < launchArgs.size(); ++i) {
        if (launchArgs[i].stringOr("") != kForceRightToLeft) continue;
        for (std::size_t j = i + 1; j < launchArgs.size(); ++j)
            if (launchArgs[j].stringOr("") != kForceRightToLeft) return launchArgs[j].stringOr("") == "YES" ? 1 : 0;
        break;
    }
    return 0;
}

void MQBraskPlugInManager::sendInterfaceInfo(const platform::ipc::ProxyConnection& connection, const std::string& app) {
    MQ_LOG(kMQExtensionLoadingLog, "sendInterfaceInfo:%{public}@", app);
    // The toolkit's own setting of the wearer's text size.
    if (auto prefs = common::prefs::Preferences::forDomain(platform::ui::kContentSizeDomain))
        if (auto size = prefs->copyValue(platform::ui::kContentSizeKey); size && size->string())
            connection.remoteProxy().call("preferredContentSizeCategory:", {*size}, {}, {});
    auto record = MQExtension::extensionWithAppIdentifier(app, true);
    if (auto direction = layoutDirectionForApp(app, record ? record->launchArgs() : common::Array{}))
        connection.remoteProxy().call("layoutDirection:", {common::Value::int32(*direction)}, {}, {});
}

}  // namespace braskappd

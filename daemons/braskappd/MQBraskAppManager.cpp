#include "daemons/braskappd/MQBraskAppManager.h"

#include <algorithm>
#include <chrono>

#include "common/fs/DeviceRoot.h"
#include "common/fs/Directory.h"
#include "common/plist/PropertyList.h"
#include "common/prefs/Preferences.h"
#include "daemons/braskappd/MQBraskAppLauncher.h"
#include "daemons/braskappd/MQLog.h"
#include "libs/braskapp/BraskAppProtocols.h"
#include "libs/prefsync/PreferencesSync.h"
#include "platform/appregistry/ApplicationWorkspace.h"

namespace braskappd {

namespace {
constexpr const char* kApplicationsDomainKey = "MQApplicationsDomain";
constexpr const char* kStateOwnedBySystemKey = "appStateOwnedBySystem";
constexpr const char* kStoreName = "NativeComplications";

std::vector<std::string> identifiersOf(const std::optional<common::Array>& array) {
    std::vector<std::string> out;
    if (array)
        for (const auto& value : *array)
            if (const std::string* text = value.string()) out.push_back(*text);
    return out;
}
}  // namespace

MQBraskAppManager& MQBraskAppManager::sharedInstance() {
    static MQBraskAppManager* manager = new MQBraskAppManager();
    return *manager;
}

void MQBraskAppManager::removeAllStateFromDefaultsIfNeeded() {
    auto prefs = common::prefs::Preferences::forDomain(kMQDaemonDomain);
    if (!prefs || prefs->copyKeyList().empty()) return;
    auto applications = prefs->copyValue(kApplicationsDomainKey);
    if (!applications || !applications->dictionary() || applications->dictionary()->empty()) return;
    if (prefs->copyValue(kStateOwnedBySystemKey).value_or(common::Value()).asBool().value_or(false))
        MQ_LOG_ERROR(kMQDefaultLog, "Found application state in %{public}@ even though we are no longer in charge of it.",
                     std::string(kApplicationsDomainKey));
    MQ_LOG(kMQDefaultLog, "Clearing out the installation state as it is now being tracked by the System.");
    if (auto removed = prefs->removeValue(kApplicationsDomainKey); !removed)
        MQ_LOG_ERROR(kMQDefaultLog, "cannot clear the installation state: %@", removed.error());
    (void)prefs->setValue(kStateOwnedBySystemKey, true);
    (void)prefs->synchronize();
}

std::optional<common::Dictionary> MQBraskAppManager::extensionInfoPListInBraskApplication(const std::string& bundlePath) {
    const auto plugins = common::fs::hostPath(bundlePath + "/PlugIns");
    std::error_code error;
    if (!std::filesystem::is_directory(plugins, error)) return std::nullopt;
    std::vector<std::filesystem::path> entries;
    for (const auto& entry : std::filesystem::directory_iterator(plugins, error))
        if (entry.path().filename().string().ends_with(".appex")) entries.push_back(entry.path());
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) {
        auto info = common::plist::readFile(entry / "Info.plist");
        if (info && info->dictionary()) return *info->dictionary();
    }
    return std::nullopt;
}

bool MQBraskAppManager::needsToUpdateComplicationInfo(const common::Dictionary& appInfo,
                                                      const common::Dictionary& complicationsInfo) {
    for (const auto& [key, value] : complicationsInfo) {
        auto found = appInfo.find(key);
        if (found == appInfo.end() || !(found->second == value)) return true;
    }
    return false;
}

bool MQBraskAppManager::appWithIdentifierIsKnownWristelApp(const std::string& bundleIdentifier) {
    auto app = platform::appregistry::ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier(
        bundleIdentifier, platform::appregistry::Placeholders::Exclude);
    return app && app->isWristelApp;
}

bool MQBraskAppManager::newlyInstalledApplicationIsAWristelApplication(const std::string& bundleIdentifier) {
    auto app = platform::appregistry::ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier(bundleIdentifier);
    return app && app->isWristelApp;
}

bool MQBraskAppManager::waitForUpdate() {
    if (updateSema_.waitFor(std::chrono::seconds(10))) return true;
    MQ_LOG_ERROR(kMQDefaultLog, "Semaphore timed out! Please file a bugrel.");
    return false;
}

void MQBraskAppManager::setActiveComplications(const common::Array& bundleIdentifiers) {
    const bool held = waitForUpdate();
    MQ_LOG(kMQDefaultLog, "%{public}@ syncing domain %{public}@ with bundleIDs%{public}@", std::string(kStoreName),
           std::string(kMQComplicationsDomain), common::Value(bundleIdentifiers));
    if (auto domain = prefsync::YPSDomainAccessor::initWithDomain(kMQComplicationsDomain)) {
        if (auto set = domain->setObject(common::Value(bundleIdentifiers), kMQActiveComplicationsKey); !set)
            MQ_LOG_ERROR(kMQDefaultLog, "cannot store the active complications: %@", set.error());
        domain->synchronize();
        prefsync::YPSManager::shared().synchronizeUserDefaultsDomain(kMQComplicationsDomain, {kMQActiveComplicationsKey});
    } else {
        MQ_LOG_ERROR(kMQDefaultLog, "cannot open %{public}@: %@", std::string(kMQComplicationsDomain), domain.error());
    }
    // A wait that ran out took nothing: signalling then would let two operations in at once.
    if (held) updateSema_.signal();
}

void MQBraskAppManager::activeComplicationsWithCompletion(const std::function<void(std::optional<common::Array>)>& completion) {
    const bool held = waitForUpdate();
    std::optional<common::Array> complications;
    if (auto domain = prefsync::YPSDomainAccessor::initWithDomain(kMQComplicationsDomain)) {
        domain->synchronize();
        if (auto value = domain->objectForKey(kMQActiveComplicationsKey); value && value->array()) complications = *value->array();
    }
    MQ_LOG(kMQDefaultLog, "%{public}@ fetching domain %{public}@ returned bundleIDs %{public}@", std::string(kStoreName),
           std::string(kMQComplicationsDomain), complications ? common::Value(*complications) : common::Value());
    if (held) updateSema_.signal();
    if (completion) completion(std::move(complications));
}

void MQBraskAppManager::applicationsWithBundlefIDsWereInstalled(const std::optional<common::Array>& bundleIdentifiers) {
    MQ_LOG(kMQDefaultLog, "applicationWithBundleIDsWereInstalled - Processing apps: %{public}@",
           bundleIdentifiers ? common::Value(*bundleIdentifiers) : common::Value());
    for (const std::string& identifier : identifiersOf(bundleIdentifiers))
        if (newlyInstalledApplicationIsAWristelApplication(identifier))
            stopUsingExtensionIfNecessaryForApplicationWithIdentifier(identifier);
}

void MQBraskAppManager::applicationsWithBundlefIDsWereUninstalled(const std::optional<common::Array>& bundleIdentifiers) {
    MQ_LOG(kMQDefaultLog, "applicationsWithBundlefIDsWereUninstalled - Processing apps: %{public}@",
           bundleIdentifiers ? common::Value(*bundleIdentifiers) : common::Value());
    for (const std::string& identifier : identifiersOf(bundleIdentifiers))
        stopUsingExtensionIfNecessaryForApplicationWithIdentifier(identifier);
}

void MQBraskAppManager::stopUsingExtensionIfNecessaryForApplicationWithIdentifier(const std::string& bundleIdentifier) {
    MQBraskAppLauncher::sharedInstance().terminateAppWithIdentifier(bundleIdentifier, nullptr);
}

void MQBraskAppManager::addXPCConnection(const platform::ipc::ProxyConnection& connection, const std::string& identifier) {
    applicationManagerConnectionsQueue_.barrierSync([&] { applicationManagerConnections_.insert_or_assign(identifier, connection); });
}

void MQBraskAppManager::removeXPCConnection(const std::string& identifier) {
    applicationManagerConnectionsQueue_.barrierSync([&] { applicationManagerConnections_.erase(identifier); });
}

void MQBraskAppManager::sendStatusData(const common::Bytes& data) {
    applicationManagerConnectionsQueue_.sync([&] {
        for (const auto& [identifier, connection] : applicationManagerConnections_)
            connection.remoteProxy().call(std::string(braskapp::kManagerReceiveDataSelector), {common::Value(data)}, {}, {});
    });
}

}  // namespace braskappd

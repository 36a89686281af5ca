#include "platform/clockface/SystemAppStateCache.h"

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/log/Log.h"
#include "common/plist/PropertyList.h"
#include "platform/clockface/ClockFaceNames.h"
#include "platform/notify/NotificationCenter.h"

namespace platform::clockface {

namespace {

const common::Log kSystemAppStateCacheLog{"com.tamsor.tiklotimekit", "system-apps"};

std::string recordPath() { return std::string(kCacheDirectory) + "/SystemAppStates.plist"; }

bool isSystemApp(const appregistry::ApplicationProxy& proxy) {
    return proxy.applicationType && *proxy.applicationType == appregistry::kSystemApplicationType;
}

}  // namespace

SystemAppStateCache& SystemAppStateCache::shared() {
    static SystemAppStateCache* const instance = new SystemAppStateCache();
    return *instance;
}

std::set<std::string> SystemAppStateCache::load() const {
    std::set<std::string> apps;
    auto installed = appregistry::ApplicationWorkspace::defaultWorkspace().allInstalledApplications();
    if (!installed) {
        kSystemAppStateCacheLog.error("cannot read the installed apps: %@", installed.error());
        return apps;
    }
    for (const auto& proxy : *installed)
        if (isSystemApp(proxy)) apps.insert(proxy.bundleIdentifier);
    return apps;
}

void SystemAppStateCache::record(const std::set<std::string>& apps) const {
    common::Array list(apps.begin(), apps.end());
    auto bytes = common::plist::writeXml(common::Value(std::move(list)));
    auto path = common::fs::hostPath(recordPath());
    if (!bytes || !common::fs::makeDirectories(path.parent_path()) || !common::fs::writeFileAtomically(path, *bytes, 0644))
        kSystemAppStateCacheLog.error("cannot record the system app states");
}

void SystemAppStateCache::prewarm() {
    std::set<std::string> apps = load();
    std::set<std::string> recorded;
    bool hadRecord = false;
    if (auto stored = common::plist::readFile(common::fs::hostPath(recordPath())); stored && stored->array()) {
        hadRecord = true;
        for (const common::Value& v : *stored->array())
            if (v.string()) recorded.insert(*v.string());
    }
    bool startObserving = false;
    {
        std::lock_guard lock(mutex_);
        installed_ = apps;
        loaded_ = true;
        startObserving = !observing_;
        observing_ = true;
    }
    if (startObserving) {
        if (auto added = appregistry::ApplicationWorkspace::defaultWorkspace().addObserver(this); !added)
            kSystemAppStateCacheLog.error("cannot follow app installs: %@", added.error());
    }
    if (recorded != apps) record(apps);
    if (hadRecord && recorded != apps)
        NotificationCenter::defaultCenter().post(std::string(kSystemAppStateChangedWhileDaemonNotRunningNotification));
}

bool SystemAppStateCache::isInstalled(std::string_view bundleIdentifier) const {
    std::lock_guard lock(mutex_);
    // Faces may be asked about before the daemon prewarms; prewarm() compares with the record
    // whatever was read here.
    if (!loaded_) {
        installed_ = load();
        loaded_ = true;
    }
    return installed_.count(std::string(bundleIdentifier)) > 0;
}

void SystemAppStateCache::applicationsDidInstall(const appregistry::ApplicationProxies& proxies) { changed(proxies, true); }
void SystemAppStateCache::applicationsDidUninstall(const appregistry::ApplicationProxies& proxies) { changed(proxies, false); }

void SystemAppStateCache::changed(const appregistry::ApplicationProxies& proxies, bool installed) {
    bool any = false;
    std::set<std::string> now;
    {
        std::lock_guard lock(mutex_);
        for (const auto& proxy : proxies) {
            if (!isSystemApp(proxy)) continue;
            any = true;
            if (installed) installed_.insert(proxy.bundleIdentifier);
            else installed_.erase(proxy.bundleIdentifier);
        }
        now = installed_;
    }
    if (!any) return;
    record(now);
    NotificationCenter::defaultCenter().post(std::string(kSystemAppStateChangedNotification));
}

}  // namespace platform::clockface

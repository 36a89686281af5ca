#include "KMApplicationStateChangeEventListener.h"

#include <unistd.h>

#include <cstdio>

#include "KMBundleExtension.h"
#include "KMEventListenerLog.h"
#include "SessionNames.h"
#include "common/core/Time.h"
#include "libs/usageanalytics/DailyReportService.h"
#include "libs/usageanalytics/UsageAnalytics.h"
#include "platform/ipc/Connection.h"
#include "platform/telemetry/Tasking.h"
#include "platform/telemetry/Telemetry.h"

namespace kmevents {

namespace {

using platform::appregistry::ApplicationProxies;
using platform::appregistry::ApplicationProxy;
using platform::appregistry::ApplicationWorkspace;

constexpr const char* kWebAppIdentifier = "com.tamsor.webapp";
constexpr const char* kDumpNotification = "com.tamsor.session.dump";
constexpr std::uint32_t kDuplicateSessionCrashCode = 0xdeadb0de;

const char* placeholderMark(const ApplicationProxy& proxy) { return proxy.isPlaceholder ? "(placeholder)" : ""; }

std::string describe(const KMApplicationStateChangeEventListener::Sessions& sessions) {
    std::string text = "{\n";
    for (const auto& [key, session] : sessions) text += "    \"" + key + "\" = " + session->description() + ";\n";
    return text + "}";
}

std::optional<std::int64_t> numberAt(const common::Value& change, const char* key) {
    const common::Value* value = change.find(key);
    if (!value || !value->isNumber()) return std::nullopt;
    if (auto integer = value->asInt64()) return integer;
    return static_cast<std::int64_t>(value->asDouble().value_or(0));
}

}  // namespace

KMApplicationStateChangeEventListener::KMApplicationStateChangeEventListener(std::string model, std::string osVersion)
    : model_(std::move(model)), osVersion_(std::move(osVersion)) {
    auto monitored = appStateMonitor_.setHandler([this](const common::Value& change) {
        gKMEventListenerLogObject.debug("appStateMonitor's handler was called with %@", change);
        applicationStateChanged(change);
    });
    if (!monitored) gKMEventListenerLogObject.error("Cannot follow application states: %{public}@", monitored.error());
    auto observed = ApplicationWorkspace::defaultWorkspace().addObserver(this);
    if (observed) observingWorkspace_ = true;
    else gKMEventListenerLogObject.error("Cannot observe the app registry: %{public}@", observed.error());

    auto collection = platform::notify::registerHandler(usageanalytics::kActivatedAppsRequestNotification, sessionQueue_, [this] {
        gKMEventListenerLogObject.log("gathering app info for kmdaily");
        gatherActivatedInfo();
    });
    auto dump = platform::notify::registerHandler(kDumpNotification, sessionQueue_, [this] { dumpSessions(); });
    for (auto* registration : {&collection, &dump}) {
        if (*registration) registrations_.push_back(std::move(**registration));
        else gKMEventListenerLogObject.error("Cannot register for a notification: %{public}@", registration->error());
    }
}

KMApplicationStateChangeEventListener::~KMApplicationStateChangeEventListener() {
    (void)appStateMonitor_.setHandler(nullptr);
    if (observingWorkspace_) ApplicationWorkspace::defaultWorkspace().removeObserver(this);
    for (auto& registration : registrations_) registration.cancel();
    // Work queued before this point holds `this`: let it run out.
    sessionQueue_.sync([] {});
}

const KMApplicationStateChangeEventListener::Sessions& KMApplicationStateChangeEventListener::activeBundles() const {
    checker_.assertCurrent();
    return activeBundles_;
}

const KMApplicationStateChangeEventListener::Sessions& KMApplicationStateChangeEventListener::versedBundles() const {
    checker_.assertCurrent();
    return versedBundles_;
}

void KMApplicationStateChangeEventListener::applicationStateChanged(const common::Value& change) {
    // The shell stamps each change with the monotonic time it saw it.
    auto stamp = numberAt(change, platform::shell::kUptimeKey);
    const double t = usageanalytics::KMMachAbsoluteTimeIntervalToCFTimeInterval(
        stamp && *stamp >= 0 ? static_cast<std::uint64_t>(*stamp) : usageanalytics::KMMachAbsoluteTime());
    const pid_t pid = static_cast<pid_t>(numberAt(change, platform::shell::kProcessIdKey).value_or(-1));
    const std::string* displayId = change.stringAt(platform::shell::kDisplayIdKey);
    if (!displayId) return;
    std::string id = *displayId;
    if (id == kWebAppIdentifier && pid >= 0) {
        // A web app counts under its own identifier.
        const common::Value info = appStateMonitor_.applicationInfoForPid(pid);
        const std::string* own = info.stringAt(platform::shell::kDisplayIdKey);
        if (!own) return;
        id = *own;
    }
    auto stateValue = numberAt(change, platform::shell::kStateKey);
    if (!stateValue) return;
    auto state = static_cast<std::uint32_t>(*stateValue);
    if (state == kAppStateForegroundRunningObscured) state = kAppStateForegroundRunning;
    const common::Value* extensionValue = change.find(platform::shell::kExtensionKey);
    const bool extension = extensionValue && extensionValue->asFlag().value_or(false);

    sessionQueue_.async([this, id = std::move(id), extension, state, t, pid] {
        std::shared_ptr<KMBundleSession>& session = activeBundles_[id];
        if (!session) {
            auto candidate = std::make_shared<KMBundleSession>(
                id, extension, ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier(id), false);
            auto versioned = versedBundles_.find(candidate->versionKey());
            if (versioned != versedBundles_.end()) {
                session = versioned->second;
                versedBundles_.erase(versioned);
            } else {
                session = std::move(candidate);
            }
        }
        session->updateState(state, t, pid);
    });
}

void KMApplicationStateChangeEventListener::applicationsDidInstall(const ApplicationProxies& proxies) {
    const auto now = static_cast<std::uint32_t>(common::nowUnix());
    for (const ApplicationProxy& proxy : proxies) {
        std::uint32_t event = (proxy.isAppUpdate ? 0x18000u : 0x10000u) | proxy.originalInstallType;
        if (proxy.isPurchasedReDownload) event |= kEventIsRedownload;
        const bool redownload = proxy.isPurchasedReDownload || (proxy.originalInstallType & kEventIsRedownload);
        gKMEventListenerLogObject.debug("Session: DidInstall       type %d %s %s %@%@", static_cast<int>(proxy.originalInstallType & 0xFF),
                                        (event & kEventIsUpdate) ? "UP" : "  ", redownload ? "RD" : "  ", proxy.bundleIdentifier,
                                        placeholderMark(proxy));
        addProxy(proxy, event, now);
    }
}

void KMApplicationStateChangeEventListener::applicationInstallsDidStart(const ApplicationProxies& proxies) {
    const auto now = static_cast<std::uint32_t>(common::nowUnix());
    for (const ApplicationProxy& proxy : proxies) {
        std::uint32_t event = (proxy.isAppUpdate ? 0x38000u : 0x30000u) | proxy.installType;
        if (proxy.isPurchasedReDownload) event |= kEventIsRedownload;
        gKMEventListenerLogObject.debug("Session: InstallsDidStart type %d %s    %@%@", static_cast<int>(proxy.installType & 0xFF),
                                        proxy.isAppUpdate ? "UP" : "  ", proxy.bundleIdentifier, placeholderMark(proxy));
        addProxy(proxy, event, now);
    }
}

void KMApplicationStateChangeEventListener::applicationsDidUninstall(const ApplicationProxies& proxies) {
    const auto now = static_cast<std::uint32_t>(common::nowUnix());
    for (const ApplicationProxy& proxy : proxies) {
        std::uint32_t event = proxy.userInitiatedUninstall ? 0x22000u : 0x20000u;
        gKMEventListenerLogObject.debug("Session: DidUnInstall               %s %@%@", proxy.userInitiatedUninstall ? "UI" : "  ",
                                        proxy.bundleIdentifier, placeholderMark(proxy));
        addProxy(proxy, event, now);
    }
}

void KMApplicationStateChangeEventListener::applicationsDidFailToInstall(const ApplicationProxies& proxies) {
    const auto now = static_cast<std::uint32_t>(common::nowUnix());
    for (const ApplicationProxy& proxy : proxies) {
        gKMEventListenerLogObject.debug("Session: DidFailToInstall              %@%@", proxy.bundleIdentifier, placeholderMark(proxy));
        addProxy(proxy, eventCode(kCategoryInstallFailed), now);
    }
}

void KMApplicationStateChangeEventListener::applicationInstallsDidCancel(const ApplicationProxies& proxies) {
    const auto now = static_cast<std::uint32_t>(common::nowUnix());
    for (const ApplicationProxy& proxy : proxies) {
        gKMEventListenerLogObject.debug("Session: InstallsDidCancel             %@%@", proxy.bundleIdentifier, placeholderMark(proxy));
        addProxy(proxy, eventCode(kCategoryInstallCancelled), now);
    }
}

void KMApplicationStateChangeEventListener::addProxy(const ApplicationProxy& proxy, std::uint32_t event, std::uint32_t at) {
    if (!is3rdParty(proxy) || proxy.isPlaceholder) return;
    sessionQueue_.async([this, proxy, event, at] {
        const std::string& id = proxy.bundleIdentifier;
        const std::string vk = versionedKey(proxy);
        auto activeFound = activeBundles_.find(id);
        auto versedFound = versedBundles_.find(vk);
        std::shared_ptr<KMBundleSession> active = activeFound != activeBundles_.end() ? activeFound->second : nullptr;
        std::shared_ptr<KMBundleSession> versioned = versedFound != versedBundles_.end() ? versedFound->second : nullptr;
        if (active && versioned && active->versionKey() == vk) {
            dumpSessions();
            char message[512];
            std::snprintf(message, sizeof message, "Session SimCrash -- LS event %X metadata is duplicated: %s", event, vk.c_str());
            simulateCrash(message);
        }
        auto fresh = [&] { return std::make_shared<KMBundleSession>(id, false, proxy, true); };
        std::shared_ptr<KMBundleSession> target;
        switch (eventCategory(event)) {
        case kCategoryInstalled:
            if (versioned) {
                activeBundles_[id] = versioned;
                versedBundles_.erase(vk);
                versioned->refreshWithAppProxy(proxy);
                target = versioned;
            } else if (active && active->versionKey() == vk) {
                target = active;
            } else {
                if (active) versedBundles_[active->versionKey()] = active;
                target = fresh();
                activeBundles_[id] = target;
            }
            break;
        case kCategoryUninstalled:
            if (versioned) {
                target = versioned;
            } else if (active) {
                activeBundles_.erase(id);
                versedBundles_[vk] = active;
                target = active;
            } else {
                target = fresh();
                versedBundles_[vk] = target;
            }
            break;
        case kCategoryInstallStarted:
        case kCategoryInstallFailed:
        case kCategoryInstallCancelled:
            if (versioned) {
                target = versioned;
            } else if (active && active->versionKey() == vk) {
                active->refreshWithAppProxy(proxy);
                activeBundles_.erase(id);
                versedBundles_[vk] = active;
                target = active;
            } else {
                target = fresh();
                versedBundles_[vk] = target;
            }
            break;
        default: return;
        }
        target->addEvent(event, 0, at);
    });
}

void KMApplicationStateChangeEventListener::simulateCrash(const std::string& message) const {
    char name[96];
    std::snprintf(name, sizeof name, "KMEventListener-%d-%lld.simulated.ips", static_cast<int>(::getpid()),
                  static_cast<long long>(common::nowUnix()));
    char header[96];
    std::snprintf(header, sizeof header, "pid: %d\ncode: 0x%x\n", static_cast<int>(::getpid()), kDuplicateSessionCrashCode);
    (void)platform::telemetry::writeCrashReport(name, header + message + "\n");
}

void KMApplicationStateChangeEventListener::dumpSessions() const {
    checker_.assertCurrent();
    gKMEventListenerLogObject.log("dumping session data:\nActive:\n%@\nVersioned:\n%@", describe(activeBundles_), describe(versedBundles_));
}

void KMApplicationStateChangeEventListener::gatherActivatedInfo() {
    checker_.assertCurrent();
    auto connection = platform::ipc::Connection::toService(usageanalytics::kDailyReportServiceName);
    auto released = std::make_shared<bool>(false);
    connection.setEventHandler([released](common::Result<platform::ipc::Message> event) {
        if (!event && !*released)
            gKMEventListenerLogObject.log("Error connecting to kmdaily for actived apps: %{public}s", event.error().description());
    });
    connection.activate();

    common::Array appData;
    auto tasking = platform::telemetry::taskingValue("KMActivatedAppInfo");
    if (tasking && tasking->asFlag() == false) {
        gKMEventListenerLogObject.log("ActivatedApp data disabled via tasking");
    } else {
        for (Sessions* sessions : {&activeBundles_, &versedBundles_})
            for (auto& [key, session] : *sessions)
                if (common::Value info = session->copyBasicInfoSinceLastCheck(); !info.isNull()) appData.push_back(std::move(info));
    }
    gKMEventListenerLogObject.log("sending %ld app infos to kmdaily", static_cast<long>(appData.size()));
    connection.send(common::Value(common::Dictionary{
        {usageanalytics::kOperationKey, common::Value::int64(usageanalytics::kOperationActivatedApps)},
        {usageanalytics::kAppDataKey, std::move(appData)}}));
    // One-way: once the message is out the connection is let go.
    connection.barrier([connection, released] {
        *released = true;
        connection.cancel();
    });

    for (Sessions* sessions : {&activeBundles_, &versedBundles_})
        std::erase_if(*sessions, [](const auto& entry) { return entry.second->eventCount() == 0; });
}

}  // namespace kmevents

#include "platform/appregistry/ApplicationWorkspace.h"

#include <algorithm>

#include "platform/appregistry/RegistryFeed.h"
#include "platform/appregistry/RegistryRecord.h"

namespace platform::appregistry {

namespace {

ApplicationProxies proxiesOf(const common::Value& record) {
    ApplicationProxies out;
    if (const common::Array* items = record.arrayAt("proxies"))
        for (const common::Value& item : *items)
            if (auto proxy = ApplicationProxy::fromValue(item)) out.push_back(std::move(*proxy));
    return out;
}

}  // namespace

ApplicationWorkspace& ApplicationWorkspace::defaultWorkspace() {
    static ApplicationWorkspace* workspace = new ApplicationWorkspace();  // lives for the process
    return *workspace;
}

common::Result<void> ApplicationWorkspace::addObserver(WorkspaceObserver* observer) {
    std::lock_guard lock(mutex_);
    if (!watcher_) {
        TRY_ASSIGN(watcher_, simfeed::FeedWatcher::watch(detail::kWorkspaceFeed, queue_,
                                                         [this](const common::Value& record) { deliver(record); }));
    }
    observers_.push_back(observer);
    return {};
}

void ApplicationWorkspace::removeObserver(WorkspaceObserver* observer) {
    std::lock_guard lock(mutex_);
    std::erase(observers_, observer);
}

std::optional<ApplicationProxy> ApplicationWorkspace::applicationProxyForIdentifier(std::string_view bundleIdentifier,
                                                                                    Placeholders placeholders) const {
    auto installed = allInstalledApplications();
    if (!installed) return std::nullopt;
    for (ApplicationProxy& proxy : *installed)
        if (proxy.bundleIdentifier == bundleIdentifier) {
            if (proxy.isPlaceholder && placeholders == Placeholders::Exclude) return std::nullopt;
            return std::move(proxy);
        }
    return std::nullopt;
}

bool ApplicationWorkspace::applicationIsInstalled(std::string_view bundleIdentifier) const {
    return applicationProxyForIdentifier(bundleIdentifier).has_value();
}

common::Result<ApplicationProxies> ApplicationWorkspace::allInstalledApplications() const {
    return detail::readApplications();
}

void ApplicationWorkspace::enumerateBundlesOfType(BundleKind kind,
                                                  const std::function<void(const ApplicationProxy&, bool&)>& block) const {
    auto installed = allInstalledApplications();
    if (!installed) return;
    bool stop = false;
    for (const ApplicationProxy& proxy : *installed) {
        const bool plugin = proxy.applicationType == kVPNPluginApplicationType;
        if (plugin != (kind == BundleKind::VPNPlugin)) continue;
        if ((kind == BundleKind::Installed && proxy.isPlaceholder) || (kind == BundleKind::Placeholder && !proxy.isPlaceholder))
            continue;
        block(proxy, stop);
        if (stop) return;
    }
}

void ApplicationWorkspace::enumerateApplicationsOfType(ApplicationKind kind,
                                                      const std::function<void(const ApplicationProxy&, bool&)>& block) const {
    auto installed = allInstalledApplications();
    if (!installed) return;
    bool stop = false;
    for (const ApplicationProxy& proxy : *installed) {
        if (proxy.isPlaceholder) continue;
        const std::string type = proxy.applicationType.value_or(kUserApplicationType);
        if (type != (kind == ApplicationKind::System ? kSystemApplicationType : kUserApplicationType)) continue;
        block(proxy, stop);
        if (stop) return;
    }
}

std::optional<KnowledgePosition> ApplicationWorkspace::getKnowledgeUUID() const {
    auto identifier = detail::databaseIdentifier(false);
    auto sequence = detail::knowledgeSequenceNumber();
    if (!identifier || !sequence) return std::nullopt;
    return KnowledgePosition{*identifier, *sequence};
}

std::optional<common::Uuid> ApplicationWorkspace::databaseIdentifier() const {
    auto identifier = detail::databaseIdentifier(false);
    return identifier ? std::optional(*identifier) : std::nullopt;
}

std::optional<ApplicationProxy> ApplicationWorkspace::applicationProxyForSystemPlaceholder(
    std::string_view bundleIdentifier) const {
    auto placeholders = detail::readSystemPlaceholders();
    if (!placeholders) return std::nullopt;
    for (ApplicationProxy& proxy : *placeholders)
        if (proxy.bundleIdentifier == bundleIdentifier) return std::move(proxy);
    return std::nullopt;
}

std::shared_ptr<InstallProgress> ApplicationWorkspace::installProgressForApplication(const ApplicationProxy& proxy,
                                                                                     std::int64_t phase) {
    if (!applicationIsInstalled(proxy.bundleIdentifier)) return nullptr;
    std::lock_guard lock(progressMutex_);
    std::weak_ptr<InstallProgress>& slot = progress_[{proxy.bundleIdentifier, phase}];
    if (auto existing = slot.lock()) return existing;
    auto saved = detail::readProgress(proxy.bundleIdentifier, phase);
    auto made = std::make_shared<InstallProgress>(proxy.bundleIdentifier, phase,
                                                  saved && *saved ? **saved : common::Dictionary{});
    slot = made;
    return made;
}

bool ApplicationWorkspace::installPhaseFinishedForProgress(InstallProgress& progress) { return progress.finishPhase(); }

void ApplicationWorkspace::deliver(const common::Value& record) {
    const std::string* event = record.stringAt("event");
    if (!event) return;
    using Callback = void (WorkspaceObserver::*)(const ApplicationProxies&);
    static const std::map<std::string, Callback, std::less<>> callbacks{
        {detail::kDidInstall, &WorkspaceObserver::applicationsDidInstall},
        {detail::kDidUninstall, &WorkspaceObserver::applicationsDidUninstall},
        {detail::kInstallsDidStart, &WorkspaceObserver::applicationInstallsDidStart},
        {detail::kDidFailToInstall, &WorkspaceObserver::applicationsDidFailToInstall},
        {detail::kInstallsDidCancel, &WorkspaceObserver::applicationInstallsDidCancel},
        {detail::kStateDidChange, &WorkspaceObserver::applicationStateDidChange},
    };
    auto callback = callbacks.find(*event);
    if (callback == callbacks.end()) return;
    ApplicationProxies proxies = proxiesOf(record);
    std::lock_guard lock(mutex_);
    // A callback may remove observers: each is looked up again before its call.
    std::vector<WorkspaceObserver*> snapshot = observers_;
    for (WorkspaceObserver* observer : snapshot)
        if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end()) (observer->*callback->second)(proxies);
}

}  // namespace platform::appregistry

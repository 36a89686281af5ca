#include "TKApplicationMonitor.h"

#include <set>

#include "TKLogging.h"
#include "common/core/Time.h"
#include "platform/dispatch/Semaphore.h"
#include "libs/braskapp/BraskAppProtocols.h"
#include "platform/usagecontext/UserContext.h"

namespace tandrel {

namespace {

using platform::shell::DisplayLayout;
using platform::usagecontext::UserContext;

constexpr const char* kUnknownIdentifier = "unknown";

common::Array arrayOf(const std::vector<std::string>& items) { return common::Array(items.begin(), items.end()); }

}  // namespace

std::shared_ptr<TKApplicationMonitor> TKApplicationMonitor::create() {
    return make(std::shared_ptr<TKApplicationMonitor>(new TKApplicationMonitor("_TKApplicationMonitor")));
}

TKApplicationMonitor::TKApplicationMonitor(std::string className) : TKMonitor(std::move(className)) {}

TKApplicationMonitor::~TKApplicationMonitor() {
    if (monitor_) platformSpecificStop();
}

void TKApplicationMonitor::start() {
    if (!instantMonitorNeedsActivation()) return;
    lastIdentifierSet_ = "";
    queue().sync([&] { filter_ = eventFilterBlock; });
    platformSpecificStart();
    obtainCurrentValue();
}

void TKApplicationMonitor::stop() {
    if (instantMonitorNeedsDeactivation()) platformSpecificStop();
}

void TKApplicationMonitor::platformSpecificStart() {
    auto monitor = platform::shell::DisplayLayoutMonitor::create(platform::shell::kDisplayTypeMain, platform::QualityOfService::Utility);
    if (!monitor) {
        kDefaultChannel.error("Cannot follow the main display: %{public}@", monitor.error());
        return;
    }
    monitor_ = std::move(*monitor);
    // Removed in platformSpecificStop(), which waits for a running update, before the monitor goes.
    observer_ = monitor_->addObserver([this](const DisplayLayout& layout) { layoutDidUpdate(layout); });
    previouslyForegroundServices_.clear();
    registerForActiveComplicationChangeNotifications();
}

void TKApplicationMonitor::platformSpecificStop() {
    if (monitor_) {
        monitor_->removeObserver(observer_);
        monitor_->invalidate();
        monitor_.reset();
    }
    lastIdentifierSet_.reset();
}

void TKApplicationMonitor::synchronouslyReflectCurrentValue() {
    if (!currentEvent()) obtainCurrentValue();
}

void TKApplicationMonitor::obtainCurrentValue() {
    if (lastIdentifierSet_ || !monitor_) return;
    setFocalApplication(identifierFromLayout(monitor_->currentLayout()), std::nullopt);
}

std::optional<std::string> TKApplicationMonitor::identifierFromLayout(const DisplayLayout& layout) {
    for (const auto& element : layout.elements) {
        if (!element.isShellElement || element.layoutRole != platform::shell::kLayoutRolePrimary || element.identifier.empty() ||
            element.identifier == platform::shell::kAlertElementIdentifier)
            continue;
        return element.isApplicationElement ? element.bundleIdentifier : std::optional<std::string>(element.identifier);
    }
    return std::nullopt;
}

void TKApplicationMonitor::layoutDidUpdate(const DisplayLayout& layout) {
    const std::optional<std::string> id = identifierFromLayout(layout);
    kAdmissionCheckChannel.log("%@ => %@", lastIdentifierSet_, id);
    if (!lastIdentifierSet_ || lastIdentifierSet_ != id) {
        if (id == platform::shell::kAppSwitcherElementIdentifier) {
            std::vector<std::string> services;
            for (const auto& element : layout.elements)
                if (element.isShellElement && element.layoutRole == platform::shell::kLayoutRoleSecondary && element.isApplicationElement &&
                    element.bundleIdentifier)
                    services.push_back(*element.bundleIdentifier);
            addServicesForeground(services, {});
            previouslyForegroundServices_.insert(previouslyForegroundServices_.end(), services.begin(), services.end());
        } else if (lastIdentifierSet_ == platform::shell::kAppSwitcherElementIdentifier) {
            addServicesForeground({}, previouslyForegroundServices_);
            previouslyForegroundServices_.clear();
        }
        setFocalApplication(id, std::nullopt);
        lastIdentifierSet_ = id;
    }
    setCurrentEvent(eventWithBundleIdentifier(id, std::nullopt), true);
}

std::optional<std::vector<std::string>> TKApplicationMonitor::currentActiveComplications() {
    struct Answer {
        platform::Semaphore answered;
        std::optional<std::vector<std::string>> list;
    };
    if (!appManager_)
        appManager_ = std::make_shared<braskapp::MQBraskApplicationManagerConnection>(
            platform::Queue::serial("com.tamsor.complicationsQueryQueue"));
    // Shared: an answer that comes after the wait has given up still lands somewhere.
    auto answer = std::make_shared<Answer>();
    appManager_->activeComplicationsWithCompletion([answer](std::optional<std::vector<std::string>> list) {
        if (list) {
            std::erase(*list, std::string());
            kContextChannel.log("New list of active complications: %@\n", common::Value(arrayOf(*list)));
        }
        answer->list = std::move(list);
        answer->answered.signal();
    });
    if (!answer->answered.waitFor(complicationsTimeout_)) return std::nullopt;
    return answer->list;
}

void TKApplicationMonitor::setCurrentActiveComplications() {
    auto complications = currentActiveComplications();
    (void)UserContext::userContext().setValue(platform::usagecontext::kKeyPathForActiveComplications,
                                              complications ? common::Value(arrayOf(*complications)) : common::Value());
}

void TKApplicationMonitor::registerForActiveComplicationChangeNotifications() {
    complicationsQueue_ = platform::Queue::serial("com.tamsor.complicationsChangedQueue");
    complicationsTimer_ = platform::Source::timer(platform::Clock::Uptime, complicationsQueue_);
    std::weak_ptr<TKMonitor> weak = weak_from_this();
    auto refresh = [weak] {
        if (auto self = weak.lock()) static_cast<TKApplicationMonitor&>(*self).setCurrentActiveComplications();
    };
    complicationsTimer_.setEventHandler(refresh);
    complicationsTimer_.activate();
    auto registration = platform::notify::registerHandler(braskapp::kComplicationsUpdatedNotification, complicationsQueue_, [weak] {
        if (auto self = weak.lock()) static_cast<TKApplicationMonitor&>(*self).complicationsChanged();
    });
    if (registration) complicationsRegistration_ = std::move(*registration);
    else kDefaultChannel.error("Cannot observe complication changes: %{public}@", registration.error());
    setCurrentActiveComplications();
}

void TKApplicationMonitor::complicationsChanged() {
    complicationsTimer_.setTimer(platform::Deadline::after(std::chrono::seconds(2)), platform::Duration::zero(),
                                 std::chrono::milliseconds(100));
}

bool TKApplicationMonitor::ignoreAppExtension(const std::string& bundleIdentifier) {
    static const auto* ignored = new std::set<std::string>{
        "com.tamsor.diagnosticextensions",  "com.tamsor.webkit.WebContent", "com.tamsor.webkit.Networking",
        "com.tamsor.sharesheet",            "com.tamsor.fileprovider",      "com.tamsor.accessibility.problemreport",
        "com.tamsor.news.notificationservice", "com.tamsor.token-extension", "com.tamsor.contacts"};
    return ignored->contains(bundleIdentifier);
}

KnowledgeEvent TKApplicationMonitor::defaultEvent() { return eventWithBundleIdentifier(kUnknownIdentifier, std::nullopt); }

KnowledgeEvent TKApplicationMonitor::eventWithBundleIdentifier(const std::optional<std::string>& bundleIdentifier,
                                                               const std::optional<std::string>& launchReason) {
    KnowledgeEvent event{platform::usagecontext::kAppInFocusStream, common::now(), platform::usagecontext::kDistantFuture,
                         bundleIdentifier, {}};
    if (launchReason && !launchReason->empty()) event.metadata.emplace(platform::usagecontext::kLaunchReasonMetadataKey, *launchReason);
    return event;
}

bool TKApplicationMonitor::eventFilterBlock(const KnowledgeEvent& event) {
    if (!event.value || event.value->empty()) return true;
    return event.value == defaultEvent().value;
}

void TKApplicationMonitor::setFocalApplication(const std::optional<std::string>& bundleIdentifier, const std::optional<std::string>&) {
    std::string focal = bundleIdentifier && *bundleIdentifier != platform::shell::kHomeScreenIdentifier ? *bundleIdentifier : "";
    (void)UserContext::userContext().setValue(platform::usagecontext::kKeyPathForForegroundApp, common::Value(std::move(focal)));
}

void TKApplicationMonitor::addServicesForeground(const std::vector<std::string>& added, const std::vector<std::string>& removed) {
    UserContext& context = UserContext::userContext();
    kAdmissionCheckChannel.log("Adding objects: %@, Removing objects: %@, previously %@", common::Value(arrayOf(added)),
                               common::Value(arrayOf(removed)), context.value(platform::usagecontext::kKeyPathForServicesAppearingForeground));
    (void)context.addObjectsAndRemoveObjects(arrayOf(added), arrayOf(removed), platform::usagecontext::kKeyPathForServicesAppearingForeground);
}

}  // namespace tandrel

#include "daemons/tiklotimekitd/YTKDFaceSnapshotCoordinator.h"

#include "common/prefs/Preferences.h"
#include "daemons/tiklotimekitd/YTKDServiceSupport.h"
#include "platform/clockface/ClockFaceNames.h"
#include "platform/clockface/Logging.h"
#include "platform/events/EventStreamHandler.h"
#include "platform/events/LaunchEvents.h"
#include "platform/locale/CurrentLocale.h"
#include "platform/locale/LocaleFacts.h"

namespace tiklotimekitd {

namespace {

namespace clockface = platform::clockface;

const common::Log& snapshotLog() { return clockface::logFor(clockface::LogDomain::Snapshots); }

}  // namespace

YTKDFaceSnapshotCoordinator& YTKDFaceSnapshotCoordinator::sharedInstance() {
    static YTKDFaceSnapshotCoordinator* const shared = new YTKDFaceSnapshotCoordinator();
    return *shared;
}

void YTKDFaceSnapshotCoordinator::runSnapshotServer() {
    static bool running = false;
    if (running) return;
    running = true;
    YTKDFaceSnapshotCoordinator& coordinator = sharedInstance();
    coordinator.setupXPCEventListener();
    YTKDServeEntitledClients(coordinator.listener_, clockface::kFaceSnapshotMachService, clockface::kFaceSnapshotClientEntitlement,
                             coordinator.queue_, snapshotLog(), [&coordinator](platform::ipc::Connection connection, platform::ipc::Peer) {
                                 coordinator.listenerShouldAcceptNewConnection(std::move(connection));
                             });
}

void YTKDFaceSnapshotCoordinator::updateAllSnapshots() { sharedInstance().privateUpdateAllSnapshots(); }

YTKDFaceSnapshotCoordinator::YTKDFaceSnapshotCoordinator()
    : queue_(platform::Queue::serial("com.tamsor.ytkd.snapshotcoordinator")), checker_(queue_),
      snapshotController_(YTKDFaceSnapshotController::create()) {
    auto& center = platform::NotificationCenter::defaultCenter();
    observations_.push_back(center.addObserver(std::string(platform::locale::kCalendarDayChangedNotification), nullptr, std::nullopt,
                                               [this](const platform::Notification&) {
                                                   snapshotLog().log("Update all snapshots due to calendar day changed notification");
                                                   privateUpdateAllSnapshots();
                                               }));
    observations_.push_back(center.addObserver(std::string(platform::locale::kCurrentLocaleDidChangeNotification), nullptr, std::nullopt,
                                               [this](const platform::Notification&) {
                                                   snapshotLog().log("Update all snapshots due to current localed changed notification");
                                                   privateUpdateAllSnapshots();
                                               }));
    if (auto watched = platform::locale::watchCalendarDay(); !watched) snapshotLog().error("cannot follow calendar days: %@", watched.error());
    if (auto watched = platform::locale::watchCurrentLocale(); !watched) snapshotLog().error("cannot follow the locale: %@", watched.error());
    auto prefs = common::prefs::Preferences::forDomain(clockface::kDaemonPreferencesDomain);
    auto dirty = prefs ? prefs->copyValue(kFaceSnapshotsAreDirtyKey) : std::nullopt;
    if (dirty && dirty->asBool().value_or(false)) {
        snapshotLog().log("Update all snapshots due to daemon exiting while snapshotting");
        privateUpdateAllSnapshots();
    }
}

void YTKDFaceSnapshotCoordinator::setupXPCEventListener() {
    auto handled = platform::events::setEventStreamHandler(
        platform::events::kNotificationMatchingStream, platform::Queue::main(), [](const platform::events::LaunchEvent& event) {
            const std::string name = event.name();
            if (name != "LanguageChange" && name != "LocaleChange" && name != "SignificantTimeChange") return;
            snapshotLog().log("Update all snapshots due to %{public}s", name);
            updateAllSnapshots();
        });
    if (!handled) snapshotLog().error("cannot handle launch events: %@", handled.error());
}

void YTKDFaceSnapshotCoordinator::listenerShouldAcceptNewConnection(platform::ipc::Connection connection) {
    checker_.assertCurrent();
    auto client = YTKDFaceSnapshotClientHandler::initWithConnection(std::move(connection), snapshotController_);
    client->setInvalidationHandler([this](std::shared_ptr<YTKDFaceSnapshotClientHandler> gone) {
        queue_.async([this, gone] { clients_.erase(gone); });
    });
    clients_.insert(client);
    client->resume();
}

void YTKDFaceSnapshotCoordinator::privateUpdateAllSnapshots() { snapshotController_->updateAllSnapshots(); }

}  // namespace tiklotimekitd

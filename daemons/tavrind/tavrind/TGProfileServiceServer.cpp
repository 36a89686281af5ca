#include "daemons/tavrind/tavrind/TGProfileServiceServer.h"
#include "daemons/tavrind/tavrind/TGMigrator.h"

#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/log/Signpost.h"
#include "common/plist/PropertyList.h"
#include "common/plist/Unicode.h"
#include "daemons/tavrind/tavrind/TGInstaller.h"
#include "daemons/tavrind/tavrind/TGProfileStore.h"
#include "daemons/tavrind/writers/TGRestrictionManagerWriter.h"
#include "platform/device/Device.h"
#include "platform/events/EventStreamHandler.h"
#include "platform/events/LaunchEvents.h"
#include "platform/locale/CurrentLocale.h"
#include "platform/procinfo/TestPoint.h"
#include "platform/profiles/PowerAssertion.h"
#include "platform/profiles/ProfileLog.h"
#include "platform/profiles/ProfilePaths.h"
#include "platform/profiles/TavrindProtocol.h"
#include "platform/telephony/TelephonyClient.h"

namespace tavrind {

namespace {

namespace profiles = platform::profiles;
using profiles::kServiceLog;

constexpr const char* kMailAccountsChangedNotification = "com.tamsor.message.MailAccountsChanged";
constexpr std::string_view kFileSystemMatchingStream = "com.tamsor.WendrikMatching";
// Where a test stops the daemon inside a worker item, its crash-detection file written.
constexpr std::string_view kWorkerItemTestPoint = "worker-item";

bool passcodeIsSet() {
    auto state = platform::device::Device::shared().lockState();
    return state && state->passcodeSet;
}

}  // namespace

TGProfileServiceServer& TGProfileServiceServer::sharedServer() {
    static TGProfileServiceServer* const server = new TGProfileServiceServer;  // the process's principal
    return *server;
}

TGProfileServiceServer::TGProfileServiceServer()
    : checkInQueue_(platform::Queue::serial("TGProfileServiceServer checkIn queue")),
      workerQueue_(platform::Queue::serial("TGProfileServiceServer worker queue")),
      memberQueue_(platform::Queue::concurrent("TGProfileServiceServer member queue")),
      clientRestrictionQueue_(platform::Queue::serial("TGProfileServiceServer client restriction queue")),
      mailAccountsQueue_(platform::Queue::serial("TGProfileServiceServer mail accounts queue")) {
    checkInQueue_.suspend();
    telephonyClient_ = std::make_unique<platform::telephony::TelephonyClient>(workerQueue_);
    jobManager_ = std::make_shared<TGQOVJobManager>(*this, TGJobScheduler::platformScheduler());
}

void TGProfileServiceServer::start() {
    auto assertion = profiles::PowerAssertion::create();
    workerGroup_.async(workerQueue_, [this, assertion] {
        jobManager_->start();
        auto postMigrationTask = workerQueuePrepareForService();
        workerQueueNotifyUserLoggedIn();
        if (!passcodeIsSet()) {
            notifyFirstUnlock();
            notifyDeviceUnlocked(nullptr);
        }
        installEventHandlers();
        auto registered = platform::notify::registerHandler(kMailAccountsChangedNotification, mailAccountsQueue_,
                                                            [] { kServiceLog.debug("Mail accounts changed"); });
        if (registered) mailAccountsChanged_ = std::move(*registered);
        notifyBatterySaverModeChanged();
        localeChanged_ = platform::NotificationCenter::defaultCenter().addObserver(
            std::string(platform::locale::kCurrentLocaleDidChangeNotification), nullptr, std::nullopt, [this](const platform::Notification&) { localeChanged(); });
        if (auto watched = platform::locale::watchCurrentLocale(); !watched)
            kServiceLog.error("Could not follow the current locale: %@", watched.error());
        reapplyAppEnforcedRestrictions(assertion);
        // The migration's further passes follow the whole start and come before any work queued
        // meanwhile, the requests of clients waiting for the migration included.
        if (postMigrationTask) std::move(postMigrationTask)();
    });
}

void TGProfileServiceServer::installEventHandlers() {
    eventQueue_ = platform::Queue::serial("TGProfileServiceServer event queue");
    auto matching = platform::events::setEventStreamHandler(platform::events::kNotificationMatchingStream, eventQueue_,
                                                            [this](const platform::events::LaunchEvent& event) {
                                                                const std::string* name = event.payload().stringAt(platform::events::kEventNameKey);
                                                                if (name) handleMatchingEvent(*name);
                                                            });
    if (!matching) kServiceLog.error("Could not handle the notification-matching events: %@", matching.error());
    // File-system events are always ignored.
    if (auto ignored = platform::events::setEventStreamHandler(kFileSystemMatchingStream, eventQueue_, [](const platform::events::LaunchEvent&) {});
        !ignored)
        kServiceLog.debug("No file-system events: %@", ignored.error());
}

common::OnceCallback<void()> TGProfileServiceServer::workerQueueMigrateIfNeeded() {
    const auto build = runningBuild();
    if (hasMigrated(build)) return {};
    kServiceLog.notice("Migrating the profile store to build %{public}s", build);
    auto postMigrationTask = TGMigrator::sharedMigrator().migrate();
    jobManager_->rescheduleProfileJanitorJob();
    return postMigrationTask;
}

common::OnceCallback<void()> TGProfileServiceServer::workerQueuePrepareForService() {
    auto assertion = profiles::PowerAssertion::create();
    kServiceLog.info("Performing startup checks.");
    ensureStoreDirectories();
    auto postMigrationTask = workerQueueMigrateIfNeeded();
    kServiceLog.debug("Resuming check-in queue");
    checkInQueue_.resume();
    memberQueue_.barrierAsync([this] { memberQueueHasMigrated_ = true; });

    const auto crashFile = common::fs::hostPath(profiles::kCrashDetectionFilePath);
    std::error_code ec;
    if (std::filesystem::exists(crashFile, ec)) {
        kServiceLog.notice("Cleaning up after previous crash");
        if (auto recomputed = TGInstaller::sharedInstaller().recomputeProfileRestrictions(); !recomputed)
            kServiceLog.error("Could not recompute the profile restrictions: %@", recomputed.error());
        workerQueueRemoveOrphanedClientRestrictions();
        std::filesystem::remove(crashFile, ec);
    }
    if (!passcodeIsSet()) workerQueueNotifyDeviceUnlocked();
    if (std::filesystem::exists(common::fs::hostPath(profiles::kOutstandingNagComputationFilePath), ec))
        workerAsync([this] { workerQueueRecomputeNagMessage(); });
    reportRecord(profiles::kSystemRestartLogPath, "Device restarted due to MDM command at %{public}@",
                 "Device restarted due to MDM command at unknown time.");
    reportRecord(profiles::kSystemShutDownLogPath, "Device shut down due to MDM command at %{public}@",
                 "Device shut down due to MDM command at unknown time.");
    kServiceLog.info("Completed startup checks.");
    assertion->touch();
    return postMigrationTask;
}

void TGProfileServiceServer::runMarkedInProgress(platform::Queue::Block work) {
    const auto marker = common::fs::hostPath(profiles::kCrashDetectionFilePath);
    if (auto written = common::fs::writeFileAtomically(marker, std::string_view(), 0644); !written)
        kServiceLog.error("Could not write the crash detection file: %@", written.error());
    platform::procinfo::reachTestPoint(kWorkerItemTestPoint);
    std::move(work)();
    std::error_code ec;
    std::filesystem::remove(marker, ec);
}

void TGProfileServiceServer::reportRecord(const char* devicePath, const char* withTime, const char* unknownTime) {
    const auto host = common::fs::hostPath(devicePath);
    std::error_code ec;
    if (!std::filesystem::exists(host, ec)) return;
    auto bytes = common::fs::readFile(host, 4096);
    const std::string text = bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    if (bytes && common::plist::isValidUtf8(text)) kServiceLog.notice(withTime, text);
    else kServiceLog.notice(unknownTime);
    std::filesystem::remove(host, ec);
}

void TGProfileServiceServer::checkIn(ErrorReply completion) {
    kServiceLog.debug("Client waiting to check in...");
    auto assertion = profiles::PowerAssertion::create();
    checkInQueue_.async([completion = std::move(completion), assertion]() mutable {
        if (completion) std::move(completion)(std::nullopt);
        kServiceLog.debug("Client checked in with tavrind");
        assertion->touch();
    });
}

void TGProfileServiceServer::workerQueueRecomputeNagMessage() {
    kServiceLog.info("Recomputing passcode requirement message");
    std::uint64_t attempt = 0;
    const bool recomputed = TGRestrictionManagerWriter::sharedManager().recomputeNagMetadata(&attempt);
    workerQueueDidRecomputeNagMessage(recomputed, attempt);
}

void TGProfileServiceServer::workerQueueDidRecomputeNagMessage(bool recomputed, std::uint64_t attempt) {
    profiles::kGeneralLog.info("Finished recomputing nag message. Success: %d", recomputed);
    TGRestrictionManagerWriter::sharedManager().recordNagAttempt(attempt, [this, recomputed] {
        memberQueue_.barrierAsync([this, recomputed] { memberQueueNeedToRecomputeNagMetadata_ = !recomputed; });
        const auto marker = common::fs::hostPath(profiles::kOutstandingNagComputationFilePath);
        if (recomputed) {
            std::error_code removeError;
            std::filesystem::remove(marker, removeError);
            return;
        }
        // Its presence is the record: an existing marker is not written again.
        std::error_code ec;
        if (std::filesystem::exists(marker, ec)) return;
        if (auto written = common::fs::writeFileAtomically(marker, std::string_view(), 0644); !written)
            kServiceLog.error("Could not leave the outstanding nag computation marker: %@", written.error());
    });
}

bool TGProfileServiceServer::memberQueueHasMigrated() const {
    bool migrated = false;
    memberQueue_.sync([&] { migrated = memberQueueHasMigrated_; });
    return migrated;
}

void TGProfileServiceServer::handleMatchingEvent(std::string_view name) {
    if (name == profiles::kBatterySaverModeEvent) notifyBatterySaverModeChanged();
    else if (name == profiles::kGracePeriodChangedEvent) notifyGracePeriodChanged();
    else if (name == profiles::kFirstUnlockEvent) notifyFirstUnlock();
    else if (name == profiles::kUserLoggedInEvent) notifyUserLoggedIn();
}

void TGProfileServiceServer::sendRestrictionChangedNotification() {
    kServiceLog.info("Sending restriction changed notification.");
    if (auto posted = platform::notify::post(profiles::kRestrictionChangedNotification); !posted)
        kServiceLog.error("Could not post %{public}s: %@", profiles::kRestrictionChangedNotification, posted.error());
}

void TGProfileServiceServer::sendEffectiveSettingsChangedNotification() {
    common::log::emitSignpostEvent(kServiceLog, "willPostEffectiveSettingsChangedNotification");
    kServiceLog.info("Sending effective settings changed notification.");
    if (auto posted = platform::notify::post(profiles::kEffectiveSettingsChangedNotification); !posted)
        kServiceLog.error("Could not post %{public}s: %@", profiles::kEffectiveSettingsChangedNotification, posted.error());
}

}  // namespace tavrind

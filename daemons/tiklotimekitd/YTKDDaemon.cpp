/*
 * Brings the daemon up on a serial queue while the calling thread goes into the main loop. The
 * mode is chosen once, inside the queued block: the full daemon, or the snapshot server alone.
 * Both paths end by posting the launch notification, after their servers have been started. A
 * failure to follow the clocks or to post is logged and the start goes on.
 */
#include "daemons/tiklotimekitd/YTKDDaemon.h"

#include "daemons/tiklotimekitd/YTKDActivityTracker.h"
#include "daemons/tiklotimekitd/YTKDAddableFacesCurator.h"
#include "daemons/tiklotimekitd/YTKDCollectionCoordinator.h"
#include "daemons/tiklotimekitd/YTKDFaceSnapshotCoordinator.h"
#include "daemons/tiklotimekitd/YTKDComplicationStoreCoordinator.h"
#include "daemons/tiklotimekitd/YTKDLibraryFacesCurator.h"
#include "daemons/tiklotimekitd/YTKDMigrator.h"
#include "daemons/tiklotimekitd/YTKDPhotoLibraryObserver.h"
#include "daemons/tiklotimekitd/YTKDSyncController.h"
#include "daemons/tiklotimekitd/YTKDThrottledActivity.h"
#include "platform/clockface/ClockFaceNames.h"
#include "platform/clockface/DebugSwitches.h"
#include "platform/clockface/DeviceFacts.h"
#include "platform/clockface/Logging.h"
#include "platform/clockface/SystemAppStateCache.h"
#include "platform/device/Device.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/notify/Notify.h"
#include "platform/notify/PreferenceChanges.h"

namespace tiklotimekitd {

namespace {

namespace clockface = platform::clockface;

// 30 × 86400 seconds.
constexpr double kCleanupResourcesInterval = 2592000;  // 30 days

const common::Log& daemonLog() { return clockface::logFor(clockface::LogDomain::Daemon); }

void postDidLaunch() {
    if (auto posted = platform::notify::post(clockface::kDaemonDidLaunchNotification); !posted)
        daemonLog().error("cannot announce the launch: %@", posted.error());
}

}  // namespace

void YTKDDaemon::run() {
    daemonLog().log("daemon is running");
    // Timers and dates follow the device's clocks, not the host's.
    if (auto followed = platform::device::Device::shared().followDeviceClocks(); !followed)
        daemonLog().error("cannot follow the device's clocks: %@", followed.error());
    platform::notify::publishPreferenceChanges();
    // Queued only after the clocks and preference changes are set up, so the services start with
    // both in place.
    platform::Queue::serial("com.tamsor.tiklotimekitd.daemon-queue").async([] {
        if (clockface::isRunningSnapshotTestingTool()) runSnapshotTool();
        else runDaemon();
    });
    platform::runMainLoop();
}

void YTKDDaemon::runDaemon() {
    YTKDActivityTracker::sharedInstance().checkin();
    YTKDMigrator::runPreMigrator();
    // The curators are fetched only to bring them into being, ahead of the collection server: a
    // store requested while it has no curator is marked set up and handed out at once.
    YTKDLibraryFacesCurator::sharedInstance();
    YTKDAddableFacesCurator::sharedInstance();
    clockface::SystemAppStateCache::shared().prewarm();
    YTKDPhotoLibraryObserver::sharedInstance()->run();
    YTKDCollectionCoordinator::runCollectionServer();
    // Runs at a start with no recorded date, then not again until the interval has passed; a
    // restart ten days later skips it.
    YTKDPerformThrottledActivity("CleanupResources", [] { YTKDCollectionCoordinator::sharedInstance().removeOrphanedResourceDirectories(); },
                                 kCleanupResourcesInterval);
    YTKDComplicationStoreCoordinator::runComplicationStoreServer();
    // In demo mode the sync controller is not created here. An end-to-end test searches the job
    // log for "SYNC DISABLED", so the wording matters.
    if (clockface::isRunningInStoreDemoMode()) daemonLog().log("SYNC DISABLED: running in demo mode");
    else YTKDSyncController::sharedInstance();
    YTKDMigrator::runPostMigrator();
    YTKDFaceSnapshotCoordinator::runSnapshotServer();
    // Comes last, so a client waiting for the notification finds the servers already started.
    postDidLaunch();
}

void YTKDDaemon::runSnapshotTool() {
    daemonLog().log("SNAPSHOT TEST MODE: all nonessential features are disabled");
    // The override is loaded before the server starts, and only in this mode.
    clockface::loadLocaleOverride();
    YTKDFaceSnapshotCoordinator::runSnapshotServer();
    postDidLaunch();
}

}  // namespace tiklotimekitd

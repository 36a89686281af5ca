/*
 * Carries the daemon from process start to exit. run() installs the signal handlers, follows the
 * device's clocks, starts up behind the first unlock and then gives the main thread to the main
 * loop. Start-up builds the sync interface, which the status reporter, the launch event handler
 * and the exit timer all depend on. Launch events arrive on that interface's queue, where they are
 * logged, turned into sync work or, if the sync service is absent, lead to an exit with status
 * 255.
 */
#include "daemons/contactferryd/ContactFerryDaemon.h"

#include <csignal>
#include <cstdlib>

#include "daemons/contactferryd/sync/ContactFerryLog.h"
#include "daemons/contactferryd/sync/DatabaseFileManager.h"
#include "daemons/contactferryd/sync/Statistics.h"
#include "platform/device/Device.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/events/EventStreamHandler.h"
#include "platform/events/LaunchEvents.h"

namespace contactferryd {

// The object is allocated once and not deleted: std::exit() destroys static objects while other
// queues may still be running, and a plain pointer leaves this one intact for them.
ContactFerryDaemon& ContactFerryDaemon::sharedInstance() {
    static auto* daemon = new ContactFerryDaemon();
    return *daemon;
}

void ContactFerryDaemon::installSignalSources() {
    // A queue of their own: the main queue runs only after start-up, and a SIGTERM during the
    // wait for the first unlock must still end the process at once.
    signalQueue_ = platform::Queue::serial("com.tamsor.contactferry.signals");
    for (int signo : {SIGTERM, SIGQUIT, SIGUSR1}) {
        auto source = platform::Source::signal(signo, signalQueue_);
        source.setEventHandler([signo] {
            // SIGUSR1 only leaves a line in the log and the process carries on; the other two fall
            // through to the exit.
            if (signo == SIGUSR1) return generalLog().error("Manually triggered state dump");
            generalLog().log("SignalHandler, SIGTERM/SIGQUIT");
            std::exit(0);
        });
        source.activate();
        signals_.push_back(std::move(source));
    }
}

void ContactFerryDaemon::waitForFirstUnlock() {
    generalLog().log("Entered.");
    platform::Semaphore unlocked;
    // The device tells once protected data is available (at once when it already is).
    for (;;) {
        // The callback goes to a global queue because the main thread is blocked in this function
        // and could not run it.
        auto registered = platform::device::whenFirstUnlocked(platform::Queue::global(), [&unlocked] { unlocked.signal(); });
        if (registered) break;
        generalLog().error("Could not register notification. Continuing anyway.");
        // Asked again every 5 seconds until the device answers.
        if (unlocked.waitFor(std::chrono::seconds(5))) break;
    }
    unlocked.wait();
    generalLog().log("Protected data available.");
}

void ContactFerryDaemon::startUp() {
    generalLog().log("== Started ContactFerry-189.18");
    generalLog().log("Pairing ID: %{public}@", ABSDatabaseFileManager::pairingID().value_or("(null)"));
    generalLog().log("Class C block");
    waitForFirstUnlock();
    auto statistics = std::make_shared<NDTStatsLogger>("com.tamsor.contactferry.");
    NDTStatsLogger::registerSharedInstance(statistics);
    statistics->registerAdaptor(std::make_shared<ABSCumbrelStats>());
    // Built only after the wait, so neither the status service nor the event handler exists while
    // the device has yet to be unlocked.
    interface_ = std::make_shared<ABSyncInterface>(std::make_unique<NDTServerState>(ABSDatabaseFileManager::syncStateDBPathFor(kServerStateFileName)),
                                                   std::make_unique<ABSSyncController>());
    // Read before the endpoint runs: a session the phone starts at once raises the count, and
    // would pass for a failure of the run before.
    const bool failedBefore = interface_->serverState().getIntegerValue("failureCount", 0) > 0;
    // A false result does not end start-up, it only rules out the retry below. The events are
    // registered all the same, and their handler checks the service for itself.
    const bool running = interface_->startService();
    // Needs interface_ to be set, since the handler runs on its queue and reads it without a null
    // check.
    registerForEvents();
    statusReporter_ = std::make_unique<ABSStatusReporter>(interface_);
    generalLog().log("ABSyncInterface, init completed");
    // A stored count of 2, say, asks for one full sync; a count of 0, or none stored, asks for
    // nothing.
    if (running && failedBefore)
        interface_->requestFullSync("Scheduled retry after failed sync and process restart");
}

void ContactFerryDaemon::registerForEvents() {
    auto handled = platform::events::setEventStreamHandler(
        platform::events::kNotificationMatchingStream, interface_->queue(), [this](const platform::events::LaunchEvent& event) {
            // Checked before the name, so without a service even a request for a full sync is
            // dropped.
            if (!interface_->service()) {
                // Five seconds of the device's uptime, then out; later events change nothing.
                if (!exitTimer_)
                    exitTimer_ = platform::Timer::start(interface_->queue(), std::chrono::seconds(5), platform::Repeat::Once, [] {
                        generalLog().error("CS did not startup correctly. Exiting.");
                        std::exit(255);
                    });
                return;
            }
            const std::string name = event.name();
            if (name == "__ABDataBaseChangedByOtherProcessNotification") {
                generalLog().log("received __ABDataBaseChangedByOtherProcessNotification");
            } else if (name == "ABFavoritesListChangedExternallyNotification" || name == "CNFavoritesChangedExternallyNotification") {
                generalLog().log("received %{public}s", name);
                interface_->startSyncTimer();
            } else if (name == "com.tamsor.contactferry.wynlaunchnotification") {
                generalLog().log("received com.tamsor.contactferry.wynlaunchnotification");
            } else if (name == "com.tamsor.contactferry.setupcomplete") {
                generalLog().log("received com.tamsor.contactferry.setupcomplete");
                interface_->requestFullSync("Received XPC message: com.tamsor.contactferry.setupcomplete");
            } else if (name == "ForceFullSync") {
                // The stream calls this event ForceFullSync, while the log and the reason give the
                // notice's own name, com.tamsor.contactferry.fullsync. The launch test posts that
                // notice and looks for these texts.
                generalLog().log("received com.tamsor.contactferry.fullsync");
                interface_->requestFullSync("received XPC message: com.tamsor.contactferry.fullsync");
            } else if (name == "com.tamsor.pivrantor.migrationDidFinish") {
                generalLog().log("Received data migrator did finish");
            }
        });
    // Not fatal: the daemon goes on without launch events.
    if (!handled) generalLog().error("cannot handle launch events: %@", handled.error());
}

void ContactFerryDaemon::run() {
    installSignalSources();
    if (auto followed = platform::device::Device::shared().followDeviceClocks(); !followed)
        generalLog().error("cannot follow the device's clocks: %@", followed.error());
    startUp();
    generalLog().log("ABSyncInterface runInMode: %d", 0);
    platform::runMainLoop();
    // Reached only if the main loop returns; the exits by signal and by timer call std::exit() and
    // skip it.
    generalLog().log("ABSyncInterface, goodbye.");
}

}  // namespace contactferryd

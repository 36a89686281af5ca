/*
 * Brings the daemon up in a fixed order and keeps the lock-state queue in step with the device
 * lock. The start-up opens the log, reads the lock state, runs the container setup, then checks in
 * the kernel upcall port and watches for lock changes, and only after cleanup does it accept
 * client connections. A named semaphore tells the first start of a boot from later restarts. The
 * remembered lock state is touched from the main thread during start-up and from the main queue
 * afterwards, so it has no lock.
 */
#include "daemons/holletd/HolletDaemon.h"

#include "daemons/holletd/HLTClientConnection.h"
#include "daemons/holletd/HLTCodeSigningMapping.h"
#include "daemons/holletd/HLTDispatcher.h"
#include "daemons/holletd/HLTKernServer.h"
#include "libs/holletcontainer/HLTGlobalConfiguration.h"
#include "libs/holletcontainer/HLTLog.h"
#include "libs/holletcontainer/HLTPropertyList.h"
#include "platform/containermanager/HolletProtocol.h"
#include "platform/dispatch/Once.h"
#include "platform/ipc/Transaction.h"
#include "platform/keybag/KeyBag.h"
#include "platform/launch/Launch.h"
#include "platform/launch/NamedSemaphore.h"

namespace hollet {

namespace pc = platform::containermanager;

HolletDaemon& HolletDaemon::shared() {
    static HolletDaemon* const daemon = new HolletDaemon();  // the process's principal, never destroyed
    return *daemon;
}

HolletDaemon::HolletDaemon()
    : deathRowQueue_(platform::Queue::create("com.tamsor.holletd.deathrow",
                                             platform::QueueAttributes{platform::QueueKind::Serial, platform::QualityOfService::Background})),
      lockStateQueue_(platform::Queue::serial("com.tamsor.holletd.lockstate")),
      listenerQueue_(platform::Queue::serial("com.tamsor.holletd.listener")) {}

// Creates the mapping on first use. The creation runs once for the process, so whatever it yields
// is what later callers get. The pointer stays owned by the daemon.
HLTCodeSigningMapping* HolletDaemon::codeSigningMapping() {
    static platform::Once once;
    once.call([this] { mapping_ = HLTCodeSigningMapping::create(HLTGlobalConfiguration::sharedInstance().libraryDirectory()); });
    return mapping_.get();
}

void HolletDaemon::openLog() {
    auto& config = HLTGlobalConfiguration::sharedInstance();
    const std::string path = urlByAppending(config.logDirectory(), "holletd.log");
    const bool internal = config.isInternalImage();
    auto log = platform::servicelog::MOLogOpen(kLogSubsystem, kLogHandleLevel);
    if (!log) HLT_LOG(kLogError, "Failed to set up rotating logs at path %s", path);
    // Internal images get the larger of each pair of settings, 4 and 262144 against 1 and 102400.
    platform::servicelog::MOLogEnableDiskLogging(log, path, internal ? 4 : 1, internal ? 262144 : 102400);
    // The handle is installed only after disk logging is set up, and log is empty after the move.
    setLogHandle(std::move(log));
    HLT_LOG(kLogDebug, "holletd built at %s %s started", __DATE__, __TIME__);
}

// Suspends and resumes are kept in balance by acting only on a change. Locked, locked, unlocked
// gives one suspend and one resume. A state that is neither locked nor unlocked leaves both the
// queue and the remembered state alone.
void HolletDaemon::lockStateChanged() {
    const int state = platform::keybag::deviceLockState();
    HLT_LOG(kLogDebug, "LockState=%d", state);
    if (state == platform::keybag::kLocked) {
        if (rememberedLockState_ != platform::keybag::kLocked) lockStateQueue_.suspend();
        rememberedLockState_ = state;
    } else if (platform::keybag::isUnlocked(state)) {
        // Resumes only what this method suspended; on the first call after an unlocked start there
        // is nothing to undo.
        if (rememberedLockState_ == platform::keybag::kLocked) lockStateQueue_.resume();
        rememberedLockState_ = state;
    }
}

bool HolletDaemon::startUpcallServer() {
    auto port = platform::ipc::ReceivePort::checkIn(pc::kUpcallServiceName);
    if (!port) {
        HLT_LOG(kLogError, "bootstrap_check_in: %s", port.error().description());
        return false;
    }
    upcallPort_ = *port;
    // The handler is set before activation so that no message can arrive without one.
    upcallPort_.setHandler(platform::Queue::main(), [](platform::ipc::MachMessage message) { HLTHandleUpcall(std::move(message)); });
    upcallPort_.activate();
    return true;
}

void HolletDaemon::startListener() {
    auto listener = platform::launch::takeListener(pc::kServiceName);
    if (!listener) {
        HLT_LOG(kLogError, "unable to start xpc service!");
        return;
    }
    listener_ = *listener;
    listener_.setConnectionHandler(listenerQueue_, [](platform::ipc::Connection peer) {
        // The peer is captured by value because the handler runs after this callback has returned.
        // As with the port, the handler goes in before activation.
        peer.setEventHandler([peer](common::Result<platform::ipc::Message> event) { HLTProcessXPCEvent(peer, std::move(event)); });
        peer.activate();
    });
    listener_.activate();
}

int HolletDaemon::start() {
    // Held until the method returns, on the failure path as well.
    platform::ipc::ScopedTransaction starting;
    openLog();
    // The lock state is known before any change operation may queue a retry behind it.
    lockStateChanged();
    auto& client = HLTClientConnection::sharedClientConnection();
    // Read once and kept, because the semaphore is created further down in this same run.
    const bool firstBoot = !platform::launch::namedSemaphoreExists(kFirstBootSemaphore);
    if (firstBoot) {
        HLT_LOG(kLogNotice, "holletd performing first boot initialization");
        client.rebootContainerManagerSetup();
    }
    client.containerManagerSetup();
    // Failing here leaves the semaphore uncreated, so the next start repeats the first-boot work.
    if (!startUpcallServer()) {
        HLT_LOG(kLogError, "Failed to initialize kernel upcall interface. THIS IS BAD! Exiting.");
        return -1;
    }
    auto registered = platform::notify::registerHandler(platform::keybag::kLockStatusNotification, platform::Queue::main(),
                                                        [this] { lockStateChanged(); });
    if (registered) lockStatus_ = std::move(*registered);
    else
        HLT_LOG(kLogError, "notify_register_dispatch for notification \"%s\" failed; returned %d\n", platform::keybag::kLockStatusNotification,
                static_cast<int>(registered.error().code()));
    // Reads the state again, since a change between the first read and the registration would have
    // sent no notification to this handler.
    lockStateChanged();
    if (firstBoot) {
        client.rebootContainerManagerCleanup();
        HLT_LOG(kLogNotice, "holletd first boot cleanup complete");
        // Created only after the first-boot cleanup, so a start that dies earlier is treated as a
        // first boot again. Only its existence is tested, which is why the count is 0.
        if (auto created = platform::launch::createNamedSemaphore(kFirstBootSemaphore, 0444, 0); !created)
            HLT_LOG(kLogError, "Failed to create semaphore %s: %s", kFirstBootSemaphore, created.error().description());
    }
    client.containerManagerCleanup();
    // Comes last so that no client request is handled before setup and cleanup have returned.
    startListener();
    return 0;
}

}  // namespace hollet

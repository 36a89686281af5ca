/*
 * Holds process-level helpers: a latch for the first unlock since boot, a one-shot timer, a
 * transaction count held by scope, and small path and log-text functions. The gate keeper's state
 * is two atomics: watching_ lets one caller at a time register the watch, and unlocked_ goes from
 * false to true and stays there. The timer and the transaction undo their work in their
 * destructors, so an owner must keep them alive for as long as the effect is needed.
 */
#include "platform/callhistory/ProcessSupport.h"

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/log/Log.h"
#include "platform/device/Device.h"
#include "platform/ipc/Transaction.h"
#include "platform/notify/NotificationCenter.h"

namespace platform::callhistory {

namespace {

const common::Log kSupportLog{"com.tamsor.callhistory", "GateKeeper"};

}  // namespace

CHGateKeeper& CHGateKeeper::shared() {
    static CHGateKeeper* keeper = new CHGateKeeper();  // for the life of the process
    return *keeper;
}

bool CHGateKeeper::hasDeviceBeenUnlockedSinceBoot() {
    if (unlocked_.load()) return true;
    // The watch is set before the state is read, so an unlock between the two steps is still seen.
    // A state that cannot be read counts as locked, and the next call asks again.
    watch();
    if (auto state = device::Device::shared().lockState(); state && state->unlockedSinceBoot) unlocked_.store(true);
    return unlocked_.load();
}

void CHGateKeeper::watch() {
    if (watching_.exchange(true)) return;
    auto watched = device::whenFirstUnlocked(Queue::global(), [this] {
        // Posts at most once, and not at all when hasDeviceBeenUnlockedSinceBoot() has already
        // recorded the unlock.
        if (unlocked_.exchange(true)) return;
        kSupportLog.info("Device unlocked for the first time since boot");
        NotificationCenter::defaultCenter().post(std::string(kDeviceUnlockedNotification));
    });
    if (!watched) {
        kSupportLog.error("Could not watch for the first unlock: %@", watched.error());
        // Lets the next question try to register the watch again.
        watching_.store(false);
    }
}

RidarDogTimer::RidarDogTimer(Queue queue, std::string name, double timeoutSeconds, common::OnceCallback<void()> callback)
    : name_(std::move(name)) {
    // Copies of the timer's handler share this one callback, and an empty callback is skipped when
    // the timer fires.
    auto once = std::make_shared<common::OnceCallback<void()>>(std::move(callback));
    timer_ = Timer::start(
        std::move(queue), std::chrono::duration_cast<Duration>(std::chrono::duration<double>(timeoutSeconds)), Repeat::Once,
        [once] {
            if (*once) std::move (*once)();
        });
}

RidarDogTimer::~RidarDogTimer() { cancel(); }

void RidarDogTimer::cancel() {
    if (timer_) timer_.cancel();
}

XPCTransaction::XPCTransaction(std::string reason) : reason_(std::move(reason)) { ipc::beginTransaction(); }

XPCTransaction::~XPCTransaction() { ipc::endTransaction(); }

bool createDirectoryAtPath(std::string_view devicePath) {
    return static_cast<bool>(common::fs::makeDirectories(common::fs::hostPath(std::string(devicePath)), 0755));
}

std::string getMobileUserLibraryDirectoryPath() { return std::string(kMobileUserLibraryDirectory); }

std::string_view getBoolAsString(bool value) { return value ? "YES" : "NO"; }

std::string_view getBootUpResultAsString(BootUpResult result) {
    switch (result) {
    case BootUpResult::Failed: return "kBootUpResultFailed";
    case BootUpResult::Persistent: return "kBootUpResultPersistent";
    case BootUpResult::Temporary: return "kBootUpResultTemporary";
    }
    // Reached only by a value outside the enumerators above.
    return "kBootUpResultUnknown";
}

}  // namespace platform::callhistory

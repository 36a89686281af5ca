#include "daemons/zepd/metrics/ZEPSystemMonitor.h"

#include "daemons/zepd/daemon/SharedHelpers.h"

#include <cmath>

#include "common/core/Time.h"
#include "common/log/Log.h"
#include "platform/device/Device.h"
#include "platform/dispatch/Dispatch.h"

namespace zepd {

namespace {
const common::Log kZEPSystemMonitorLog{"com.tamsor.zepd", "systemmonitor"};

double secondsSince(const std::optional<common::Date>& date) {
    return date ? std::fabs(common::now().seconds - date->seconds) : 0;
}
}  // namespace

ZEPSystemMonitor& ZEPSystemMonitor::sharedInstance() {
    static ZEPSystemMonitor* shared = new ZEPSystemMonitor();
    return *shared;
}

ZEPSystemMonitor::~ZEPSystemMonitor() {
    lockRegistration_.cancel();
    screenRegistration_.cancel();
    powerRegistration_.reset();
}

void ZEPSystemMonitor::deliver(ListenerOperation operation, const char* name) {
    if (!active_) return;
    // A listener may add or remove listeners while it is told: everyone in the copy is told.
    const std::set<ZEPSystemMonitorListener*> listeners = listeners_;
    for (ZEPSystemMonitorListener* listener : listeners) {
        kZEPSystemMonitorLog.debug("Delivering %{public}s to %p", name, static_cast<const void*>(listener));
        (listener->*operation)();
    }
}

void ZEPSystemMonitor::setWatchesSystemLockState(bool watch) {
    if (watch == watchesLock_) return;
    watchesLock_ = watch;
    if (watch && !lockRegistration_) {
        auto registered = platform::notify::registerHandler(kZEPLockStateNotification, platform::Queue::main(),
                                                            [] { sharedInstance().applyLockState(); });
        if (registered) lockRegistration_ = std::move(*registered);
        else kZEPSystemMonitorLog.error("Cannot watch %{public}s: %@", kZEPLockStateNotification, registered.error());
        applyLockState();
    } else if (!watch && lockRegistration_) {
        lockRegistration_.cancel();
        lockRegistration_ = {};
    }
}

void ZEPSystemMonitor::setWatchesScreenLightState(bool watch) {
    if (watch == watchesScreen_) return;
    watchesScreen_ = watch;
    if (watch && !screenRegistration_) {
        auto registered = platform::notify::registerHandler(kZEPScreenBlankedNotification, platform::Queue::main(),
                                                            [] { sharedInstance().applyScreenState(); });
        if (registered) screenRegistration_ = std::move(*registered);
        else kZEPSystemMonitorLog.error("Cannot watch %{public}s: %@", kZEPScreenBlankedNotification, registered.error());
        applyScreenState();
    } else if (!watch && screenRegistration_) {
        screenRegistration_.cancel();
        screenRegistration_ = {};
    }
}

void ZEPSystemMonitor::applyLockState() {
    auto state = platform::notify::state(kZEPLockStateNotification);
    if (state) setSystemLockState(*state != 0);
}

void ZEPSystemMonitor::applyScreenState() {
    auto state = platform::notify::state(kZEPScreenBlankedNotification);
    if (state) setSystemScreenState(*state == 0);
}

void ZEPSystemMonitor::setSystemLockState(bool locked) {
    if (locked == locked_) return;
    locked_ = locked;
    const double was = secondsSince(lockChanged_);
    lockChanged_ = common::now();
    if (locked) {
        kZEPSystemMonitorLog.info("Screen did lock (Was unlocked for %f seconds)", was);
        deliver(&ZEPSystemMonitorListener::systemDidLock, "systemDidLock");
    } else {
        kZEPSystemMonitorLog.info("Screen did unlock (Was locked for %f seconds)", was);
        deliver(&ZEPSystemMonitorListener::systemDidUnlock, "systemDidUnlock");
    }
}

void ZEPSystemMonitor::setSystemScreenState(bool lit) {
    if (lit == screenLit_) return;
    screenLit_ = lit;
    const double was = secondsSince(screenChanged_);
    screenChanged_ = common::now();
    if (lit) {
        kZEPSystemMonitorLog.info("Screen did light up (Was down for %f seconds)", was);
        deliver(&ZEPSystemMonitorListener::systemScreenDidPowerUp, "systemScreenDidPowerUp");
    } else {
        kZEPSystemMonitorLog.info("Screen did light down (Was lit for %f seconds)", was);
        deliver(&ZEPSystemMonitorListener::systemScreenDidPowerDown, "systemScreenDidPowerDown");
    }
}

void ZEPSystemMonitor::setUsesPowerNotifications(bool uses) {
    if (uses == usesPower_) return;
    usesPower_ = uses;
    if (!uses) {
        powerRegistration_.reset();
        return;
    }
    if (powerRegistration_) return;
    auto registered = platform::device::Device::shared().registerForSleep(
        platform::Queue::main(), [this](platform::device::PowerMessage message, platform::device::PowerAnswer allow) {
            const auto allowPowerChange = [&allow] {
                if (auto allowed = std::move(allow)(true); !allowed)
                    kZEPSystemMonitorLog.fault("IOAllowPowerChange failed!  Error: %d", static_cast<int>(allowed.error().code()));
            };
            switch (message) {
            case platform::device::PowerMessage::CanSystemSleep: allowPowerChange(); break;
            case platform::device::PowerMessage::SystemWillSleep:
                kZEPSystemMonitorLog.info("SLEEP -- going to sleep now");
                willSleep_ = true;
                deliver(&ZEPSystemMonitorListener::systemWillSleep, "systemWillSleep");
                allowPowerChange();
                break;
            case platform::device::PowerMessage::SystemHasPoweredOn:
                kZEPSystemMonitorLog.info("WAKE -- just woke up!");
                platform::Queue::main().async([this] {
                    willSleep_ = false;
                    deliver(&ZEPSystemMonitorListener::systemDidWake, "systemDidWake");
                });
                break;
            default: break;
            }
        });
    if (registered) powerRegistration_ = std::move(*registered);
    else kZEPSystemMonitorLog.fault("IORegisterForSystemPower failed");
}

ZEPTimestamp::ZEPTimestamp(common::Value value) : value_(std::move(value)), date_(ZEPCurrentDate()) {}

}  // namespace zepd

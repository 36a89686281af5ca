/*
 * Caches a battery level and state while monitoring is on and posts a notification for whichever
 * of them changed. Turning monitoring on, a power source event and a test reading all lead to
 * read(), which picks the test reading first, then the power source, then the unknown values.
 */
#include "platform/ui/CurrentDevice.h"

#include "platform/device/DeviceProtocol.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/ui/MainThreadChecks.h"
#include "platform/ui/Screen.h"

namespace platform::ui {

CurrentDevice& CurrentDevice::current() {
    static CurrentDevice* device = new CurrentDevice;  // lives through static destruction
    return *device;
}

unsigned CurrentDevice::deviceVariant() const { return Screen::main().variant(); }

void CurrentDevice::read() {
    const double oldLevel = level_;
    const BatteryState oldState = state_;
    if (forced_) {
        level_ = forced_->first;
        state_ = forced_->second;
    } else if (auto source = device::Device::shared().powerSource(); source && source->maxCapacity > 0) {
        // A charge of 300 out of 400 gives 0.75; the check on maxCapacity keeps the division away
        // from zero.
        level_ = static_cast<double>(source->currentCapacity) / static_cast<double>(source->maxCapacity);
        // With external power, a battery that is not charging is reported as Full, whatever its
        // level.
        if (!source->externalConnected) state_ = BatteryState::Unplugged;
        else state_ = source->charging ? BatteryState::Charging : BatteryState::Full;
    } else {
        level_ = -1;
        state_ = BatteryState::Unknown;
    }
    // Both fields are set before either post, so an observer of one change also finds the other
    // value up to date.
    auto& center = NotificationCenter::defaultCenter();
    if (state_ != oldState) center.post(kBatteryStateDidChangeNotification);
    if (level_ != oldLevel) center.post(kBatteryLevelDidChangeNotification);
}

void CurrentDevice::setBatteryMonitoringEnabled(bool enabled) {
    checkMainThread("battery monitoring");
    if (monitoring_ == enabled) return;
    monitoring_ = enabled;
    if (!enabled) {
        // Switching off resets the readings without posting. The next switch-on therefore compares
        // with -1 and Unknown, and a reading of 0.5 and Charging posts both notifications.
        observation_.reset();
        level_ = -1;
        state_ = BatteryState::Unknown;
        return;
    }
    if (!forced_)
        observation_ = device::Device::shared().observeEvent(std::string(device::protocol::event::kPowerSourceChanged), Queue::main(),
                                                             [this](const common::Dictionary&) {
                                                                 // The flag is checked again on delivery, so an event
                                                                 // that arrives after monitoring was turned off
                                                                 // changes nothing.
                                                                 if (monitoring_) read();
                                                             });
    read();
}

double CurrentDevice::batteryLevel() const { return monitoring_ ? level_ : -1; }
BatteryState CurrentDevice::batteryState() const { return monitoring_ ? state_ : BatteryState::Unknown; }

void CurrentDevice::setBatteryForTesting(std::optional<std::pair<double, BatteryState>> battery) {
    checkMainThread("battery");
    forced_ = battery;
    if (monitoring_) read();
}

}  // namespace platform::ui

#pragma once
// The device state that matters to the push connection: locked or not, screen lit or not,
// going to sleep or awake, each with the time of its last change, told to listeners while the
// monitor is active. Process-wide; main queue only (the notification handlers and the power
// messages arrive there, so the listener set needs no lock).

#include <optional>
#include <set>

#include "common/value/Value.h"
#include "platform/notify/Notify.h"

namespace platform::device {
class DeviceObservation;
}

namespace zepd {

class ZEPSystemMonitorListener {
public:
    virtual ~ZEPSystemMonitorListener() = default;
    virtual void systemWillSleep() {}
    virtual void systemDidWake() {}
    virtual void systemDidLock() {}
    virtual void systemDidUnlock() {}
    virtual void systemScreenDidPowerUp() {}
    virtual void systemScreenDidPowerDown() {}
};

inline constexpr std::string_view kZEPLockStateNotification = "com.tamsor.homlet.lockstate";
inline constexpr std::string_view kZEPScreenBlankedNotification = "com.tamsor.homlet.hasBlankedScreen";

class ZEPSystemMonitor {
public:
    static ZEPSystemMonitor& sharedInstance();
    ZEPSystemMonitor() = default;
    ~ZEPSystemMonitor();
    ZEPSystemMonitor(const ZEPSystemMonitor&) = delete;
    ZEPSystemMonitor& operator=(const ZEPSystemMonitor&) = delete;

    void addListener(ZEPSystemMonitorListener* listener) { listeners_.insert(listener); }
    void removeListener(ZEPSystemMonitorListener* listener) { listeners_.erase(listener); }

    void setActive(bool active) { active_ = active; }
    bool isActive() const { return active_; }
    void setWatchesSystemLockState(bool watch);
    bool watchesSystemLockState() const { return watchesLock_; }
    void setWatchesScreenLightState(bool watch);
    bool watchesScreenLightState() const { return watchesScreen_; }
    void setUsesPowerNotifications(bool uses);
    bool usesPowerNotifications() const { return usesPower_; }

    bool isSystemLocked() const { return locked_; }
    bool isScreenLit() const { return screenLit_; }
    bool systemIsSleeping() const { return willSleep_; }
    const std::optional<common::Date>& dateSystemLockLastChanged() const { return lockChanged_; }
    const std::optional<common::Date>& dateScreenLightLastChanged() const { return screenChanged_; }

private:
    using ListenerOperation = void (ZEPSystemMonitorListener::*)();
    void deliver(ListenerOperation operation, const char* name);
    void applyLockState();
    void applyScreenState();
    void setSystemLockState(bool locked);
    void setSystemScreenState(bool lit);

    std::set<ZEPSystemMonitorListener*> listeners_;
    std::optional<common::Date> lockChanged_, screenChanged_;
    bool active_ = false;
    bool willSleep_ = false;
    bool usesPower_ = false;
    bool watchesScreen_ = false;
    bool watchesLock_ = false;
    bool locked_ = false;
    bool screenLit_ = false;
    platform::notify::Registration lockRegistration_, screenRegistration_;
    std::unique_ptr<platform::device::DeviceObservation> powerRegistration_;
};

// A value with the local date it was recorded.
class ZEPTimestamp {
public:
    explicit ZEPTimestamp(common::Value value);
    const common::Value& value() const { return value_; }
    common::Date date() const { return date_; }

private:
    common::Value value_;
    common::Date date_;
};

}  // namespace zepd

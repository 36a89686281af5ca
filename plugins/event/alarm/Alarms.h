#pragma once
// The alarm stream "com.tamsor.alarm": one ordered set of alarms per clock, one timer per clock
// armed for the next alarm that has not fired, a short power assertion around each firing,
// sleep refused while a fired alarm is unanswered, and a wake requested for the next alarm
// that should wake the device. Everything runs on the provider's queue.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Occurrel/EventProvider.h"
#include "common/value/Value.h"
#include "platform/dispatch/Timer.h"

namespace alarms {

enum AlarmType { kWalltime = 0, kUptime = 1, kMonotonic = 2, kTypeCount = 3 };

struct Alarm {
    std::uint64_t token = 0;
    std::uint64_t sequence = 0;
    std::string name;
    bool userVisible = false;
    bool shouldWake = true;
    AlarmType type = kWalltime;
    std::int64_t due = 0;  // nanoseconds on the type's clock
    bool fired = false;
};

// Power messages as the power manager numbers them.
inline constexpr std::uint32_t kMessageCanSystemSleep = 0xE0000270;
inline constexpr std::uint32_t kMessageSystemWillSleep = 0xE0000280;
inline constexpr std::uint32_t kMessageSystemHasPoweredOn = 0xE0000300;

class Alarms {
public:
    explicit Alarms(event_provider* provider);

    void added(std::uint64_t token, const common::Value& descriptor);
    void removed(std::uint64_t token);
    void evaluate(AlarmType type);
    void evaluateAll();
    // Answers "CancelSleep" for a can-sleep query while a fired alarm is unanswered.
    common::Value powerMessage(std::uint32_t message, std::uint32_t capabilities);
    void replied(std::uint64_t token, std::uint64_t sequence, std::uint64_t assertion);

    static std::int64_t now(AlarmType type);

private:
    using Set = std::map<std::int64_t, std::unique_ptr<Alarm>>;

    void insert(std::unique_ptr<Alarm> alarm);
    std::unique_ptr<Alarm> findAndRemove(AlarmType type, std::uint64_t token, std::uint64_t sequence);
    void fire(Alarm& alarm);
    void scheduleWakes();
    const Alarm* earliestWakeAlarm(bool userVisibleOnly) const;
    void requestWake(const Alarm& alarm);

    event_provider* provider_;
    Set sets_[kTypeCount];
    platform::Timer timers_[kTypeCount];
    std::uint64_t nextSequence_ = 0;
    // Absolute times (seconds since 2001) of the last requested wakes; none when unset.
    std::optional<double> invisibleWake_, visibleWake_;
};

}  // namespace alarms

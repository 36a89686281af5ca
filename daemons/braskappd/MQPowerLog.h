#pragma once
// The phone link's traffic for the power log: events {"action", "application", "length"} are
// summed per application and action and handed over (client 44, "MQ-transport") 60 seconds
// after the first event of a window, then forgotten. All state lives on the log queue, where
// events are recorded in the order they were logged; logging does not wait for it.

#include <cstdint>
#include <string>

#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"

namespace braskappd {

inline constexpr std::int64_t kMQPowerLogClient = 44;
inline constexpr const char* kMQPowerLogEventName = "MQ-transport";

class MQPowerLog {
public:
    static MQPowerLog& sharedInstance();

    // `name` is not used: every event goes under "MQ-transport".
    void logEvent(const common::Dictionary& event, const std::string& name = kMQPowerLogEventName);
    // With a summed event, its copy with "length" and "count" raised; without, the event with "count" 1.
    static common::Dictionary newEventFromEvent(const common::Dictionary* summed, const common::Dictionary& event);
    void startLogUpdateTimer();
    void cancelLogUpdateTimer();
    void updatePowerLogs();
    // Tests: returns once every event logged so far is recorded.
    void flushForTesting() { logQueue_.sync([] {}); }

private:
    MQPowerLog() = default;

    platform::Queue logQueue_ = platform::Queue::serial("com.tamsor.wristel.powerlog.queue");
    // On logQueue_: application -> event key -> summed event.
    common::Dictionary eventsByBundleID_;
    bool timerPending_ = false;
    std::uint64_t timerGeneration_ = 0;
};

}  // namespace braskappd

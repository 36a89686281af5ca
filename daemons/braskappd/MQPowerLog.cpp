/*
 * Sums traffic events per application and action and hands the sums to telemetry a minute after
 * the first event of a window. logEvent merges an event into the stored sum through
 * newEventFromEvent and arms the timer; when that fires, updatePowerLogs sends one payload per
 * application and empties the map. The map, the pending flag and the generation belong to the log
 * queue. updatePowerLogs does not switch to that queue itself, so a direct caller must already be
 * on it.
 */
#include "daemons/braskappd/MQPowerLog.h"

#include <chrono>

#include "daemons/braskappd/MQLog.h"
#include "platform/telemetry/Telemetry.h"

namespace braskappd {

MQPowerLog& MQPowerLog::sharedInstance() {
    // Allocated once and not deleted, so blocks still queued with a pointer to it stay valid while
    // the process exits.
    static MQPowerLog* instance = new MQPowerLog();
    return *instance;
}

common::Dictionary MQPowerLog::newEventFromEvent(const common::Dictionary* summed, const common::Dictionary& event) {
    // A missing field, or one that does not read as an unsigned number, counts as 0, so such an
    // event still raises the count.
    auto number = [](const common::Dictionary& d, const char* key) {
        auto found = d.find(key);
        return found == d.end() ? 0 : found->second.asUInt64().value_or(0);
    };
    if (!summed) {
        common::Dictionary first = event;
        first["count"] = common::Value::uint64(1);
        return first;
    }
    // Fields other than "length" and "count" stay as the first event had them. Lengths 100, 200
    // and 300 end as length 600, count 3.
    common::Dictionary next = *summed;
    next["length"] = common::Value::uint32(static_cast<std::uint32_t>(number(*summed, "length") + number(event, "length")));
    next["count"] = common::Value::uint64(number(*summed, "count") + 1);
    return next;
}

void MQPowerLog::logEvent(const common::Dictionary& event, const std::string&) {
    // Recorded in order on the log queue, in place on the caller's thread: the queue holds only
    // short updates (and the power-log write once a minute), so the relay of a phone message
    // wakes no other thread for it.
    logQueue_.sync([this, &event] {
        // A missing or non-string field reads as an empty string, so the event is still summed,
        // under a key such as "_sendPlist2".
        auto text = [&](const char* key) {
            auto found = event.find(key);
            return found != event.end() && found->second.string() ? *found->second.string() : std::string();
        };
        const std::string application = text("application");
        const std::string key = application + "_" + text("action");
        common::Value& perApp = eventsByBundleID_[application];
        // The lookup above inserts an empty value for a new application. It has to become a
        // dictionary before find and set can work on it.
        if (!perApp.isDictionary()) perApp = common::Dictionary();
        common::Value* stored = perApp.find(key);
        const common::Dictionary* summed = stored ? stored->dictionary() : nullptr;
        // summed points into perApp. The new sum is a finished copy before set replaces the entry
        // it was read from.
        perApp.set(key, newEventFromEvent(summed, event));
        startLogUpdateTimer();
    });
}

void MQPowerLog::startLogUpdateTimer() {
    auto arm = [this] {
        // A window already runs, and later events join it without pushing its end back.
        if (timerPending_) return;
        timerPending_ = true;
        const std::uint64_t generation = ++timerGeneration_;
        logQueue_.after(std::chrono::seconds(60), [this, generation] {
            // A cancelled block still fires, and the flag alone would not stop it once a new
            // window is armed. Armed as 1, cancelled to 2, armed again as 3: the first block still
            // holds 1 and returns.
            if (generation != timerGeneration_ || !timerPending_) return;
            timerPending_ = false;
            updatePowerLogs();
        });
    };
    // logEvent gets here already on the queue, so the timer is armed in the same step as the event
    // is stored. Other callers are moved over.
    if (logQueue_.isCurrent())
        arm();
    else
        logQueue_.async(arm);
}

void MQPowerLog::cancelLogUpdateTimer() {
    logQueue_.async([this] {
        timerPending_ = false;
        ++timerGeneration_;
    });
}

void MQPowerLog::updatePowerLogs() {
    for (const auto& [application, events] : eventsByBundleID_) {
        if (!platform::telemetry::shouldLogRegisteredEvent(kMQPowerLogClient, kMQPowerLogEventName)) continue;
        common::Array payload;
        if (const auto* byKey = events.dictionary())
            for (const auto& [key, summed] : *byKey) payload.push_back(summed);
        if (auto logged = platform::telemetry::logRegisteredEvent(kMQPowerLogClient, kMQPowerLogEventName,
                                                                  common::Dictionary{{"1", std::move(payload)}});
            !logged)
            MQ_LOG_ERROR(kMQDefaultLog, "power log refused the events of %{public}@: %@", application, logged.error());
    }
    // Sums that were declined or refused go too. They are not retried, and the next window starts
    // from nothing.
    eventsByBundleID_.clear();
}

}  // namespace braskappd

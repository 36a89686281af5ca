/*
 * Keeps alarms in one map per clock, keyed by due time, and relies on evaluate() to fire what is
 * due, un-fire what a clock change moved back into the future, and arm that clock's timer. An
 * alarm enters through added(), is marked in fire(), and stays until removed() takes it out or
 * replied() gives it a new due time. While one is marked, powerMessage() refuses sleep; with none
 * marked, the same query books wakes with the device. The maps have no lock, so calls must stay on
 * the provider's queue.
 */
#include "Alarms.h"

#include <cinttypes>
#include <cmath>

#include "common/core/Time.h"
#include "common/log/Log.h"
#include "platform/device/Device.h"

namespace alarms {
namespace {

const common::Log kLog{"com.tamsor.xpc.alarm", "All"};

constexpr std::int64_t kNanos = 1'000'000'000;
// Counted from the reply, not from the old due time, so a late answer still leaves a full minute.
constexpr std::int64_t kResetDelay = 60 * kNanos;
constexpr double kCancelMargin = 30;  // seconds: a wake this close is left to happen
constexpr std::int64_t kFireAssertionTimeoutSeconds = 30;
// The two names are used both to book and to cancel, so a remembered wake is cancelled under the
// name it was booked with.
constexpr const char* kVisibleScheduler = "com.tamsor.alarm.user-visible";
constexpr const char* kInvisibleScheduler = "com.tamsor.alarm.user-invisible";

platform::Clock clockOf(AlarmType type) {
    switch (type) {
    case kUptime: return platform::Clock::Uptime;
    case kMonotonic: return platform::Clock::Continuous;
    default: return platform::Clock::Wall;
    }
}

// The due time as wall-clock nanoseconds.
std::int64_t wall(AlarmType type, std::int64_t due) { return type == kWalltime ? due : due + Alarms::now(kWalltime) - Alarms::now(type); }

// Case is ignored, so "uptime" and "Uptime" are the same clock. The cast to unsigned char is
// needed because tolower is undefined for negative values.
std::optional<AlarmType> typeNamed(const std::string& name) {
    std::string lower;
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "walltime") return kWalltime;
    if (lower == "uptime") return kUptime;
    if (lower == "monotonic") return kMonotonic;
    return std::nullopt;
}

// Context of one outstanding firing. It carries token and sequence instead of an Alarm pointer,
// because the alarm may be removed before the reply arrives.
struct Firing {
    Alarms* alarms;
    std::uint64_t token, sequence, assertion;
};

// Takes over the Firing allocated in fire() and frees it on return. The reply's content is
// ignored: an answer of any kind counts.
void onReply(const common::Value*, void* context) {
    std::unique_ptr<Firing> firing(static_cast<Firing*>(context));
    firing->alarms->replied(firing->token, firing->sequence, firing->assertion);
}

// Seconds since 2001, the scale of the remembered wakes, unlike now(), which gives nanoseconds on
// an alarm's clock.
double absoluteNow() { return common::now().seconds; }

}  // namespace

std::int64_t Alarms::now(AlarmType type) { return platform::clockNow(clockOf(type)); }

// The timer handlers capture this, so the object must stay in place as long as its timers run.
// Each timer is parked in the distant future before activation, so that it waits for evaluate() to
// arm it.
Alarms::Alarms(event_provider* provider) : provider_(provider) {
    platform::Queue queue = *xpc_event_provider_get_queue(provider);
    for (int t = 0; t < kTypeCount; ++t) {
        auto type = static_cast<AlarmType>(t);
        timers_[t] = platform::Timer(queue, clockOf(type));
        timers_[t].setHandler([this, type] { evaluate(type); });
        timers_[t].schedule(platform::Deadline::distantFuture(clockOf(type)), platform::Duration::zero());
        timers_[t].activate();
    }
}

// Accepts a descriptor only when its Date fits the clock: a date for wall time, an unsigned
// nanosecond count for uptime and monotonic. A missing Type means wall time. A rejected
// registration is dropped before insert(), so its token is in no map.
void Alarms::added(std::uint64_t token, const common::Value& descriptor) {
    auto alarm = std::make_unique<Alarm>();
    alarm->token = token;
    alarm->sequence = nextSequence_++;
    const common::Value* date = descriptor.find("Date");
    if (!date) {
        kLog.error("Alarm registration is missing required field Date");
        return;
    }
    alarm->shouldWake = descriptor.boolAt("ShouldWake").value_or(true);
    const std::string* typeString = descriptor.stringAt("Type");
    const std::string typeName = typeString ? *typeString : "Walltime";
    auto type = typeNamed(typeName);
    std::optional<std::int64_t> due;
    if (type == kWalltime && date->isDate()) {
        // Dates count from 2001 and are moved to the 1970 epoch first: date 0 becomes 978307200
        // seconds, stored as 978307200000000000 nanoseconds.
        due = static_cast<std::int64_t>(std::llround(common::unixFromDate(*date->asDate()) * 1e9));
    } else if ((type == kUptime || type == kMonotonic) && date->asUInt64()) {
        due = static_cast<std::int64_t>(*date->asUInt64());
    }
    if (!due) {
        kLog.error("Unsupported alarm (Type: \"%{public}s\", Date: \"%{public}s\")", typeName, date->description());
        return;
    }
    alarm->type = *type;
    alarm->due = *due;
    // Overrides an explicit ShouldWake; earliestWakeAlarm() does not look at the uptime map
    // either.
    if (alarm->type == kUptime) alarm->shouldWake = false;
    alarm->userVisible = descriptor.boolAt("UserVisible").value_or(false);
    if (!xpc_event_provider_token_copy_event_name(provider_, token, &alarm->name)) return;
    kLog.log("Registering job \"%{public}s\" due in %lld seconds.", alarm->name,
             static_cast<long long>((alarm->due - now(alarm->type)) / kNanos));
    insert(std::move(alarm));
    // Fires the new alarm at once if its time has already passed, and otherwise re-arms the timer
    // in case it is now the earliest.
    evaluateAll();
}

// Passes sequence 0, so the token alone decides. The evaluation afterwards moves the timer on if
// it was armed for the removed alarm.
void Alarms::removed(std::uint64_t token) {
    kLog.info("Received request to remove alarm with token %llu\n", static_cast<unsigned long long>(token));
    bool found = false;
    for (int t = 0; t < kTypeCount && !found; ++t) found = findAndRemove(static_cast<AlarmType>(t), token, 0) != nullptr;
    if (!found) kLog.fault("No alarm for removed token %llu", static_cast<unsigned long long>(token));
    evaluateAll();
}

// Map keys must be unique, so an alarm whose due time is taken is moved a nanosecond earlier until
// it finds a free one: with 100 and 99 present, another 100 is stored at 98. Key and due must stay
// equal, so change due only while the alarm is out of the map.
void Alarms::insert(std::unique_ptr<Alarm> alarm) {
    kLog.info("Adding alarm \"%{public}s\"", alarm->name);
    Set& set = sets_[alarm->type];
    while (set.contains(alarm->due)) --alarm->due;
    set.emplace(alarm->due, std::move(alarm));
}

// Hands ownership to the caller, or returns null when nothing matches. A sequence of 0 matches
// whichever alarm has the token. The search is linear because the map is ordered by due time, not
// by token.
std::unique_ptr<Alarm> Alarms::findAndRemove(AlarmType type, std::uint64_t token, std::uint64_t sequence) {
    Set& set = sets_[type];
    for (auto it = set.begin(); it != set.end(); ++it) {
        if (it->second->token != token || (sequence != 0 && it->second->sequence != sequence)) continue;
        std::unique_ptr<Alarm> alarm = std::move(it->second);
        set.erase(it);
        kLog.info("Removing alarm \"%{public}s\"", alarm->name);
        return alarm;
    }
    return nullptr;
}

void Alarms::evaluateAll() {
    for (int t = 0; t < kTypeCount; ++t) evaluate(static_cast<AlarmType>(t));
}

// Can be called at any time and repeatedly: the fired mark keeps a due alarm from firing again on
// each pass.
void Alarms::evaluate(AlarmType type) {
    Set& set = sets_[type];
    const platform::Timer& timer = timers_[type];
    if (set.empty()) {
        timer.schedule(platform::Deadline::distantFuture(clockOf(type)), platform::Duration::zero());
        return;
    }
    // Read once, so that the split into due and pending alarms is the same for the whole pass.
    const std::int64_t current = now(type);
    auto later = set.upper_bound(current);  // the first alarm due after now
    // Walks backwards from the split, so the most recently due alarm fires first. With alarms at
    // 10, 20 and 30 and the clock at 25, it fires 20, then 10, and leaves 30 for the timer.
    for (auto it = later; it != set.begin();) {
        Alarm& alarm = *(--it)->second;
        if (alarm.fired) continue;
        kLog.log("Firing event \"%{public}s\" which was due %lld sec ago.", alarm.name,
                 static_cast<long long>((current - alarm.due) / kNanos));
        fire(alarm);
    }
    // A mark on a pending alarm means the clock went back after it fired. Clearing it stops the
    // alarm from blocking sleep and lets it fire again at its due time.
    for (auto it = later; it != set.end(); ++it) {
        Alarm& alarm = *it->second;
        if (!alarm.fired) continue;
        alarm.fired = false;
        kLog.log("Un-firing event \"%{public}s\" which is due in %lld sec.", alarm.name,
                 static_cast<long long>((alarm.due - current) / kNanos));
    }
    // Alarms at or before the present have been fired and wait for a reply, so they need no timer.
    if (later == set.end()) {
        timer.schedule(platform::Deadline::distantFuture(clockOf(type)), platform::Duration::zero());
        kLog.info("Clearing dispatch timer of type %d", static_cast<int>(type));
        return;
    }
    const Alarm& next = *later->second;
    timer.schedule(platform::Deadline{clockOf(type), next.due}, platform::Duration::zero(), std::chrono::seconds(3));
    kLog.info("Setting timer for \"%{public}s\" in %lld seconds.", next.name, static_cast<long long>((next.due - current) / kNanos));
}

// Marks the alarm and leaves it in its map, so the caller's iterators stay valid while it walks.
// The assertion is taken before the event is sent, which keeps the device from idling to sleep
// before the job can start.
void Alarms::fire(Alarm& alarm) {
    alarm.fired = true;
    // Turned off by the device once its time-out passes, when the job never answers.
    auto assertion = platform::device::Device::shared().createAssertion(
        "PreventUserIdleSystemSleep", common::Dictionary{{"AssertName", alarm.name},
                                                         {"PlugInBundleID", "com.tamsor.alarm"},
                                                         {"TimeoutAction", "TimeoutActionTurnOff"},
                                                         {"TimeoutSeconds", common::Value::int64(kFireAssertionTimeoutSeconds)},
                                                         {"AssertLevel", common::Value::int64(255)}});
    // 0 stands for no assertion: the event is still sent, and replied() then has nothing to
    // release.
    std::uint64_t id = assertion ? *assertion : 0;
    kLog.info("power_create_temporary_fire_assertion: name %{public}s, ret: %x, id: %d", alarm.name,
              assertion ? 0 : static_cast<unsigned>(assertion.error().code()), static_cast<int>(id));
    auto* firing = new Firing{this, alarm.token, alarm.sequence, id};
    // Once the event is accepted, onReply owns the context; it is freed here only when sending
    // failed.
    if (!xpc_event_provider_token_fire_with_reply(provider_, alarm.token, nullptr, onReply, firing)) delete firing;
}

// Releases the assertion first, even if the alarm has since been removed. An alarm that is still
// present is taken out, given its new due time and put back, since its map key has to change with
// it.
void Alarms::replied(std::uint64_t token, std::uint64_t sequence, std::uint64_t assertion) {
    kLog.info("Reply received for event %lld/%lld with power assertion %d.", static_cast<long long>(token),
              static_cast<long long>(sequence), static_cast<int>(assertion));
    kLog.info("release power assertion %d", static_cast<int>(assertion));
    if (assertion) (void)platform::device::Device::shared().releaseAssertion(assertion);
    for (int t = 0; t < kTypeCount; ++t) {
        auto alarm = findAndRemove(static_cast<AlarmType>(t), token, sequence);
        if (!alarm) continue;
        const bool wasFired = alarm->fired;
        alarm->fired = false;
        const std::int64_t current = now(alarm->type);
        // A reply at 130 seconds for an alarm due at 100 moves it to 190. If the clock was set
        // back to 40 in the meantime, the original 100 is kept.
        if (current >= alarm->due) alarm->due = current + kResetDelay;
        kLog.log("Resetting %{public}s job \"%{public}s\", now due in %lld seconds.", wasFired ? "fired" : "unfired",
                 alarm->name, static_cast<long long>((alarm->due - current) / kNanos));
        insert(std::move(alarm));
        return;
    }
}

// Handles three messages and returns an empty value for the rest. The capabilities are only
// logged.
common::Value Alarms::powerMessage(std::uint32_t message, std::uint32_t capabilities) {
    if (message != kMessageCanSystemSleep && message != kMessageSystemWillSleep && message != kMessageSystemHasPoweredOn) return {};
    kLog.info("power_event, caps: %u", capabilities);
    // Comes before the check below, so an alarm that is due but whose timer has not run yet is
    // fired now and refuses this sleep.
    evaluateAll();
    if (message != kMessageCanSystemSleep) return {};
    bool anyFired = false;
    for (const Set& set : sets_) {
        for (const auto& [due, alarm] : set) {
            if (!alarm->fired) continue;
            kLog.log("Alarm event \"%{public}s\" is fired and active.", alarm->name);
            anyFired = true;
        }
    }
    if (anyFired) return common::Value("CancelSleep");
    // Wakes are booked only here, when sleep is about to be allowed, so they reflect the alarms as
    // they stand at that moment.
    scheduleWakes();
    return {};
}

// Withdraws the wakes remembered from the last query, then books the earliest waking alarm and, if
// that one is not user-visible, the earliest user-visible one too. Invisible in 10 minutes and
// visible in an hour gives two wakes; visible first gives one.
void Alarms::scheduleWakes() {
    const double current = absoluteNow();
    auto& device = platform::device::Device::shared();
    for (auto [remembered, scheduler, failure] :
         {std::tuple{&invisibleWake_, kInvisibleScheduler, "Unable to cancel wake for %.1f, IOPMCancelScheduledPowerEvent() returned 0x%x."},
          std::tuple{&visibleWake_, kVisibleScheduler,
                     "Unable to cancel user-visible wake for %.1f, IOPMCancelScheduledPowerEvent() returned 0x%x."}}) {
        // With the 30-second margin, a wake 20 seconds away or already past is left alone, while
        // one 40 seconds away is cancelled.
        if (!*remembered || **remembered < current + kCancelMargin) continue;
        if (auto cancelled = device.cancelWake(common::Date{**remembered}, scheduler); !cancelled)
            kLog.error(failure, **remembered, static_cast<unsigned>(cancelled.error().code()));
        // Forgotten even when cancelling failed, so the same wake is not tried again at the next
        // query.
        remembered->reset();
    }
    const Alarm* first = earliestWakeAlarm(false);
    if (!first) {
        kLog.info("No upcoming events, not scheduling wake.");
        return;
    }
    requestWake(*first);
    if (!first->userVisible) {
        if (const Alarm* visible = earliestWakeAlarm(true)) requestWake(*visible);
    }
}

// Each map is in due order, so the first suitable alarm from now on is the earliest for its clock,
// and the search can stop there. The winners of the two clocks are then compared in wall time. The
// pointer is valid only while the alarm stays in its map.
const Alarm* Alarms::earliestWakeAlarm(bool userVisibleOnly) const {
    const Alarm* best = nullptr;
    for (AlarmType type : {kWalltime, kMonotonic}) {
        const std::int64_t current = now(type);
        for (auto it = sets_[type].lower_bound(current); it != sets_[type].end(); ++it) {
            const Alarm& alarm = *it->second;
            if (!alarm.shouldWake || (userVisibleOnly && !alarm.userVisible)) continue;
            if (!best || wall(type, alarm.due) < wall(best->type, best->due)) best = &alarm;
            break;
        }
    }
    return best;
}

// Remembers the date before the request is made, whatever its outcome, because scheduleWakes()
// must later cancel with exactly this value.
void Alarms::requestWake(const Alarm& alarm) {
    // The integer division drops the fraction, so the wake comes up to a second before the alarm
    // is due: 1000.9 seconds becomes 1000.
    const double unixSeconds = static_cast<double>(wall(alarm.type, alarm.due) / kNanos);
    const common::Date date = common::dateFromUnix(unixSeconds);
    (alarm.userVisible ? visibleWake_ : invisibleWake_) = date.seconds;
    const double fromNow = date.seconds - absoluteNow();
    auto scheduled = platform::device::Device::shared().scheduleWake(date, alarm.userVisible ? kVisibleScheduler : kInvisibleScheduler,
                                                                     alarm.userVisible);
    if (scheduled) {
        kLog.info("Scheduled wake for %.1fs on behalf of \"%{public}s\".", fromNow, alarm.name);
    } else {
        kLog.error("Unable to schedule wake for %.1fs on behalf of \"%{public}s\", IOPMRequestSysWake() returned %d.", fromNow,
                   alarm.name, static_cast<int>(scheduled.error().code()));
    }
}

}  // namespace alarms

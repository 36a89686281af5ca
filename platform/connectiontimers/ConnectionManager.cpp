/*
 * Schedules keep-alive and reconnect wake-ups for one connection and reports them, with interface
 * up and down changes, to a delegate. The delegate answers an event by calling
 * resumeManagerWithAction, which picks the next delay, a keep-alive stage or a reconnect back-off,
 * and arms a one-shot timer. When that fires, the pending event goes to the delegate, and nothing
 * more is scheduled until the next resume. One timer exists at a time, so arming a new one
 * replaces the old. Interface changes arrive separately through a monitor and leave the timer
 * alone.
 */
#include "platform/connectiontimers/ConnectionManager.h"

#include <algorithm>

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "platform/connectiontimers/ConnectionTimer.h"
#include "platform/connectiontimers/InterfaceMonitor.h"

namespace platform::connectiontimers {

// The manager's interface going up or down, heard through a monitor of its kind.
class InterfaceWatch final : public InterfaceMonitorDelegate {
public:
    InterfaceWatch(ConnectionManager& manager, ConnectionManagerDelegate* delegate, InterfaceKind kind, Queue queue,
                   device::Device& device)
        : manager_(manager), delegate_(delegate), monitor_(kind, std::move(queue), device), up_(monitor_.isInterfaceUsable()) {
        monitor_.setDelegate(this);
    }
    void interfaceReachabilityChanged(InterfaceMonitor& monitor) override {
        // Only a change of usability is passed on; repeated notices of the same state are dropped.
        if (monitor.isInterfaceUsable() == up_) return;
        up_ = monitor.isInterfaceUsable();
        if (delegate_) delegate_->connectionManagerHandleEvent(manager_, up_ ? kInterfaceUpEvent : kInterfaceDownEvent, {});
    }
    void interfaceLinkQualityChanged(InterfaceMonitor&, std::optional<std::int64_t>) override {}
    void interfaceRadioHotnessChanged(InterfaceMonitor&) override {}

private:
    ConnectionManager& manager_;
    ConnectionManagerDelegate* delegate_;
    InterfaceMonitor monitor_;
    // Declared after monitor_ because its first value is read from it; members are initialised in
    // declaration order.
    bool up_;
};

// Never returns an empty list, which currentKeepAliveInterval and minimumKeepAliveInterval rely
// on. Values from the settings file keep their order there, and those not above zero are skipped:
// 0, 300, 600 gives 300, 600. If none is left, the defaults apply.
std::vector<double> keepAliveStages(InterfaceKind kind) {
    const char* name = kind == InterfaceKind::WWAN ? "WWAN" : "NonCellular";
    if (auto settings = common::plist::readDictionaryFile(common::fs::hostPath(kSettingsFile), "connection settings")) {
        const common::Value root(std::move(*settings));
        if (const common::Dictionary* stages = root.dictionaryAt("KeepAliveStages"))
            if (auto it = stages->find(name); it != stages->end() && it->second.array()) {
                std::vector<double> out;
                for (const common::Value& v : *it->second.array())
                    if (auto seconds = v.asDouble(); seconds && *seconds > 0) out.push_back(*seconds);
                if (!out.empty()) return out;
            }
    }
    if (kind == InterfaceKind::WWAN) return {900, 1200, 1500, 1800};
    return {600, 900, 1200, 1800};
}

// Returns the first and the longest delay in seconds. The file's pair counts only if the first is
// positive and the longest is no smaller; otherwise both defaults are used.
std::pair<double, double> reconnectBackOff() {
    if (auto settings = common::plist::readDictionaryFile(common::fs::hostPath(kSettingsFile), "connection settings")) {
        const common::Value root(std::move(*settings));
        if (const common::Array* backOff = root.arrayAt("ReconnectBackOff"); backOff && backOff->size() == 2) {
            const double first = (*backOff)[0].asDouble().value_or(0), longest = (*backOff)[1].asDouble().value_or(0);
            if (first > 0 && longest >= first) return {first, longest};
        }
    }
    return {10, 600};
}

ConnectionManager::ConnectionManager(InterfaceKind kind, std::string serviceIdentifier, ConnectionManagerDelegate* delegate,
                                     device::Device& device, Queue queue)
    : kind_(kind), serviceIdentifier_(std::move(serviceIdentifier)), delegate_(delegate), device_(device),
      queue_(std::move(queue)), stages_(keepAliveStages(kind)),
      watch_(std::make_unique<InterfaceWatch>(*this, delegate, kind, queue_, device)) {}

ConnectionManager::~ConnectionManager() {
    *alive_ = false;
    watch_.reset();
    stopManager();
}

double ConnectionManager::currentKeepAliveInterval() const { return stages_[static_cast<std::size_t>(stage_)]; }
double ConnectionManager::minimumKeepAliveInterval() const { return stages_.front(); }

void ConnectionManager::resumeManagerWithAction(int action, bool forceGrow) {
    lastAction_ = action;
    if (action == kReconnectAction) {
        const auto [first, longest] = reconnectBackOff();
        // Doubles per attempt up to the longest delay: with 10 and 600 the delays run 10, 20, 40,
        // 80, 160, 320, 600. Capping the exponent at 16 keeps the shift within the integer's
        // width.
        const double delay = std::min(longest, first * static_cast<double>(1u << std::min(reconnectAttempts_, 16u)));
        ++reconnectAttempts_;
        schedule(delay, kReconnectDueEvent);
        return;
    }
    reconnectAttempts_ = 0;
    // Action 0 moves one stage up, action 1 only when forced, and other values repeat the current
    // stage. From stage 0 of the WWAN defaults, action 0 therefore schedules 1200 seconds, not
    // 900. The last stage repeats.
    if (action == 0 || (forceGrow && action == 1)) {
        ++growthActions_;
        stage_ = std::min(stage_ + 1, static_cast<int>(stages_.size()) - 1);
    }
    scheduleKeepAlive();
}

void ConnectionManager::scheduleKeepAlive() {
    const double interval = currentKeepAliveInterval();
    const double due = interval + gracePeriod_;
    double earliest = interval * kKeepAliveEarlyFireProportion;
    if (kind_ == InterfaceKind::NonCellular && nonCellularEarlyFireConstantInterval_ > 0)
        earliest = std::max(interval - nonCellularEarlyFireConstantInterval_, 0.0);
    // The timer takes its earliest firing as a share of the whole delay, grace period included.
    // With interval 600, grace 30 and a constant of 60, earliest is 540, due is 630 and the share
    // about 0.86.
    schedule(due, kKeepAliveDueEvent, due > 0 ? earliest / due : 1.0);
}

void ConnectionManager::schedule(double seconds, int event, double earlyFireProportion) {
    stopManager();
    pendingEvent_ = event;
    std::weak_ptr<bool> alive = alive_;
    timer_ = std::make_unique<ConnectionTimer>(seconds, serviceIdentifier_, Waking::WakesSystem,
                                               [this, alive] {
                                                   if (!alive.expired()) fired();
                                               },
                                               device_);
    timer_->setMinimumEarlyFireProportion(earlyFireProportion);
    timer_->scheduleInQueue(queue_);
}

void ConnectionManager::fired() {
    const ConnectionManagerEventContext context{.firedEarlyToCoalesce = timer_->firedEarly()};
    // Cleared before the delegate runs, since the delegate may resume the manager from within the
    // call and a later reset would destroy the new timer. The early-firing flag has to be read
    // first.
    timer_.reset();
    if (delegate_) delegate_->connectionManagerHandleEvent(*this, pendingEvent_, context);
}

void ConnectionManager::stopManager() {
    if (!timer_) return;
    timer_->invalidate();
    timer_.reset();
}

// Also forgets the growth and back-off reached, which stopManager alone keeps.
void ConnectionManager::stopAndResetManager() {
    stopManager();
    stage_ = 0;
    growthActions_ = 0;
    reconnectAttempts_ = 0;
    lastAction_ = 0;
}

}  // namespace platform::connectiontimers

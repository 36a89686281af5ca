#pragma once
// The persistent-connection service's connection manager of one interface: it schedules the
// keep-alives of a long-lived connection and grows their interval while they keep succeeding.
//
// The interval walks a list of growth stages (seconds, per interface kind). A success (action 0)
// counts a growth action and moves to the next stage; a keep-alive the server asked to repeat
// soon (action 1) keeps the stage unless growth is forced, and one the device started itself
// (action 2) always keeps it. Each resume
// schedules the next keep-alive one interval plus the grace period later on a waking connection
// timer; when it falls due the delegate hears kKeepAliveDueEvent. The timer may fire early, on a
// wake for another reason, once most of the interval has passed (kKeepAliveEarlyFireProportion
// of it, or on NonCellular the interval less the early-fire constant interval when one is set);
// the event's context then says so. The grace period never moves that early-fire point: it is
// the drift allowed past the interval before a keep-alive counts as overdue. Stopping cancels it; stopping and resetting also
// returns to the first stage. Whether it runs or not, the manager watches its kind of interface
// (the first up one) and tells the delegate when it goes up or down.
//
// The stages come from the device's settings ("/Library/Preferences/com.tamsor.connectiontimers.plist",
// "KeepAliveStages" -> {"WWAN": [...], "NonCellular": [...]}), so tests can run in seconds;
// without them the defaults below. Confined to the queue it was made on.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "platform/dispatch/Queue.h"

namespace platform::device {
class Device;
}

namespace platform::connectiontimers {

class ConnectionTimer;
class InterfaceWatch;

enum class InterfaceKind { WWAN, NonCellular };

// The service's event codes. Only these are raised: 2 the keep-alive is due, 3 the reconnect
// back-off has passed (one of the three codes, 3 to 5, that ask for the connection to be
// renewed), 7 and 8 the manager's interface went up or down.
inline constexpr int kKeepAliveDueEvent = 2;
inline constexpr int kReconnectDueEvent = 3;
inline constexpr int kInterfaceUpEvent = 7;
inline constexpr int kInterfaceDownEvent = 8;
// Action 5 asks for a reconnect: it falls due after a back-off that doubles with each
// consecutive ask ("ReconnectBackOff" in the settings: first and longest, seconds), and a
// keep-alive action ends the sequence.
inline constexpr int kReconnectAction = 5;
// The share of a keep-alive interval after which a wake for another reason fires it early.
inline constexpr double kKeepAliveEarlyFireProportion = 0.9;
inline constexpr std::string_view kSettingsFile = "/Library/Preferences/com.tamsor.connectiontimers.plist";

std::vector<double> keepAliveStages(InterfaceKind kind);
// The first and the longest reconnect back-off.
std::pair<double, double> reconnectBackOff();

// What comes with an event.
struct ConnectionManagerEventContext {
    // A keep-alive that fired before falling due, on a wake for another reason.
    bool firedEarlyToCoalesce = false;
};

class ConnectionManagerDelegate {
public:
    virtual ~ConnectionManagerDelegate() = default;
    virtual void connectionManagerHandleEvent(class ConnectionManager& manager, int event,
                                              const ConnectionManagerEventContext& context) = 0;
};

class ConnectionManager {
public:
    // `delegate` and `device` outlive the manager.
    ConnectionManager(InterfaceKind kind, std::string serviceIdentifier, ConnectionManagerDelegate* delegate,
                      device::Device& device, Queue queue);
    ~ConnectionManager();
    ConnectionManager(const ConnectionManager&) = delete;
    ConnectionManager& operator=(const ConnectionManager&) = delete;

    // Schedules the next keep-alive after applying `action`; forceGrow grows on action 1 too.
    void resumeManagerWithAction(int action, bool forceGrow = false);
    void stopManager();
    void stopAndResetManager();

    bool isRunning() const { return timer_ != nullptr; }
    InterfaceKind kind() const { return kind_; }
    const std::string& serviceIdentifier() const { return serviceIdentifier_; }
    double currentKeepAliveInterval() const;
    double minimumKeepAliveInterval() const;
    int currentGrowthStage() const { return stage_; }
    unsigned countOfGrowthActions() const { return growthActions_; }
    int lastProcessedAction() const { return lastAction_; }
    double keepAliveGracePeriod() const { return gracePeriod_; }
    // Both take effect from the next keep-alive scheduled.
    void setKeepAliveGracePeriod(double seconds) { gracePeriod_ = std::max(seconds, 0.0); }
    // Seconds before the interval ends from which a NonCellular keep-alive may fire early; 0 keeps
    // the proportion. The WWAN manager ignores it.
    void setNonCellularEarlyFireConstantInterval(double seconds) { nonCellularEarlyFireConstantInterval_ = std::max(seconds, 0.0); }
    double nonCellularEarlyFireConstantInterval() const { return nonCellularEarlyFireConstantInterval_; }
    // The manager paces reconnects itself (action 5).
    bool shouldClientScheduleReconnectDueToFailure() const { return true; }
    unsigned reconnectAttempts() const { return reconnectAttempts_; }
    void setEnableNonCellularConnections(bool enable) { nonCellularEnabled_ = enable; }
    bool enableNonCellularConnections() const { return nonCellularEnabled_; }
    // Recorded for the scheduler's guidance: the client's priority among the device's persistent
    // connections, the only connection style it allows and its connection's address family (0 IPv4,
    // 1 any other; -1 before it is told).
    void setGuidancePriority(int priority) { guidancePriority_ = priority; }
    int guidancePriority() const { return guidancePriority_; }
    void setOnlyAllowedStyle(int style) { onlyAllowedStyle_ = style; }
    int onlyAllowedStyle() const { return onlyAllowedStyle_; }
    void setCurrentAddressFamily(int family) { currentAddressFamily_ = family; }
    int currentAddressFamily() const { return currentAddressFamily_; }

private:
    void fired();
    void schedule(double seconds, int event, double earlyFireProportion = 1.0);
    void scheduleKeepAlive();

    InterfaceKind kind_;
    std::string serviceIdentifier_;
    ConnectionManagerDelegate* delegate_;
    device::Device& device_;
    Queue queue_;
    std::vector<double> stages_;
    int stage_ = 0;
    unsigned growthActions_ = 0;
    int lastAction_ = 0;
    double gracePeriod_ = 0;
    double nonCellularEarlyFireConstantInterval_ = 0;
    unsigned reconnectAttempts_ = 0;
    int pendingEvent_ = kKeepAliveDueEvent;
    bool nonCellularEnabled_ = false;
    int guidancePriority_ = 0;
    int onlyAllowedStyle_ = 0;
    int currentAddressFamily_ = -1;
    std::unique_ptr<ConnectionTimer> timer_;
    std::unique_ptr<InterfaceWatch> watch_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace platform::connectiontimers

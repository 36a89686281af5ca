#pragma once
// Decides when the proxy daemon must run again. The daemon's subscription to "com.tamsor.wexmoor"
// carries its process identifier and up to three dates (integers, seconds since 2001-01-01
// UTC; 0 or absent: none):
//
//   "PID"               watch its exit; after it, the maintainer's readable handles relaunch it
//   "ExpirationDate"    until then, a change of the network characteristics relaunches it
//   "ResurrectionDate"  relaunch it then (and on a satisfied path change after it)
//   "EnableCheckDate"   relaunch it then, to re-check whether it is enabled
//
// Every relaunch is the maintainer's launchOwner(); this stream itself is never fired. Lives on
// the plug-in's queue, shared with the maintainer (the provider callback hops onto it). Made
// once by the module entry and never destroyed.

#include <sys/types.h>

#include <cstdint>
#include <optional>

#include "NetworkPathEvaluator.h"
#include "Occurrel/EventProvider.h"
#include "common/value/Value.h"
#include "platform/dispatch/QueueChecker.h"
#include "platform/dispatch/Source.h"
#include "platform/dispatch/Timer.h"
#include "platform/dispatch/WeakRef.h"

namespace wexmoor {

class WexmoorFileHandleMaintainer;

inline constexpr std::string_view kPidKey = "PID";
inline constexpr std::string_view kExpirationDateKey = "ExpirationDate";
inline constexpr std::string_view kResurrectionDateKey = "ResurrectionDate";
inline constexpr std::string_view kEnableCheckDateKey = "EnableCheckDate";

class WexmoorAgent {
public:
    static constexpr const char* kStream = "com.tamsor.wexmoor";

    // `maintainer` (on the same queue) and `evaluator` outlive the agent.
    WexmoorAgent(platform::Queue queue, WexmoorFileHandleMaintainer& maintainer, const NetworkPathEvaluator& evaluator);

    const platform::Queue& queue() const { return queue_; }
    // Creates the stream's provider, kept as the agent's when the host makes one.
    void startEventAgentMode();
    event_provider* provider() const { return provider_; }
    // The provider's callback; any thread.
    void providerAction(std::int32_t action, std::uint64_t token, const common::Value* descriptor);
    // The daemon's subscription (0 before one); on the queue.
    std::uint64_t eventToken() const { return eventToken_; }

    bool isObservingPath() const { return pathObservation_ != nullptr; }

private:
    void handleDescriptor(std::uint64_t token, const common::Value& descriptor);
    void resetExitWatcherWithPID(std::int64_t pid);
    void daemonExited();
    void pathChanged();
    void startObservingPath();
    platform::Timer startTimer(common::Date date, const char* firedMessage);

    platform::Queue queue_;
    platform::QueueChecker checker_;
    event_provider* provider_ = nullptr;  // the host's, not owned
    std::uint64_t eventToken_ = 0;
    WexmoorFileHandleMaintainer& maintainer_;
    const NetworkPathEvaluator& evaluator_;
    platform::Source exitSource_;
    pid_t watchedPid_ = 0;
    std::optional<common::Date> expirationDate_, resurrectionDate_, enableCheckDate_;
    std::optional<common::Dictionary> currentNetworkCharacteristics_;
    platform::device::Observation pathObservation_;
    platform::Timer resurrectionTimer_, enableCheckTimer_;
    platform::WeakFactory<WexmoorAgent> weakFactory_;
};

}  // namespace wexmoor

#pragma once
// The shell's application-state monitor: one dictionary per change of an app process's state,
// handed to the handler on the monitor's own serial queue (its callback thread). Simulated:
// changes are what ShellSimulator.h reports, from any process of the device root.
//
// A change holds kProcessIdKey (integer), kDisplayIdKey (string), kStateKey (integer, an
// ApplicationState value), kExtensionKey (bool) and kUptimeKey (integer: the uptime clock's
// nanoseconds when the shell saw the change). Outside input: every key may be missing or of
// another type.
//
// A monitor made for bundle identifiers hears only changes of those identifiers whose state has
// a bit of its state mask. Processes of those bundles that the shell did not start (plug-ins the
// system runs) are found in the device root when the handler is set, from their executables,
// and reported kStateTerminated when they exit.

#include <sys/types.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "common/core/Callback.h"
#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"
#include "platform/simfeed/Feed.h"

namespace platform::shell {

inline constexpr const char* kProcessIdKey = "RJSApplicationStateProcessIDKey";
inline constexpr const char* kDisplayIdKey = "RJSApplicationStateDisplayIDKey";
inline constexpr const char* kStateKey = "RJSApplicationStateKey";
inline constexpr const char* kExtensionKey = "RJSApplicationStateExtensionKey";
inline constexpr const char* kUptimeKey = "RJSApplicationStateUptimeKey";

enum ApplicationState : std::int64_t {
    kStateUnknown = 0,
    kStateTerminated = 1,
    kStateBackgroundTaskSuspended = 2,
    kStateBackgroundRunning = 4,
    kStateForegroundRunning = 8,
    kStateProcessServer = 16,
    kStateForegroundRunningObscured = 32,
};

class ApplicationStateMonitor {
public:
    using Handler = common::RepeatingCallback<void(const common::Value& change)>;

    ApplicationStateMonitor();
    // Changes of `bundleIdentifiers` (apps or plug-ins) with a state bit in `states` only.
    ApplicationStateMonitor(std::set<std::string> bundleIdentifiers, std::int64_t states);
    ~ApplicationStateMonitor();
    ApplicationStateMonitor(const ApplicationStateMonitor&) = delete;
    ApplicationStateMonitor& operator=(const ApplicationStateMonitor&) = delete;

    // Replaces the handler; a null handler stops delivery. Once this returns the previous
    // handler does not start again.
    common::Result<void> setHandler(Handler handler);

    // The process's information: a dictionary with kDisplayIdKey, or null for an unknown pid.
    common::Value applicationInfoForPid(pid_t pid) const;

private:
    void followRunningProcesses(const Handler& handler);
    void stopFollowing();

    Queue queue_ = Queue::serial("com.tamsor.shell.application-state");
    simfeed::FeedWatcher watcher_;
    std::set<std::string> bundleIdentifiers_;  // empty: every app
    std::int64_t states_ = 0;                   // 0: every state
    std::vector<Source> exits_;
};

}  // namespace platform::shell

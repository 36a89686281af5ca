#pragma once
// Driving wrist-shelld, for tests and the wrist-shell tool (root or the control entitlement):
// launch apps, set their state, press buttons, start performance tests, list what it holds.

#include <cstdint>
#include <string>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::shell {

class ShellControl {
public:
    static common::Result<void> launch(const std::string& bundleIdentifier);
    // "active", "inactive", "background", "locked" or "events-only".
    static common::Result<void> setState(const std::string& bundleIdentifier, const std::string& state);
    // The press as recorded: {"Button", "Gesture", "ReachedSystem", "DeliveredTo"?}.
    static common::Result<common::Value> press(std::int64_t button, std::int64_t gesture);
    static common::Result<void> runTest(const std::string& bundleIdentifier, const std::string& name,
                                        const common::Value& options);
    static common::Result<void> terminate(const std::string& bundleIdentifier);
    // The next `count` opens of the app-scene services fail with `code` of their error domain.
    static common::Result<void> failNextOpens(std::int64_t code, std::int64_t count);
    // The next open of the app-scene services runs at once, but its answer waits until
    // releaseHeldOpen (the list names the app as "HeldOpen" meanwhile).
    static common::Result<void> holdNextOpen();
    static common::Result<void> releaseHeldOpen();
    // {"Apps", "ButtonListeners", "Assertions", "Presses", "Tests", "Dismissals", "Restarts",
    //  "Shutdowns", "Orientation"?, "IconState"?, and of the app-scene services "SceneApps",
    //  "Opened", "Terminated", "SystemAssertions", "ClockNavigations", "HeldOpen"?}
    static common::Result<common::Value> list();
    // The pid of the app's process that the app-scene services run (from list()'s "SceneApps");
    // 0 while they run none for it.
    static common::Result<std::int64_t> runningScenePid(const std::string& bundleIdentifier);
};

}  // namespace platform::shell

#pragma once
// The app's UI driver: serves the automation requests of UiDriverProtocol.h on the main queue,
// against the key window. Started by the app entry (applicationMain) for the app's bundle.

#include <string>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/ipc/Listener.h"

namespace platform::ui {

class View;
class Window;

namespace driver {

// Starts serving `serviceName` (from the launcher, or bound here when standalone).
common::Result<void> start(const std::string& serviceName);

// The tree as the driver describes it (also for in-process tests).
common::Value describeTree();
// One request as the service answers it (the reply's body); for in-process tests.
common::Result<common::Value> perform(const common::Value& request);

}  // namespace driver
}  // namespace platform::ui

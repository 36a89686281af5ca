#include "platform/events/module/SystemEventsModule.h"

namespace platform::events {

namespace {
// Kept in zideved by its whole-archive link of the launcher modules.
[[maybe_unused]] const bool kRegistered = [] {
    launch::registerLauncherModule("system-events", [] { return std::make_unique<SystemEventsModule>(); });
    return true;
}();
}  // namespace

}  // namespace platform::events

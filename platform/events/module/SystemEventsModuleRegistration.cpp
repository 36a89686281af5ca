#include "platform/events/module/SystemEventsModule.h"

namespace platform::events {

void registerSystemEventsModule() {
    launch::registerLauncherModule("system-events", [] { return std::make_unique<SystemEventsModule>(); });
}

}  // namespace platform::events

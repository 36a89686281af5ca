#include "platform/dispatch/DeviceClockAdvance.h"

#include "platform/dispatch/Clocks.h"
#include "platform/dispatch/Reactor.h"

namespace platform {

void setDeviceClockAdvance(Duration total) {
    detail::Clocks::shared().setAdvance(total.count());
    for (Clock clock : {Clock::Uptime, Clock::Continuous}) detail::Reactor::shared().rearm(clock);
}

Duration deviceClockAdvance() { return Duration(detail::Clocks::shared().advance()); }

}  // namespace platform

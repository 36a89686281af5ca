#include "platform/dispatch/DeviceClockAdvance.h"

#include "platform/dispatch/Clocks.h"
#include "platform/dispatch/Reactor.h"

namespace platform {

void setDeviceClockAdvance(DeviceClockAdvance total) {
    detail::Clocks::shared().setAdvance(total.continuous.count(), total.uptime.count());
    for (Clock clock : {Clock::Uptime, Clock::Continuous}) detail::Reactor::shared().rearm(clock);
}

DeviceClockAdvance deviceClockAdvance() {
    const auto& clocks = detail::Clocks::shared();
    return {Duration(clocks.advance(Clock::Continuous)), Duration(clocks.advance(Clock::Uptime))};
}

}  // namespace platform

#include "platform/testkit/DeviceClock.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/core/Time.h"
#include "platform/device/Device.h"

namespace platform::testkit {

common::Date deviceNow() {
    // A connection of its own: the shared one may still point at an earlier test's root.
    auto time = device::Device::connect()->time();
    if (!time) ADD_FAILURE() << "the device's clock: " << time.error().description();
    const double hostNow = common::nowUnix() - common::wallClockOffset();
    return common::dateFromUnix(hostNow + (time ? time->offset : 0));
}

std::int64_t deviceDay() {
    return static_cast<std::int64_t>(std::floor(common::unixFromDate(deviceNow()) / 86400));
}

}  // namespace platform::testkit

#pragma once
// The device's wall clock as a test reads it. A test process does not follow the device's
// clocks: its own now is the host's, which the simulator's offset (set, or moved by advancing
// the clocks) leaves behind. A test that reads a date, a time or a day the device wrote goes by
// these, never by the host's now.

#include <cstdint>

#include "common/value/Value.h"

namespace platform::testkit {

// The host's time plus the offset of the root's simulator (which must be running).
common::Date deviceNow();
// Days since 1970 on the device's clock: the day its statistics are recorded under now.
std::int64_t deviceDay();

}  // namespace platform::testkit

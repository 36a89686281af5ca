#pragma once
// Shared set-up of the toolkit's tests: virtual time, a fresh device root, screen variant 1.

#include <gtest/gtest.h>

#include "common/testing/TempDeviceRoot.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/VirtualTime.h"
#include "platform/ui/Screen.h"

namespace platform::ui::testing {

class UiTest : public ::testing::Test {
protected:
    UiTest() { Screen::setVariantForTesting(1); }
    ~UiTest() override { Screen::setVariantForTesting(std::nullopt); }
    void advance(double seconds) { time_.advance(std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9))); }
    void drain() { time_.runUntilIdle(); }

    common::testing::TempDeviceRoot root_;
    VirtualTime time_;
};

}  // namespace platform::ui::testing

#pragma once
// Shared set-up of the toolkit's tests: virtual time, a fresh device root, screen variant 1;
// with $WRIST_UI_DUMP=<dir>, a PNG of every screen a navigation shows in that folder.

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/testing/TempDeviceRoot.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/VirtualTime.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"

namespace platform::ui::testing {

class UiTest : public ::testing::Test {
protected:
    UiTest() {
        Screen::setVariantForTesting(1);
        if (const char* dump = std::getenv("WRIST_UI_DUMP")) setScreenDumpFolderForTesting(dump);
    }
    ~UiTest() override {
        Screen::setVariantForTesting(std::nullopt);
        setScreenDumpFolderForTesting({});
    }
    void advance(double seconds) { time_.advance(std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9))); }
    void drain() { time_.runUntilIdle(); }

    common::testing::TempDeviceRoot root_;
    VirtualTime time_;
};

}  // namespace platform::ui::testing

#include "daemons/tiklofindlocallyd/YZVFlashTorch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "common/testing/TempDeviceRoot.h"
#include "platform/dispatch/VirtualTime.h"
#include "platform/separation/SeparationRecord.h"

namespace tiklofindlocallyd {
namespace {

namespace separation = platform::separation;
using namespace std::chrono_literals;

// The torch modes set so far, in order.
std::vector<bool> torchModes() {
    std::vector<bool> modes;
    for (auto& entry : separation::recordsOf(separation::kEventTorchMode)) modes.push_back(entry["On"].asBool().value_or(true));
    return modes;
}

class YZVFlashTorchTest : public ::testing::Test {
protected:
    void ticks(int count) {
        for (int i = 0; i < count; ++i) time_.advance(200ms);
    }

    common::testing::TempDeviceRoot root_;
    platform::VirtualTime time_;
    YZVFlashTorch torch_{platform::Queue::main()};
};

// A flash is ten toggles 0.2 s apart and then the torch off; another flash meanwhile adds ten
// toggles to the running one.
TEST_F(YZVFlashTorchTest, AFlashTogglesTenTimesThenSwitchesOff) {
    torch_.flashLED();
    ticks(3);
    EXPECT_EQ(torchModes(), (std::vector<bool>{true, false, true}));
    torch_.flashLED();
    EXPECT_EQ(torch_.flashCount(), 17);
    ticks(30);
    std::vector<bool> expected;
    for (int i = 0; i < 20; ++i) expected.push_back(i % 2 == 0);
    expected.push_back(false);
    EXPECT_EQ(torchModes(), expected);
    EXPECT_EQ(torch_.flashCount(), 0);
    EXPECT_FALSE(torch_.flashEnabled());
}

// Cancelling stops the flash at once with the torch off; without a torch nothing is switched.
TEST_F(YZVFlashTorchTest, CancellingStopsTheFlashWithTheTorchOff) {
    torch_.flashLED();
    ticks(1);
    torch_.cancel();
    ticks(5);
    EXPECT_EQ(torchModes(), (std::vector<bool>{true, false}));

    separation::Controls noTorch;
    noTorch.torchAbsent = true;
    ASSERT_TRUE(noTorch.apply());
    torch_.flashLED();
    ticks(12);
    EXPECT_EQ(torchModes().size(), 2u);
    EXPECT_EQ(separation::recordsOf(separation::kEventTorchAbsent).size(), 11u);
}

}  // namespace
}  // namespace tiklofindlocallyd

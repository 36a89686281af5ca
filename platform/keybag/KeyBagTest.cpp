#include "platform/keybag/KeyBag.h"

#include <gtest/gtest.h>

#include "platform/device/DeviceTestSupport.h"

namespace platform::keybag {
namespace {

class KeyBagTest : public device::testing::InProcessDeviceTest {};

TEST_F(KeyBagTest, StatesFollowThePasscodeAndTheLock) {
    // 3 is the key-bag's "no passcode"; a device with one, unlocked, is 0.
    EXPECT_EQ(deviceLockState(*device_), kNoPasscode);
    EXPECT_TRUE(isUnlocked(deviceLockState(*device_)));
    ASSERT_TRUE(device_->setPasscode("1234"));
    ASSERT_TRUE(device_->unlock("1234"));
    EXPECT_EQ(deviceLockState(*device_), kUnlocked);
    ASSERT_TRUE(device_->lock());
    EXPECT_EQ(deviceLockState(*device_), kLocked);
    EXPECT_FALSE(isUnlocked(deviceLockState(*device_)));
}

}  // namespace
}  // namespace platform::keybag

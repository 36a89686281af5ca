#include "platform/keybag/KeyBag.h"

#include <gtest/gtest.h>

#include "platform/device/DeviceProtocol.h"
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

// A lock asked for while the key bag is held unlocked waits for the last holder, however it goes.
TEST_F(KeyBagTest, ALockWaitsUntilTheLastUnlockAssertionGoes) {
    ASSERT_TRUE(device_->setPasscode("1234"));
    ASSERT_TRUE(device_->unlock("1234"));
    const common::Dictionary request{{std::string(kAssertionKey), "RemoteProfile"}, {std::string(kAssertionTimeoutKey), 600}};
    auto first = deviceLockAssertion(request);
    ASSERT_TRUE(first);
    auto other = device::Device::inProcess(*simulator_, notifier());
    ASSERT_TRUE(other->createAssertion(std::string(device::protocol::kDeviceLockAssertionType), "RemoteProfile"));

    ASSERT_TRUE(device_->lock());
    EXPECT_EQ(deviceLockState(*device_), kUnlocked);
    releaseDeviceLockAssertion(*first);
    EXPECT_EQ(deviceLockState(*device_), kUnlocked);
    other.reset();  // its process goes: its assertion with it
    EXPECT_EQ(deviceLockState(*device_), kLocked);

    // An unlock in between cancels the waiting lock; a locked device stays locked.
    auto held = deviceLockAssertion(request);
    ASSERT_TRUE(held);
    EXPECT_EQ(deviceLockState(*device_), kLocked);
    ASSERT_TRUE(device_->unlock("1234"));
    ASSERT_TRUE(device_->lock());
    ASSERT_TRUE(device_->unlock("1234"));
    releaseDeviceLockAssertion(*held);
    EXPECT_EQ(deviceLockState(*device_), kUnlocked);

    for (const common::Dictionary& bad : {common::Dictionary{}, common::Dictionary{{std::string(kAssertionKey), 1}},
                                          common::Dictionary{{std::string(kAssertionKey), "x"}, {std::string(kAssertionTimeoutKey), 0}}})
        EXPECT_FALSE(deviceLockAssertion(bad));
}

}  // namespace
}  // namespace platform::keybag

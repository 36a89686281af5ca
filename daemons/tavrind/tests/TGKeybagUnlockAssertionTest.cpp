// The installation's key-bag unlock assertion: one device lock assertion for the process, held
// by the first object, never twice, and released by whichever object goes first.

#include <gtest/gtest.h>

#include "daemons/tavrind/writers/TGKeybagUnlockAssertion.h"
#include "platform/device/DeviceProtocol.h"
#include "platform/device/DeviceTestSupport.h"

namespace tavrind {
namespace {

class TGKeybagUnlockAssertionTest : public platform::device::testing::InProcessDeviceTest {
protected:
    // The device's key-bag assertions, once every hold asked for before has run.
    std::vector<platform::device::PowerAssertion> held() {
        TGKeybagUnlockAssertion::assertionHoldQueue().sync([] {});
        std::vector<platform::device::PowerAssertion> found;
        const auto listed = device_->assertions();
        EXPECT_TRUE(listed);
        if (!listed) return found;
        for (const auto& a : *listed)
            if (a.type == platform::device::protocol::kDeviceLockAssertionType) found.push_back(a);
        return found;
    }
};

TEST_F(TGKeybagUnlockAssertionTest, ASecondHolderAddsNothingAndEitherReleasesTheOne) {
    auto first = std::make_unique<TGKeybagUnlockAssertion>();
    auto second = std::make_unique<TGKeybagUnlockAssertion>();
    auto assertions = held();
    ASSERT_EQ(assertions.size(), 1u);
    EXPECT_EQ(assertions[0].name, "RemoteProfile");

    // The key bag stays unlocked through a lock while it is held.
    ASSERT_TRUE(device_->setPasscode("1234"));
    ASSERT_TRUE(device_->unlock("1234"));
    ASSERT_TRUE(device_->lock());
    EXPECT_FALSE(device_->lockState()->locked);

    second.reset();
    EXPECT_TRUE(held().empty());
    EXPECT_TRUE(device_->lockState()->locked);
    first.reset();  // nothing left to release

    const TGKeybagUnlockAssertion again;
    EXPECT_EQ(held().size(), 1u);
}

}  // namespace
}  // namespace tavrind

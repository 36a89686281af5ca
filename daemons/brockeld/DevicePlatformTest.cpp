#include "daemons/brockeld/DevicePlatform.h"

#include <gtest/gtest.h>

#include <memory>

#include "common/testing/TempDeviceRoot.h"
#include "platform/device/InProcessDevice.h"
#include "platform/dispatch/Semaphore.h"

namespace brockeld {
namespace {

TEST(DevicePlatformTest, DeviceThatDoesNotAnswerInTimeLeavesTheValueAbsent) {
    common::testing::TempDeviceRoot root;
    auto device = platform::device::InProcessDevice::start();
    ASSERT_TRUE(device);
    // One limit short enough for the stuck case, one a loaded machine always meets.
    DevicePlatform impatient((*device)->device(), std::chrono::milliseconds(50));
    DevicePlatform patient((*device)->device(), std::chrono::seconds(10));
    EXPECT_EQ(patient.copy_property("DeviceName"), common::Value("Wrist"));

    // The simulator stuck on its queue.
    auto release = std::make_shared<platform::Semaphore>();
    (*device)->simulatorQueue().async([release] { release->wait(); });
    // Property questions never wait on the simulator: they are answered in this process.
    EXPECT_EQ(impatient.copy_property("DeviceName"), common::Value("Wrist"));
    EXPECT_EQ(impatient.lock_state(), -1);
    EXPECT_FALSE(impatient.set_time_zone("Asia/Tokyo"));
    release->signal();
    EXPECT_EQ(patient.copy_property("DeviceName"), common::Value("Wrist"));
}

}  // namespace
}  // namespace brockeld

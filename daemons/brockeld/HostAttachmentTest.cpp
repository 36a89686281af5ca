#include "daemons/brockeld/HostAttachment.h"

#include "daemons/brockeld/BrockelTestSupport.h"
#include "platform/device/DeviceTestSupport.h"
#include "platform/usbmux/UsbMultiplexer.h"

namespace brockeld {
namespace {

class HostAttachmentTest : public platform::device::testing::InProcessDeviceTest {};

TEST_F(HostAttachmentTest, MultiplexerAttachAndDetachArePosted) {
    testing::FakePlatform platform;
    auto observation = brockel_observe_host_attachment(*device_, platform, handlerQueue_);
    auto path = platform::usbmux::attachHost(*device_);
    ASSERT_TRUE(path);
    ASSERT_TRUE(platform::device::testing::waitUntil([&] {
        std::vector<std::string> seen;
        handlerQueue_.sync([&] { seen = platform.posted; });
        return seen.size() == 1;
    }));
    ASSERT_TRUE(platform::usbmux::detachHost(*device_, *path));
    ASSERT_TRUE(platform::device::testing::waitUntil([&] {
        std::vector<std::string> seen;
        handlerQueue_.sync([&] { seen = platform.posted; });
        return seen.size() == 2;
    }));
    handlerQueue_.sync([] {});
    EXPECT_EQ(platform.posted, (std::vector<std::string>{kHostAttachedNotification, kHostDetachedNotification}));
}

}  // namespace
}  // namespace brockeld

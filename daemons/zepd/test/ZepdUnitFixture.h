#pragma once
// A fixture for the daemon's objects in this process: a fresh device root with the in-process
// device (timers of the persistent-connection service wake it), the notification broker on a
// queue of its own serving its real socket, and virtual time on the main queue, where the
// daemon's objects live. Tests run them on the main thread and move time with advance().

#include <gtest/gtest.h>

#include "platform/device/DeviceTestSupport.h"
#include "platform/dispatch/VirtualTime.h"
#include "platform/ipc/Listener.h"
#include "platform/notify/NotifyProtocol.h"
#include "platform/notify/broker/NotificationBroker.h"

namespace zepd::testing {

class ZepdUnitFixture : public platform::device::testing::InProcessDeviceTest {
protected:
    void SetUp() override {
        InProcessDeviceTest::SetUp();
        auto listener = platform::ipc::Listener::bindService(platform::notify::protocol::kServiceName);
        ASSERT_TRUE(listener) << listener.error().description();
        brokerQueue_.sync([&] {
            broker_ = std::make_unique<platform::notify::NotificationBroker>(brokerQueue_);
            broker_->serve(std::move(*listener));
        });
    }
    void TearDown() override {
        brokerQueue_.sync([&] { broker_.reset(); });
        InProcessDeviceTest::TearDown();
    }
    void advance(platform::Duration delta) {
        time_.advance(delta);
        time_.runUntilIdle();
    }
    void settle() { time_.runUntilIdle(); }

    platform::VirtualTime time_;
    platform::Queue brokerQueue_ = platform::Queue::serial("test.notify-broker");
    std::unique_ptr<platform::notify::NotificationBroker> broker_;
};

}  // namespace zepd::testing

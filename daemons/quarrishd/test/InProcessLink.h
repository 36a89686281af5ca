#pragma once
// The paired-device link's broker in the test process on its real sockets, in a fresh device
// root, with the phone's side reached through PhonePeer: for tests of the daemon's components
// that speak over the link without booting a device.

#include <filesystem>
#include <memory>
#include <string>

#include "common/testing/TempDeviceRoot.h"
#include "platform/companion/broker/LinkBroker.h"
#include "platform/dispatch/Queue.h"
#include "tests/peers/phone/PhonePeer.h"

namespace quarrishd::testing {

class InProcessLink {
public:
    InProcessLink();
    // Stops the broker (every client connection ends).
    ~InProcessLink();

    // The phone attached to `channel`; null (after a test failure) when it cannot attach.
    std::unique_ptr<peers::phone::PhonePeer> phone(const std::string& channel);
    const std::filesystem::path& root() const { return root_.path(); }

private:
    common::testing::TempDeviceRoot root_;
    std::filesystem::path phoneRoot_;
    platform::Queue brokerQueue_ = platform::Queue::serial("test.broker");
    std::unique_ptr<platform::companion::LinkBroker> broker_;
};

}  // namespace quarrishd::testing

#include "daemons/quarrishd/test/InProcessLink.h"

#include <gtest/gtest.h>

#include "platform/companion/CompanionProtocol.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/ServiceDirectory.h"

namespace quarrishd::testing {

InProcessLink::InProcessLink() : phoneRoot_(root_.path() / "phone") {
    auto bound = platform::ipc::bindServiceSocket(platform::companion::protocol::kServiceName);
    EXPECT_TRUE(bound) << bound.error().description();
    if (!bound) return;
    auto wrist = platform::ipc::Listener::adopt(std::move(*bound), std::string(platform::companion::protocol::kServiceName));
    auto phone = platform::companion::LinkBroker::bindPhoneListener(phoneRoot_);
    EXPECT_TRUE(wrist && phone);
    if (!wrist || !phone) return;
    brokerQueue_.sync([&] {
        // Jobs are never started: the test's own objects are the wrist's side.
        broker_ = std::make_unique<platform::companion::LinkBroker>(brokerQueue_, phoneRoot_,
                                                                     [](const auto&) { return platform::ipc::Connection(); });
        broker_->serve(std::move(*wrist), std::move(*phone));
    });
}

InProcessLink::~InProcessLink() {
    brokerQueue_.sync([&] { broker_.reset(); });
}

std::unique_ptr<peers::phone::PhonePeer> InProcessLink::phone(const std::string& channel) {
    auto peer = peers::phone::PhonePeer::connect(phoneRoot_, channel);
    EXPECT_TRUE(peer) << peer.error().description();
    return peer ? std::move(*peer) : nullptr;
}

}  // namespace quarrishd::testing

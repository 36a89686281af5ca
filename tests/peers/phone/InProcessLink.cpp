/*
 * Runs the two brokers a phone test needs inside the test process. start() binds the three sockets
 * before creating any broker, so a failed bind returns with nothing serving. Each broker then
 * lives on its own serial queue, and is created and destroyed there. connectPhone() joins a
 * scripted phone to the same temporary root the link broker was given.
 */
#include "tests/peers/phone/InProcessLink.h"

#include <cstdlib>

#include "platform/companion/CompanionProtocol.h"
#include "platform/companion/PairedDeviceRegistry.h"
#include "platform/companion/broker/LinkBroker.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Listener.h"
#include "platform/notify/NotifyProtocol.h"
#include "platform/notify/broker/NotificationBroker.h"

namespace peers::phone {

// Members go in reverse order, so the brokers are destroyed before the queues they were built
// with.
struct InProcessLink::Brokers {
    platform::Queue notifyQueue = platform::Queue::serial("test.notify-broker");
    platform::Queue linkQueue = platform::Queue::serial("test.link-broker");
    std::unique_ptr<platform::notify::NotificationBroker> notify;
    std::unique_ptr<platform::companion::LinkBroker> link;
};

InProcessLink::InProcessLink() : brokers_(std::make_unique<Brokers>()) {}

common::Result<std::unique_ptr<InProcessLink>> InProcessLink::start() {
    std::unique_ptr<InProcessLink> link(new InProcessLink());
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char pattern[] = "/tmp/phone-root-XXXXXX";
    if (!::mkdtemp(pattern)) return common::Unexpected(common::Error::posix(errno, "making the phone root"));
    link->phoneRoot_ = pattern;
    TRY_ASSIGN(auto notifyListener, platform::ipc::Listener::bindService(platform::notify::protocol::kServiceName));
    TRY_ASSIGN(auto wristListener, platform::ipc::Listener::bindService(platform::companion::protocol::kServiceName));
    TRY_ASSIGN(auto phoneListener, platform::companion::LinkBroker::bindPhoneListener(link->phoneRoot_));
    Brokers& b = *link->brokers_;
    // sync returns once the broker is serving, so the captured locals outlive the block.
    b.notifyQueue.sync([&] {
        b.notify = std::make_unique<platform::notify::NotificationBroker>(b.notifyQueue);
        b.notify->serve(std::move(notifyListener));
    });
    b.linkQueue.sync([&] {
        b.link = std::make_unique<platform::companion::LinkBroker>(b.linkQueue, link->phoneRoot_);
        b.link->serve(std::move(wristListener), std::move(phoneListener));
    });
    platform::companion::PairedDeviceRegistry::resetForTesting();
    return link;
}

// Also runs when start() returns early; resetting a broker that was not made does nothing.
InProcessLink::~InProcessLink() {
    platform::companion::PairedDeviceRegistry::resetForTesting();
    brokers_->linkQueue.sync([&] { brokers_->link.reset(); });
    brokers_->notifyQueue.sync([&] { brokers_->notify.reset(); });
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code error;
    std::filesystem::remove_all(phoneRoot_, error);
}

common::Result<std::unique_ptr<PhonePeer>> InProcessLink::connectPhone(const std::string& channel) {
    TRY_ASSIGN(auto phone, PhonePeer::connect(phoneRoot_, channel));
    TRY(phone->observeRegistry());
    return phone;
}

}  // namespace peers::phone

#pragma once
// The paired-device link and the system notification broker running inside a test process, on
// their real sockets in the current device root, with a fresh phone root: what in-process tests
// of the registry, the setup link and the setup app talk to. The wrist's registry client is
// pointed at it afresh. Destroying it stops both brokers.

#include <filesystem>
#include <memory>
#include <string>

#include "common/core/Result.h"
#include "tests/peers/phone/PhonePeer.h"

namespace platform::companion {
class LinkBroker;
}
namespace platform::notify {
class NotificationBroker;
}

namespace peers::phone {

class InProcessLink {
public:
    // Starts both brokers; the device root must have its skeleton.
    static common::Result<std::unique_ptr<InProcessLink>> start();
    ~InProcessLink();
    InProcessLink(const InProcessLink&) = delete;
    InProcessLink& operator=(const InProcessLink&) = delete;

    const std::filesystem::path& phoneRoot() const { return phoneRoot_; }
    // The phone, attached to `channel` and observing the registry.
    common::Result<std::unique_ptr<PhonePeer>> connectPhone(const std::string& channel);

private:
    InProcessLink();
    std::filesystem::path phoneRoot_;
    struct Brokers;
    std::unique_ptr<Brokers> brokers_;
};

}  // namespace peers::phone

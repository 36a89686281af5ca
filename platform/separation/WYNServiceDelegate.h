#pragma once
// The companion-separation framework's base of a paired-device service delegate: its send of a
// protocol-buffer envelope to the default paired device, tried again after an interval when
// the link refuses the message or reports that it failed, as often as the caller allows.
//
// Derive from it and add the object as the service's delegate on `queue` (the queue it was
// made with), so the link's reports reach didSend here; a subclass that overrides didSend calls
// this one too. Sends and retries run on that queue; the service must outlive the delegate.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/companion/Service.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/QueueChecker.h"

namespace platform::separation {

class WYNServiceDelegate : public companion::ServiceDelegate, public std::enable_shared_from_this<WYNServiceDelegate> {
public:
    explicit WYNServiceDelegate(Queue queue);

    // A response names the request's `responseIdentifier` (none or empty: not a response to
    // one). Whether the link took the first try; retries are the delegate's own business.
    bool sendProtoBuf(const companion::Protobuf& protobuf, companion::Service& service, std::int64_t priority,
                      const std::optional<std::string>& responseIdentifier, bool expectsResponse, int retryCount,
                      double retryInterval);

    void didSend(companion::Service& service, const std::string& identifier, bool success,
                 const std::optional<common::Error>& error) override;

protected:
    const Queue& queue() const { return queue_; }

private:
    struct Attempt {
        companion::Protobuf protobuf;
        companion::Service* service;
        std::int64_t priority;
        common::Dictionary options;
        int retriesLeft;
        double retryInterval;
    };
    // One try; a refused one is retried while retries are left.
    bool send(Attempt attempt);
    void retryLater(Attempt attempt);

    const Queue queue_;
    QueueChecker checker_;
    // Sends the link took that may still be retried, by identifier.
    std::map<std::string, Attempt> awaitingReport_;
};

}  // namespace platform::separation

#pragma once
// Requests that must reach the push server in order and be answered one by one (the courier's
// per-app token requests): each entry holds a send operation, which writes the request on
// whatever connection is open and answers the interface it went out on (3: cannot be sent now),
// and a completion, which receives the server's answer or an error. Entries go out in order as
// soon as a connection takes them; an answer completes the oldest entry sent on its interface;
// a closed interface sends its entries again, behind the waiting ones. At most 100 entries: the
// next one fails at once with code 1 "Outgoing queue full". An entry past its time-out fails
// with code 4 ("Timeout waiting for ack" when sent, "Timeout connecting to server" when not; an
// unsent one leaves the queue). Entries with a time-out under 120 s hold a power assertion.
// Main queue only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/core/Error.h"
#include "common/value/Value.h"
#include "platform/dispatch/Timer.h"

namespace zepd {

struct ZEPOutgoingItem {
    // Writes the request; answers the interface it was sent on, or 3 when it cannot be sent now.
    // An error fails the entry.
    using SendBlock = std::function<std::int64_t(std::optional<common::Error>& error)>;
    using CompletionBlock = std::function<void(const std::optional<common::Dictionary>& answer,
                                               const std::optional<common::Error>& error)>;

    ZEPOutgoingItem(SendBlock send, CompletionBlock completion, double timeout);

    SendBlock sendBlock;
    CompletionBlock completionBlock;
    double timeout;    // seconds after timestamp
    double timestamp;  // continuous clock, seconds
    std::int64_t sendInterface = 3;
    bool sent = false;
    bool hasTimedOut = false;
};

class ZEPOutgoingQueue {
public:
    static constexpr std::size_t kMaximumItems = 100;
    // The platform's distant future, as a time-out from now: in effect none.
    static double distantFutureTimeout();

    ZEPOutgoingQueue() = default;
    ~ZEPOutgoingQueue();
    ZEPOutgoingQueue(const ZEPOutgoingQueue&) = delete;
    ZEPOutgoingQueue& operator=(const ZEPOutgoingQueue&) = delete;

    void enqueueSendBlock(ZEPOutgoingItem::SendBlock send, ZEPOutgoingItem::CompletionBlock completion,
                          std::optional<double> timeout = std::nullopt);
    void handleResponseForPendingItem(const std::optional<common::Dictionary>& answer,
                                      const std::optional<common::Error>& error, std::int64_t interface);
    void handleConnectionOpened() { queueChanged(); }
    void handleConnectionClosedOnInterface(std::int64_t interface);

    std::size_t count() const { return items_.size(); }
    bool holdsPowerAssertion() const { return powerAssertion_.has_value(); }

private:
    void queueChanged();
    void recalculateTimer();
    void timerFired();
    void recalculatePowerAssertion();

    std::vector<std::shared_ptr<ZEPOutgoingItem>> items_;
    platform::Timer timer_;
    std::optional<std::uint64_t> powerAssertion_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zepd

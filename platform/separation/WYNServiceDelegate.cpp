/*
 * Sends an envelope and keeps what is needed to send it again. A try can fail at once, when the
 * link refuses it, or later, when didSend reports it; both ways lead to retryLater, which spends
 * one retry and puts the next send on the queue. The table of accepted tries has no lock because
 * it is used on that queue.
 */
#include "platform/separation/WYNServiceDelegate.h"

#include <chrono>

#include "common/log/Log.h"
#include "platform/companion/CompanionConstants.h"

namespace platform::separation {

namespace {

constexpr common::Log kServiceDelegateLog{"com.tamsor.zolvar", "WYNService"};

}  // namespace

WYNServiceDelegate::WYNServiceDelegate(Queue queue) : queue_(std::move(queue)), checker_(queue_) {}

bool WYNServiceDelegate::sendProtoBuf(const companion::Protobuf& protobuf, companion::Service& service, std::int64_t priority,
                                      const std::optional<std::string>& responseIdentifier, bool expectsResponse,
                                      int retryCount, double retryInterval) {
    checker_.assertCurrent();
    common::Dictionary options;
    if (responseIdentifier && !responseIdentifier->empty())
        options[std::string(companion::kSendMessageOptionPeerResponseIdentifierKey)] = common::Value(*responseIdentifier);
    if (expectsResponse) options[std::string(companion::kSendMessageOptionExpectsPeerResponseKey)] = common::Value(true);
    // The count is of retries after the first try: 1 allows two tries in all, and a negative count
    // is taken as 0.
    return send(Attempt{protobuf, &service, priority, std::move(options), retryCount < 0 ? 0 : retryCount, retryInterval});
}

bool WYNServiceDelegate::send(Attempt attempt) {
    auto sent = attempt.service->sendProtobuf(attempt.protobuf, {std::string(companion::kDefaultPairedDevice)},
                                              attempt.priority, attempt.options);
    if (!sent) {
        kServiceDelegateLog.error("Failed to send protobuf of type %d: %@", static_cast<int>(attempt.protobuf.type()), sent.error());
        retryLater(std::move(attempt));
        return false;
    }
    kServiceDelegateLog.info("Sent protobuf of type %d as %{public}s", static_cast<int>(attempt.protobuf.type()), *sent);
    // Filed under the identifier of this very try. With no retries left nothing is kept, and
    // didSend returns early for it.
    if (attempt.retriesLeft > 0) awaitingReport_.insert_or_assign(*sent, std::move(attempt));
    return true;
}

void WYNServiceDelegate::retryLater(Attempt attempt) {
    if (attempt.retriesLeft <= 0) return;
    --attempt.retriesLeft;
    // The interval is in seconds with a fraction: 0.25 waits 250 ms.
    const auto delay = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(attempt.retryInterval));
    // A waiting retry does not keep the delegate alive; if it is gone by then, the retry is
    // dropped. This needs the delegate to be owned by a shared_ptr.
    std::weak_ptr<WYNServiceDelegate> weak = weak_from_this();
    queue_.after(delay, [weak, attempt = std::move(attempt)]() mutable {
        if (auto self = weak.lock()) self->send(std::move(attempt));
    });
}

void WYNServiceDelegate::didSend(companion::Service&, const std::string& identifier, bool success,
                                 const std::optional<common::Error>& error) {
    checker_.assertCurrent();
    auto found = awaitingReport_.find(identifier);
    if (found == awaitingReport_.end()) return;
    // Taken out of the table before anything else, so a second report for the same identifier
    // finds nothing and cannot start another retry.
    Attempt attempt = std::move(found->second);
    awaitingReport_.erase(found);
    if (success) return;
    kServiceDelegateLog.error("Message %{public}s failed to send: %{public}s", identifier,
                              error ? error->description() : std::string("no error given"));
    retryLater(std::move(attempt));
}

}  // namespace platform::separation

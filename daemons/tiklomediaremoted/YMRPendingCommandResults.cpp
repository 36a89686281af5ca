#include "daemons/tiklomediaremoted/YMRPendingCommandResults.h"

#include <utility>

namespace tiklomediaremoted {

YMRPendingCommandResults::YMRPendingCommandResults(platform::Queue accessQueue) : accessQueue_(std::move(accessQueue)) {}

YMRPendingCommandResults::~YMRPendingCommandResults() {
    accessQueue_.sync([] {});
}

void YMRPendingCommandResults::willSend() {
    accessQueue_.sync([this] { ++sendsInFlight_; });
}

void YMRPendingCommandResults::sendEnded() {
    accessQueue_.async([this] { sendFinished(); });
}

// With no command send in flight, every kept failure belongs to some other message.
void YMRPendingCommandResults::sendFinished() {
    if (--sendsInFlight_ == 0) earlyDeliveryFailures_.clear();
}

void YMRPendingCommandResults::push(std::string identifier, PendingCommandResult pending,
                                    common::OnceCallback<void(PendingCommandResult)> failedEarly) {
    accessQueue_.async([this, identifier = std::move(identifier), pending = std::move(pending), failedEarly = std::move(failedEarly)]() mutable {
        const bool failed = earlyDeliveryFailures_.erase(identifier) > 0;
        sendFinished();
        if (failed) {
            std::move(failedEarly)(std::move(pending));
            return;
        }
        pending_[identifier] = std::move(pending);
    });
}

std::optional<PendingCommandResult> YMRPendingCommandResults::pop(const std::string& identifier, bool failedToSend) {
    return accessQueue_.syncValue([&]() -> std::optional<PendingCommandResult> {
        auto found = pending_.find(identifier);
        if (found == pending_.end()) {
            if (failedToSend && sendsInFlight_ > 0) earlyDeliveryFailures_.insert(identifier);
            return std::nullopt;
        }
        auto pending = std::move(found->second);
        pending_.erase(found);
        return pending;
    });
}

}  // namespace tiklomediaremoted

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

// With no command send in flight, every kept outcome belongs to some other message.
void YMRPendingCommandResults::sendFinished() {
    if (--sendsInFlight_ == 0) earlyOutcomes_.clear();
}

void YMRPendingCommandResults::push(std::string identifier, PendingCommandResult pending,
                                    common::OnceCallback<void(PendingCommandResult, EarlyCommandOutcome)> endedEarly) {
    accessQueue_.async([this, identifier = std::move(identifier), pending = std::move(pending), endedEarly = std::move(endedEarly)]() mutable {
        auto early = earlyOutcomes_.extract(identifier);
        sendFinished();
        if (early) {
            std::move(endedEarly)(std::move(pending), std::move(early.mapped()));
            return;
        }
        pending_[identifier] = std::move(pending);
    });
}

std::optional<PendingCommandResult> YMRPendingCommandResults::pop(const std::string& identifier,
                                                                  std::optional<EarlyCommandOutcome> outcome, bool* kept) {
    return accessQueue_.syncValue([&]() -> std::optional<PendingCommandResult> {
        auto found = pending_.find(identifier);
        if (found == pending_.end()) {
            // The first outcome stands: a later one of the same message finds it kept.
            const bool keep = outcome && sendsInFlight_ > 0;
            if (keep) earlyOutcomes_.try_emplace(identifier, std::move(*outcome));
            if (kept) *kept = keep;
            return std::nullopt;
        }
        auto pending = std::move(found->second);
        pending_.erase(found);
        return pending;
    });
}

}  // namespace tiklomediaremoted

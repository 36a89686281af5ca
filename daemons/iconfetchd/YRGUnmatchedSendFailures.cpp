/*
 * Counts the sends under way and holds failures by message identifier while that count is above
 * zero; one lock covers both, so the count cannot reach zero between the test and the insertion in
 * remember().
 */
#include "daemons/iconfetchd/YRGUnmatchedSendFailures.h"

namespace iconfetchd {

YRGUnmatchedSendFailures::SendInFlight::SendInFlight(YRGUnmatchedSendFailures& failures) : failures_(failures) {
    failures_.lock_.with([&] { ++failures_.sendsInFlight_; });
}

// With no send in flight, every kept failure belongs to a message nobody will record.
YRGUnmatchedSendFailures::SendInFlight::~SendInFlight() {
    failures_.lock_.with([&] {
        if (--failures_.sendsInFlight_ == 0) failures_.failures_.clear();
    });
}

bool YRGUnmatchedSendFailures::remember(const std::string& identifier, const common::Error& error) {
    return lock_.with([&] {
        if (sendsInFlight_ == 0) return false;
        // A second failure for the same identifier changes nothing but still answers true, as one
        // is kept.
        failures_.try_emplace(identifier, error);
        return true;
    });
}

std::optional<common::Error> YRGUnmatchedSendFailures::take(const std::string& identifier) {
    return lock_.with([&]() -> std::optional<common::Error> {
        // An unknown identifier gives an empty node, not an error.
        auto found = failures_.extract(identifier);
        if (!found) return std::nullopt;
        return std::move(found.mapped());
    });
}

}  // namespace iconfetchd

#include "daemons/iconfetchd/YRGUnmatchedSendFailures.h"

namespace iconfetchd {

void YRGUnmatchedSendFailures::remember(const std::string& identifier, const common::Error& error) {
    lock_.with([&] {
        failures_.emplace_back(identifier, error);
        if (failures_.size() > kKept) failures_.pop_front();
    });
}

std::optional<common::Error> YRGUnmatchedSendFailures::take(const std::string& identifier) {
    return lock_.with([&]() -> std::optional<common::Error> {
        for (auto it = failures_.begin(); it != failures_.end(); ++it) {
            if (it->first != identifier) continue;
            common::Error error = std::move(it->second);
            failures_.erase(it);
            return error;
        }
        return std::nullopt;
    });
}

}  // namespace iconfetchd

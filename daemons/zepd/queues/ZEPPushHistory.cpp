#include "daemons/zepd/queues/ZEPPushHistory.h"

#include <algorithm>

#include "common/log/Log.h"
#include "daemons/zepd/protocol/TopicHash.h"

namespace zepd {

namespace {
const common::Log kZEPPushHistoryLog{"com.tamsor.zepd", "history"};
}  // namespace

std::string ZEPPushHistory::keyFor(std::string_view topic, const common::Bytes& token) {
    return std::string(topic) + "," + ZEPCopyStringRepresentationOfData(token);
}

void ZEPPushHistory::receivedPush(std::string_view topic, const common::Bytes& token, const common::Bytes& payload,
                                  std::optional<common::Date> timestamp) {
    kZEPPushHistoryLog.debug("<ZEPPushHistory: %p> receivedPushWithTopic: %{public}s token: %@ payload: %@ timestamp: %@",
               static_cast<const void*>(this), std::string(topic), common::Value(token), common::Value(payload),
               timestamp ? common::Value(*timestamp) : common::Value());
    if (topic.empty() || token.empty() || payload.empty() || !timestamp) return;
    history_.insert_or_assign(keyFor(topic, token), PushRecord{token, *timestamp, ZEPCopyHashForData(payload)});
    pruneHistory();
}

std::optional<common::Date> ZEPPushHistory::timestampForTopic(std::string_view topic, const common::Bytes& token) const {
    kZEPPushHistoryLog.debug("<ZEPPushHistory: %p> timestampForTopic: %{public}s token: %@", static_cast<const void*>(this),
               std::string(topic), common::Value(token));
    if (topic.empty() || token.empty()) return std::nullopt;
    auto it = history_.find(keyFor(topic, token));
    if (it == history_.end()) return std::nullopt;
    return it->second.date;
}

bool ZEPPushHistory::hasPayload(const common::Bytes& payload, std::string_view topic,
                                const std::vector<common::Bytes>& tokens) const {
    kZEPPushHistoryLog.debug("<ZEPPushHistory: %p> hasPayload: %@ forTopic: %{public}s tokens: %lu", static_cast<const void*>(this),
               common::Value(payload), std::string(topic), static_cast<unsigned long>(tokens.size()));
    if (payload.empty() || topic.empty() || tokens.empty()) return false;
    const common::Bytes digest = ZEPCopyHashForData(payload);
    return std::any_of(tokens.begin(), tokens.end(), [&](const common::Bytes& token) {
        auto it = history_.find(keyFor(topic, token));
        return it != history_.end() && it->second.payloadHash == digest;
    });
}

void ZEPPushHistory::pruneHistory() {
    if (history_.size() <= kMaxRecords) return;
    std::vector<std::pair<common::Date, std::string>> byDate;
    byDate.reserve(history_.size());
    for (const auto& [key, record] : history_) byDate.emplace_back(record.date, key);
    std::sort(byDate.begin(), byDate.end());
    const std::size_t removeCount = std::max<std::size_t>(5, history_.size() * 3 / 10);
    const std::size_t before = history_.size();
    for (std::size_t i = 0; i < removeCount && i < byDate.size(); ++i) history_.erase(byDate[i].second);
    kZEPPushHistoryLog.log("<ZEPPushHistory: %p> _pruneHistory from %lu to %lu.", static_cast<const void*>(this),
             static_cast<unsigned long>(before), static_cast<unsigned long>(history_.size()));
}

}  // namespace zepd

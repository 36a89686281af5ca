#pragma once
// The last push received per topic and token: its timestamp and the digest of its payload, so
// the courier can tell a push it has already seen. In memory only, at most about 300 entries
// (the oldest are dropped). Lives on its courier's queue.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/value/Value.h"

namespace zepd {

class ZEPPushHistory {
public:
    static constexpr std::size_t kMaxRecords = 300;

    explicit ZEPPushHistory(std::string environmentName) : environmentName_(std::move(environmentName)) {}

    // Records a push with a non-empty topic, token and payload and a timestamp; else nothing.
    void receivedPush(std::string_view topic, const common::Bytes& token, const common::Bytes& payload,
                      std::optional<common::Date> timestamp);
    std::optional<common::Date> timestampForTopic(std::string_view topic, const common::Bytes& token) const;
    // Whether the last push of the topic to one of the tokens carried this payload.
    bool hasPayload(const common::Bytes& payload, std::string_view topic, const std::vector<common::Bytes>& tokens) const;

    std::size_t size() const { return history_.size(); }
    const std::string& environmentName() const { return environmentName_; }

private:
    struct PushRecord {
        common::Bytes token;
        common::Date date;
        common::Bytes payloadHash;
    };
    static std::string keyFor(std::string_view topic, const common::Bytes& token);
    void pruneHistory();

    std::string environmentName_;
    std::unordered_map<std::string, PushRecord> history_;
};

}  // namespace zepd

/*
 * Keeps blobs by key in a feed. A write appends a record and leaves earlier ones alone, and a read
 * searches from the newest backwards, so the last write wins.
 */
#include "platform/usagecontext/SharedKeyValueStore.h"

#include "platform/simfeed/Feed.h"

namespace platform::usagecontext {

namespace {

constexpr const char* kStoreFeed = "usagecontext.shared-store";

}  // namespace

SharedKeyValueStore& SharedKeyValueStore::sharedInstance() {
    static auto* store = new SharedKeyValueStore();  // lives for the process
    return *store;
}

common::Result<void> SharedKeyValueStore::setData(std::string_view key, const common::Bytes& data) {
    return simfeed::append(kStoreFeed, common::Value(common::Dictionary{{"key", key}, {"data", data}}));
}

std::optional<common::Bytes> SharedKeyValueStore::data(std::string_view key) const {
    auto records = simfeed::records(kStoreFeed);
    if (!records) return std::nullopt;
    // After {1, 2} and then {3} under one key, {3} is met first. Records without data are passed
    // over.
    for (auto it = records->rbegin(); it != records->rend(); ++it)
        if (const std::string* stored = it->stringAt("key"); stored && *stored == key && it->dataAt("data")) return *it->dataAt("data");
    return std::nullopt;
}

}  // namespace platform::usagecontext

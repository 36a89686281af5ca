/*
 * Keeps values by key path as a feed of writes: setting a value appends a record, the latest
 * record is the current value, and history returns them all. Both writers take one process-wide
 * mutex. The readers take none, which is why a writer can call value while holding the lock.
 */
#include "platform/usagecontext/UserContext.h"

#include <algorithm>
#include <mutex>

#include "platform/simfeed/Feed.h"

namespace platform::usagecontext {

namespace {

constexpr const char* kContextFeed = "usagecontext.user-context";

std::mutex& writeMutex() {
    static auto* mutex = new std::mutex();  // an array update reads, then writes
    return *mutex;
}

}  // namespace

UserContext& UserContext::userContext() {
    static auto* context = new UserContext();  // lives for the process
    return *context;
}

common::Result<void> UserContext::setValue(std::string_view keyPath, const common::Value& value) {
    std::lock_guard lock(writeMutex());
    return simfeed::append(kContextFeed, common::Value(common::Dictionary{{"keyPath", keyPath}, {"value", value}}));
}

common::Result<void> UserContext::addObjectsAndRemoveObjects(const common::Array& added, const common::Array& removed,
                                                             std::string_view keyPath) {
    // Held from the read to the append; otherwise two threads could start from the same array and
    // one update would be lost.
    std::lock_guard lock(writeMutex());
    common::Value current = value(keyPath);
    // A value that is missing or no array counts as an empty array and is replaced.
    common::Array items = current.array() ? *current.array() : common::Array{};
    for (const common::Value& item : added)
        if (std::find(items.begin(), items.end(), item) == items.end()) items.push_back(item);
    // Removal runs after adding, so an item in both lists ends up absent.
    std::erase_if(items, [&](const common::Value& item) { return std::find(removed.begin(), removed.end(), item) != removed.end(); });
    return simfeed::append(kContextFeed, common::Value(common::Dictionary{{"keyPath", keyPath}, {"value", std::move(items)}}));
}

common::Value UserContext::value(std::string_view keyPath) const {
    auto written = history(keyPath);
    return written.empty() ? common::Value() : written.back();
}

std::vector<common::Value> UserContext::history(std::string_view keyPath) const {
    std::vector<common::Value> out;
    auto records = simfeed::records(kContextFeed);
    if (!records) return out;
    for (const common::Value& record : *records)
        if (const std::string* path = record.stringAt("keyPath"); path && *path == keyPath) out.push_back(*record.find("value"));
    return out;
}

}  // namespace platform::usagecontext

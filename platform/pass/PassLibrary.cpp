#include "platform/pass/PassLibrary.h"

#include "platform/dispatch/Queue.h"
#include "platform/simfeed/Feed.h"

namespace platform::pass {

namespace {
constexpr std::string_view kAdditionsFeed = "pass-library-additions";
constexpr std::string_view kStatusFeed = "pass-library-status";

std::int64_t scriptedStatus() {
    auto records = simfeed::records(kStatusFeed);
    return records && !records->empty() ? records->back().int64At("Status").value_or(0) : 0;
}
}  // namespace

void PassLibrary::addPassesWithData(const std::vector<common::Bytes>& passes, std::function<void(std::int64_t)> completion) {
    common::Array items;
    for (const auto& pass : passes) items.push_back(pass);
    const std::int64_t status = scriptedStatus();
    const bool recorded = static_cast<bool>(simfeed::append(kAdditionsFeed, common::Value(common::Dictionary{{"Passes", items}})));
    Queue::global().async([completion = std::move(completion), status, recorded] {
        if (completion) completion(recorded ? status : -1);
    });
}

common::Result<std::vector<std::vector<common::Bytes>>> passAdditions() {
    TRY_ASSIGN(auto records, simfeed::records(kAdditionsFeed));
    std::vector<std::vector<common::Bytes>> out;
    for (const auto& record : records) {
        std::vector<common::Bytes> passes;
        if (const common::Array* items = record.arrayAt("Passes"))
            for (const auto& item : *items)
                if (item.data()) passes.push_back(*item.data());
        out.push_back(std::move(passes));
    }
    return out;
}

common::Result<void> setAdditionStatusForTesting(std::int64_t status) {
    return simfeed::append(kStatusFeed, common::Value(common::Dictionary{{"Status", status}}));
}

}  // namespace platform::pass

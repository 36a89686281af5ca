/*
 * Saves events to a feed and reads them back from it. Each save appends one record holding an
 * array of events, so reading has two levels to flatten: the records, then their items.
 */
#include "platform/usagecontext/KnowledgeStore.h"

#include "common/core/Errno.h"
#include "platform/simfeed/Feed.h"

namespace platform::usagecontext {

namespace {

constexpr const char* kKnowledgeFeed = "usagecontext.knowledge";

}  // namespace

KnowledgeStore& KnowledgeStore::storeWithDirectReadWriteAccess() {
    static auto* store = new KnowledgeStore();  // lives for the process
    return *store;
}

common::Result<void> KnowledgeStore::saveObjects(const std::vector<KnowledgeEvent>& events) {
    // Checked before anything is appended, so a refused save leaves no trace.
    if (refusing_) return tl::unexpected(common::Error::posix(ENOSPC, "the knowledge store refuses saves"));
    common::Array items;
    for (const KnowledgeEvent& event : events) items.push_back(event.toValue());
    return simfeed::append(kKnowledgeFeed, common::Value(std::move(items)));
}

std::vector<KnowledgeEvent> KnowledgeStore::savedEvents() const {
    std::vector<KnowledgeEvent> out;
    auto records = simfeed::records(kKnowledgeFeed);
    // An unreadable feed gives the same empty list as one without events. Below, items that
    // fromValue rejects are skipped.
    if (!records) return out;
    for (const common::Value& record : *records)
        if (const common::Array* items = record.array())
            for (const common::Value& item : *items)
                if (auto event = KnowledgeEvent::fromValue(item)) out.push_back(std::move(*event));
    return out;
}

void KnowledgeStore::setRefusingSavesForTesting(bool refusing) { refusing_ = refusing; }

}  // namespace platform::usagecontext

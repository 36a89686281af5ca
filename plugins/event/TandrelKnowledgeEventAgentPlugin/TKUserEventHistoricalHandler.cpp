#include "TKUserEventHistoricalHandler.h"

#include "TKLogging.h"
#include "common/core/Time.h"
#include "platform/ipc/Transaction.h"

namespace tandrel {

TKMonitor::HistoricalHandler TKUserEventHistoricalHandler(platform::usagecontext::KnowledgeStore& store, platform::Queue queue) {
    return [&store, queue](const std::vector<KnowledgeEvent>& events) {
        if (events.empty()) return;
        platform::ipc::beginTransaction();
        queue.async([&store, events] {
            auto saved = store.saveObjects(events);
            if (saved) {
                const KnowledgeEvent& first = events.front();
                kKnowledgeChannel.debug("Saved %d events", static_cast<int>(events.size()));
                kKnowledgeChannel.debug("First saved event : stream = %s , value = %s, %@ to %@", first.stream, first.value.value_or(""),
                                        common::formatIso8601(first.startDate), common::formatIso8601(first.endDate));
            } else {
                std::string described;
                for (const KnowledgeEvent& event : events) described += event.description() + " ";
                kKnowledgeChannel.error("Error: %{public}@, Could not save events: %@", saved.error(), described);
            }
            platform::ipc::endTransaction();
        });
    };
}

}  // namespace tandrel

#pragma once
// The knowledge store: finished usage-context events, saved for later queries. A recording
// stand-in in the device root: tests read back what was saved. Thread-safe.

#include <vector>

#include "common/core/Result.h"
#include "platform/usagecontext/KnowledgeEvent.h"

namespace platform::usagecontext {

class KnowledgeStore {
public:
    static KnowledgeStore& storeWithDirectReadWriteAccess();

    common::Result<void> saveObjects(const std::vector<KnowledgeEvent>& events);
    // Every event saved, oldest first.
    std::vector<KnowledgeEvent> savedEvents() const;

    // Makes every later save of this process fail (a full or damaged store).
    void setRefusingSavesForTesting(bool refusing);

private:
    KnowledgeStore() = default;
    bool refusing_ = false;
};

}  // namespace platform::usagecontext

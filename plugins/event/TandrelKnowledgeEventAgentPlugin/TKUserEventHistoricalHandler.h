#pragma once
// The historical handler that saves finished events into a knowledge store, on `queue`.

#include "TKMonitor.h"
#include "platform/usagecontext/KnowledgeStore.h"

namespace tandrel {

// The store must outlive the handler's saves.
TKMonitor::HistoricalHandler TKUserEventHistoricalHandler(platform::usagecontext::KnowledgeStore& store, platform::Queue queue);

}  // namespace tandrel

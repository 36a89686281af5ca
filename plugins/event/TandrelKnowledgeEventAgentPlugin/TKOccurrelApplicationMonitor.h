#pragma once
// The focal-application monitor of the event-agent host: its state lives in memory only.

#include <memory>

#include "TKApplicationMonitor.h"

namespace tandrel {

class TKOccurrelApplicationMonitor final : public TKApplicationMonitor {
public:
    static std::shared_ptr<TKOccurrelApplicationMonitor> create();

    State loadState() override { return {}; }
    void saveState() override {}

private:
    TKOccurrelApplicationMonitor() : TKApplicationMonitor("TKOccurrelApplicationMonitor") {}
};

}  // namespace tandrel

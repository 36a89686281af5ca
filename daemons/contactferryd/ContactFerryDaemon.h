#pragma once
// contactferryd's principal object: waits for the first unlock since boot, starts the
// companion-sync side (the sync interface) and the server state, handles the launch events
// and asks for a recovery sync when the last run ended in the failure state.

#include <memory>

#include "daemons/contactferryd/StatusReporter.h"
#include "daemons/contactferryd/sync/SyncInterface.h"
#include "platform/dispatch/Timer.h"

namespace contactferryd {

class ContactFerryDaemon {
public:
    static ContactFerryDaemon& sharedInstance();
    // Start-up on the main thread, then the main loop.
    void run();

private:
    ContactFerryDaemon() = default;
    void waitForFirstUnlock();
    void startUp();
    void registerForEvents();
    void installSignalSources();

    std::shared_ptr<ABSyncInterface> interface_;
    std::unique_ptr<ABSStatusReporter> statusReporter_;
    platform::Queue signalQueue_;
    std::vector<platform::Source> signals_;
    // Armed by the first launch event after the sync service failed to start.
    platform::Timer exitTimer_;
};

}  // namespace contactferryd

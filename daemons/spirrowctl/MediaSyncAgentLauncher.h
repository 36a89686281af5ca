#pragma once
// spirrowctl's one object: sets the process up for the media-sync device service, lets the
// service run once the home screen is up (holding a transaction meanwhile, so the process is
// not ended while it waits) and stops it when the main run loop returns.

#include "platform/ipc/Transaction.h"

namespace spirrowctl {

class MediaSyncAgentLauncher {
public:
    static MediaSyncAgentLauncher& shared();

    // Logs the start-up line, installs the crash handler and starts the wait on a global queue.
    void start();
    // After the main run loop returned.
    void shutDown();

private:
    MediaSyncAgentLauncher() = default;

    platform::ipc::NamedTransaction startup_{"com.tamsor.spirrowctl.startup"};
};

}  // namespace spirrowctl

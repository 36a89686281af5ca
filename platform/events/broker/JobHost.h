#pragma once
// What the event-stream broker needs of the launcher: starting a job, holding it alive, and
// telling which job a connected process is. Called on the broker's queue.

#include <optional>
#include <string>

#include "platform/ipc/Peer.h"

namespace platform::events {

class JobHost {
public:
    virtual ~JobHost() = default;
    // Starts the job unless it runs (an event waits for it).
    virtual void startJob(const std::string& label) = 0;
    // While true the job is started and kept running; false lets it exit when idle.
    virtual void setEventKeepAlive(const std::string& label, bool keepAlive) = 0;
    // An event went to the job's process.
    virtual void eventDelivered(const std::string& /*label*/) {}
    // The job a process belongs to, by its identity; none for processes the launcher did not start.
    virtual std::optional<std::string> jobOf(const ipc::Peer& peer) = 0;
};

}  // namespace platform::events

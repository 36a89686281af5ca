#pragma once
// scrivd, the system log daemon: checks in with the launch service, chooses between a normal
// start and sick mode, brings up the store, the timesync writer, the trace writers and the
// firehose server, writes timesync points on time events, and flushes everything at SIGTERM.

#include <atomic>

#include "daemons/scrivd/Timesync.h"
#include "platform/device/Device.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"
#include "platform/ipc/MachPort.h"
#include "platform/notify/Notify.h"

namespace scrivd {

class ScrivdDaemon {
public:
    static ScrivdDaemon& shared();
    // 0 once serving (the caller runs the main loop), 1 when check-in or the timesync writer fails.
    int start();
    // Writes a timesync point now (flags 0), on the time-change queue.
    void writeTimesyncPointNow();
    // The erase of all logs: a timesync point written before it returns.
    void writeTimesyncPointAndWait();

private:
    int startServing();
    int startSickMode(platform::ipc::ReceivePort checkIn);
    void registerTimeEvents();
    void registerForSleep();
    void terminate();
    void timeEvent(std::uint32_t flags, const char* notice, const char* failure);

    bool sick_ = false;
    platform::Queue timeChangeQueue_;
    TimesyncWriterPtr timesync_;
    bool timeEventsStopped_ = false;
    platform::Source hourly_, termination_;
    // A SIGTERM during start-up waits for its end: half-made writers and queues cannot flush.
    enum StartPhase { kStarting, kStarted, kTerminationWaiting };
    std::atomic<int> phase_{kStarting};
    platform::notify::Registration timeZone_, clockSet_;
    platform::device::Observation sleep_;
};

}  // namespace scrivd

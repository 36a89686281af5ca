#pragma once
// The one thread that waits on the kernel for every source of the process: an epoll set with a
// timerfd per clock, one signalfd, one inotify descriptor and the sources' own descriptors
// (read/write readiness, pidfds). It only notices events and hands them to their watchers (or
// fires timers, which queue their work); handlers never run on it. Thread-safe.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <signal.h>

#include "common/core/Fd.h"
#include "common/core/Result.h"
#include "platform/dispatch/DispatchTime.h"
#include "platform/dispatch/TimerStore.h"

namespace platform::detail {

class Reactor {
public:
    // Receives events on the reactor thread; must not block.
    class Watcher {
    public:
        // epoll events for descriptors, 1 per signal delivery, the inotify mask for files.
        virtual void onReactorEvent(std::uint64_t value) = 0;

    protected:
        ~Watcher() = default;
    };

    static Reactor& shared();

    std::uint64_t addTimer(Clock clock, std::int64_t deadline, std::int64_t leeway, TimerStore::Fire fire);
    void removeTimer(Clock clock, std::uint64_t id);
    // Re-arms the clock's timerfd after its clock moved (sleep, wall-clock offset, virtual mode).
    void rearm(Clock clock);

    // Virtual time: the tick of the earliest deadline, and the timers due now.
    std::optional<std::int64_t> nextVirtualTick();
    std::vector<TimerStore::Fire> takeDueTimers();
    void clearTimers();

    // One-shot readiness (EPOLLONESHOT): after an event, rearmDescriptor() asks for the next one.
    common::Result<std::uint64_t> addDescriptor(common::BorrowedFd fd, std::uint32_t events,
                                                std::weak_ptr<Watcher> watcher);
    void rearmDescriptor(common::BorrowedFd fd, std::uint64_t id, std::uint32_t events);
    void removeDescriptor(common::BorrowedFd fd, std::uint64_t id);

    // Blocks `signo` in the calling thread (dispatch threads block everything already).
    std::uint64_t addSignal(int signo, std::weak_ptr<Watcher> watcher);
    void removeSignal(int signo, std::uint64_t id);

    common::Result<std::uint64_t> addFileWatch(const std::string& hostPath, std::uint32_t inotifyMask,
                                               std::weak_ptr<Watcher> watcher);
    void removeFileWatch(std::uint64_t id);

private:
    Reactor();
    void run();
    void armLocked(Clock clock);
    void onTimer(Clock clock);
    void onSignals();
    void onFileEvents();
    void onDescriptor(std::uint64_t id, std::uint32_t events);

    using Watchers = std::map<std::uint64_t, std::weak_ptr<Watcher>>;

    std::mutex mutex_;
    common::UniqueFd epoll_;
    common::UniqueFd timerFds_[3];
    TimerStore timers_[3];
    common::UniqueFd signalFd_;
    sigset_t signalMask_;
    std::map<int, Watchers> signalWatchers_;
    common::UniqueFd inotify_;
    std::map<int, Watchers> fileWatchers_;   // by watch descriptor
    std::map<std::uint64_t, int> fileWatchIds_;  // id -> watch descriptor
    Watchers descriptors_;
    std::uint64_t nextId_;
};

}  // namespace platform::detail

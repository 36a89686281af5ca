#pragma once
// Waits on the kernel for every source of the process: an epoll set with a timerfd per clock,
// one signalfd, one inotify descriptor and the sources' own descriptors (read/write readiness,
// pidfds). One thread at a time leads: it waits, hands events to their watchers (or fires
// timers, which queue their work) and, at the end of a batch, may run one handler itself when
// its queue is idle (runAfterEvents), which spares the hand-off to a worker between a packet and
// its handler. A spare thread watches such runs: when one takes longer than a moment (it
// blocks, or works long), the spare takes the lead, so no handler holds up the other sources.
// Thread-safe.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <signal.h>

#include "common/core/Callback.h"
#include "common/core/Fd.h"
#include "common/core/Result.h"
#include "platform/dispatch/DispatchTime.h"
#include "platform/dispatch/TimerStore.h"

namespace platform::detail {

class QueueImpl;

class Reactor {
public:
    // Receives events on the leading reactor thread; must not block.
    class Watcher {
    public:
        // epoll events for descriptors, 1 per signal delivery, the inotify mask for files.
        virtual void onReactorEvent(std::uint64_t value) = 0;

    protected:
        ~Watcher() = default;
    };

    static Reactor& shared();

    // On the leading thread, while it hands out events: takes `block` to run on that thread
    // after the batch, inside `queue` if the queue and its targets are idle then, else queued on
    // it. False elsewhere, or when the batch already has such a block; the caller queues it.
    bool runAfterEvents(const std::shared_ptr<QueueImpl>& queue, common::OnceCallback<void()>& block);

    std::uint64_t addTimer(Clock clock, std::int64_t deadline, std::int64_t leeway, TimerStore::Fire fire);
    void removeTimer(Clock clock, std::uint64_t id);
    // Re-arms the clock's timerfd after its clock moved (sleep, wall-clock offset, virtual mode).
    void rearm(Clock clock);
    // Runs `fire` on the leading thread a moment (kMoment) from now by the host's monotonic
    // clock, which neither virtual time nor the device's sleep stops; sooner when it joins fires
    // asked for earlier, which share one wake-up.
    static constexpr std::chrono::milliseconds kMoment{1};
    void afterMoment(common::OnceCallback<void()> fire);

    // Virtual time: the tick of the earliest deadline, and the timers due now.
    std::optional<std::int64_t> nextVirtualTick();
    std::vector<TimerStore::Fire> takeDueTimers();
    void clearTimers();

    // Readiness of a descriptor. A one-shot interest (EPOLLONESHOT) tells one event, then
    // rearmDescriptor() asks for the next; a persistent one tells every wait while the
    // descriptor stays ready, so a watcher whose handler runs before the next wait (on the
    // leading thread) needs no re-arming, and learns from that wait whether more is ready.
    enum class Interest { OneShot, Persistent };
    common::Result<std::uint64_t> addDescriptor(common::BorrowedFd fd, std::uint32_t events,
                                                std::weak_ptr<Watcher> watcher, Interest interest = Interest::OneShot);
    void rearmDescriptor(common::BorrowedFd fd, std::uint64_t id, std::uint32_t events,
                         Interest interest = Interest::OneShot);
    // Turns the interest off until the next rearm (a hang-up or error may still be told, once).
    void disarmDescriptor(common::BorrowedFd fd, std::uint64_t id);
    void removeDescriptor(common::BorrowedFd fd, std::uint64_t id);

    // Blocks `signo` in the calling thread (dispatch threads block everything already).
    std::uint64_t addSignal(int signo, std::weak_ptr<Watcher> watcher);
    void removeSignal(int signo, std::uint64_t id);

    common::Result<std::uint64_t> addFileWatch(const std::string& hostPath, std::uint32_t inotifyMask,
                                               std::weak_ptr<Watcher> watcher);
    void removeFileWatch(std::uint64_t id);

private:
    Reactor();
    // A reactor thread: it leads until the spare takes the lead from it, then becomes the spare
    // or, when there is one, ends.
    void serve(bool leading);
    void lead();
    void runDeferred();
    // The watch over a handler the leader runs: false from endWatch() when the spare took the
    // lead meanwhile.
    std::uint64_t startWatch();
    bool endWatch(std::uint64_t run);
    void armWatchdogLocked(std::chrono::steady_clock::time_point at);
    // The spare's wait: returns once it has taken the lead.
    void watchLeader();
    void armLocked(Clock clock);
    void onTimer(Clock clock);
    void onSignals();
    void onFileEvents();
    void onMoment();
    void onDescriptor(std::uint64_t tag, std::uint32_t events);
    void freeRemovedDescriptors();

    using Watchers = std::map<std::uint64_t, std::weak_ptr<Watcher>>;

    // Changes of the spare and the watchdog; a run starts and ends without it while both are
    // there (the watchdog armed), which it then only reads.
    std::mutex leadMutex_;
    common::UniqueFd watchdog_;  // a timerfd, armed while the leader runs a handler (and a moment after)
    std::atomic<bool> watchdogArmed_{false};
    std::atomic<bool> spareExists_{false};
    std::uint64_t nextRun_ = 0;  // the leader's
    // The leader's handler run now watched; 0: none. Set by the leader; cleared by whichever of
    // the run's end and the spare's take-over swaps it first.
    std::atomic<std::uint64_t> watchedRun_{0};
    // When the run watched began (or a later one), in steady-clock ticks; stored before it.
    std::atomic<std::chrono::steady_clock::rep> watchedSince_{0};

    std::mutex mutex_;
    common::UniqueFd epoll_;
    common::UniqueFd timerFds_[3];
    TimerStore timers_[3];
    common::UniqueFd signalFd_;
    sigset_t signalMask_;
    std::map<int, Watchers> signalWatchers_;
    common::UniqueFd inotify_;
    common::UniqueFd momentTimer_;  // a host timerfd, armed while momentFires_ has any
    std::vector<common::OnceCallback<void()>> momentFires_;
    std::map<int, Watchers> fileWatchers_;   // by watch descriptor
    std::map<std::uint64_t, int> fileWatchIds_;  // id -> watch descriptor
    // A watched descriptor. Its epoll tag (and id) is a serial number above the index of its
    // slot: an event finds the watch in the slot without the lock, and a tag that is not the
    // slot's (removed since, or a descriptor closed before its removal, which the set may still
    // tell) finds none. Slots change under the lock; a removed watch lives on until the
    // leader's next wait, when no batch of events can still name it.
    struct DescriptorWatch {
        std::uint64_t tag;
        std::weak_ptr<Watcher> watcher;
    };
    using Slot = std::atomic<DescriptorWatch*>;
    static constexpr std::uint32_t kSlotsPerChunk = 256, kChunks = 4096;
    Slot* slot(std::uint32_t index) const;
    std::unique_ptr<std::atomic<Slot*>[]> chunks_;  // allocated as the slots in use grow, kept
    std::uint32_t slotsInUse_ = 0;
    std::vector<std::uint32_t> freeSlots_;
    std::vector<std::unique_ptr<DescriptorWatch>> removedDescriptors_;
    std::atomic<bool> anyRemoved_{false};
    std::uint64_t nextId_;
};

}  // namespace platform::detail

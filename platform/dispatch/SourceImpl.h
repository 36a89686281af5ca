#pragma once
// The state behind Source: events merge into `pending_` and at most one handler run is queued
// at a time; scheduling a run takes the merged value for data(), and the handler. Reactor-backed
// kinds register when activated and unregister on cancel; the cancel handler runs on the queue
// once no handler run is queued or running.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/core/Fd.h"
#include "platform/dispatch/Reactor.h"
#include "platform/dispatch/Source.h"

namespace platform::detail {

class SourceImpl final : public Reactor::Watcher, public std::enable_shared_from_this<SourceImpl> {
public:
    enum class Kind { Read, Write, Signal, ProcessExit, DataAdd, DataOr, File, MemoryPressure, Timer };

    // What a kind watches; set by the factories.
    struct Config {
        common::UniqueFd fd{};     // Read/Write: our duplicate; ProcessExit: the pidfd
        bool processGone = false;  // ProcessExit: no such process when created
        int signo = 0;
        std::string path{};
        std::uint64_t mask = 0;  // File: FileEvent bits; MemoryPressure: levels
        Clock clock = Clock::Uptime;
    };

    SourceImpl(Kind kind, Queue queue, Config config);
    ~SourceImpl();

    void setEventHandler(Source::Handler handler);
    void setCancelHandler(common::OnceCallback<void()> handler);
    void activate();
    void suspend();
    void resume();
    void lend();
    void giveBack();
    void reclaim();
    void cancel();
    bool isCancelled() const;
    std::uint64_t data() const;
    bool keepsWatching() const { return runWatched_.load(std::memory_order_relaxed); }
    void mergeData(std::uint64_t value);
    void setTimer(Deadline start, Duration interval, Duration leeway);
    std::uint64_t memoryPressureMask() const { return config_.mask; }

    void onReactorEvent(std::uint64_t value) override;

private:
    void deliver(std::uint64_t value);
    bool scheduleLocked();
    bool scheduledLocked() const { return run_.load(std::memory_order_acquire) & kScheduled; }
    // Before a change that a scheduled run would have to see: marks the run changed, so that it
    // takes the lock at its start or end. True when a run is scheduled.
    bool noteChangeLocked();
    // The value a run sees: what it was scheduled with, and what came since.
    std::uint64_t mergedLocked(std::uint64_t scheduled, std::uint64_t since) const;
    void post();
    void runHandler();
    void runCancelHandler();
    void registerWithReactor();
    void unregisterLocked();
    void armTimerLocked();
    void timerFired(std::uint64_t generation);
    std::uint64_t fileEventBits(std::uint64_t inotifyMask);
    std::uint32_t descriptorEvents() const;
    bool descriptorReadyLocked() const;
    bool watchesDescriptor() const { return kind_ == Kind::Read || kind_ == Kind::Write; }
    // Read sources keep a persistent interest while their handler runs on the reactor's thread,
    // so a packet and its handler cost no re-arming; write sources watch one event at a time.
    Reactor::Interest interest() const {
        return kind_ == Kind::Read ? Reactor::Interest::Persistent : Reactor::Interest::OneShot;
    }
    // Turns the reactor's interest on when the source can take an event and nothing is pending.
    void armLocked();
    void disarmLocked();

    const Kind kind_;
    const Queue queue_;
    Config config_;

    mutable std::mutex mutex_;
    std::shared_ptr<const Source::Handler> handler_;
    common::OnceCallback<void()> cancelHandler_;
    std::uint64_t pending_ = 0;
    std::atomic<std::uint64_t> current_{0};
    std::atomic<bool> runWatched_{false};  // the reactor watched when this run started
    bool inactive_ = true;
    int suspendCount_ = 0;
    // A loan given back whose moment has not come: it still holds one suspension, which the
    // next lend() takes over or the moment's fire ends. Set by giveBack(), cleared by whoever
    // takes it.
    std::atomic<bool> returning_{false};
    std::atomic<bool> returnFireQueued_{false};  // a fire with the reactor will look at returning_
    // The handler run: scheduled (queued or running), and changed since it was scheduled. An
    // unchanged run starts with what its scheduling took and, when it need not re-arm the
    // reactor, ends with one compare-and-swap: neither takes the lock. Set and marked under the
    // lock; cleared by the run.
    static constexpr unsigned kScheduled = 1, kChanged = 2;
    std::atomic<unsigned> run_{0};
    // Taken by the scheduling, under the lock; read by the run it scheduled.
    std::uint64_t runValue_ = 0;
    std::shared_ptr<const Source::Handler> runHandler_;
    // Set by the scheduling, under the lock, when the persistent interest is on; cleared by
    // whoever posts the run when it does not run after the reactor's batch.
    bool runDirect_ = false;
    // Read: the reactor told of readiness while a run was already scheduled or running, so
    // that run may have taken the bytes; the next run first checks that the descriptor is ready.
    bool recheck_ = false;
    bool cancelled_ = false;
    bool cancelHandled_ = false;
    std::uint64_t reactorId_ = 0;  // descriptor, signal or file-watch registration
    bool registered_ = false;
    // Read/Write: the reactor watches the descriptor now. Off while a handler run waits for a
    // worker (and after each event of a one-shot interest) until the handler ran, and while
    // suspended, so a suspended or busy source costs the reactor no wake-up.
    bool armed_ = false;
    long long lastSize_ = -1;      // File: size seen last, to tell extends

    // Timer
    bool timerSet_ = false;
    std::int64_t deadline_ = 0;
    std::int64_t interval_ = 0;
    std::int64_t leeway_ = 0;
    std::uint64_t timerId_ = 0;
    std::uint64_t timerGeneration_ = 0;
};

// Hands `level` to every live memory-pressure source whose mask includes it.
void raiseMemoryPressure(std::uint64_t level);

}  // namespace platform::detail

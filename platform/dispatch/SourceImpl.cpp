#include "platform/dispatch/SourceImpl.h"

#include <sys/epoll.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "platform/dispatch/Clocks.h"
#include "platform/dispatch/ThreadSupport.h"

namespace platform::detail {

namespace {
enum class Merge { Replace, Add, Or };

Merge mergeOf(SourceImpl::Kind kind) {
    using Kind = SourceImpl::Kind;
    switch (kind) {
    case Kind::Read:
    case Kind::Write: return Merge::Replace;
    case Kind::Signal:
    case Kind::DataAdd:
    case Kind::Timer: return Merge::Add;
    default: return Merge::Or;
    }
}

std::uint32_t inotifyMaskFor(std::uint64_t events) {
    std::uint32_t mask = 0;
    // A directory's entries added, removed or renamed are writes of the directory.
    if (events & (kFileWrite | kFileExtend)) mask |= IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
    if (events & kFileDelete) mask |= IN_DELETE_SELF;
    if (events & kFileRename) mask |= IN_MOVE_SELF;
    if (events & kFileAttrib) mask |= IN_ATTRIB;
    return mask;
}

long long fileSize(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

struct MemoryPressureSources {
    std::mutex mutex;
    std::vector<std::weak_ptr<SourceImpl>> sources;
};

MemoryPressureSources& memoryPressureSources() {
    static auto* sources = new MemoryPressureSources;
    return *sources;
}
}  // namespace

SourceImpl::SourceImpl(Kind kind, Queue queue, Config config)
    : kind_(kind), queue_(std::move(queue)), config_(std::move(config)) {}

SourceImpl::~SourceImpl() = default;

void SourceImpl::setEventHandler(Source::Handler handler) {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    handler_ = std::make_shared<const Source::Handler>(std::move(handler));
    noteChangeLocked();  // a run not started yet takes the new one
}

void SourceImpl::setCancelHandler(common::OnceCallback<void()> handler) {
    std::lock_guard lock(mutex_);
    if (!cancelHandled_) cancelHandler_ = std::move(handler);
}

bool SourceImpl::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

// Lifecycle

void SourceImpl::activate() {
    {
        std::lock_guard lock(mutex_);
        if (!inactive_ || cancelled_) return;
        inactive_ = false;
    }
    registerWithReactor();
    bool run;
    {
        std::lock_guard lock(mutex_);
        run = scheduleLocked();
    }
    if (run) post();
}

void SourceImpl::suspend() {
    std::lock_guard lock(mutex_);
    ++suspendCount_;
    noteChangeLocked();
    disarmLocked();
}

void SourceImpl::resume() {
    bool run;
    {
        std::unique_lock lock(mutex_);
        if (suspendCount_ == 0) {
            if (!inactive_) crash("source resumed more often than suspended");
            lock.unlock();
            activate();
            return;
        }
        --suspendCount_;
        noteChangeLocked();
        run = scheduleLocked();
        if (!run) armLocked();
    }
    if (run) post();
}

void SourceImpl::lend() {
    if (kind_ != Kind::Read) crash("lend() on a source that is not a read source");
    // A give-back still waiting holds a suspension and keeps the interest off: this loan takes
    // both over.
    if (returning_.exchange(false)) return;
    suspend();
}

void SourceImpl::giveBack() {
    bool expected = false;
    if (!returning_.compare_exchange_strong(expected, true)) {
        resume();  // another loan's give-back waits already and will end its own suspension
        return;
    }
    // Sequentially consistent against the fire's clearing then reading: either this finds a
    // fire queued that has yet to read returning_, or it queues one.
    if (returnFireQueued_.exchange(true)) return;
    Reactor::shared().afterMoment([self = weak_from_this()] {
        if (auto source = self.lock()) {
            source->returnFireQueued_.store(false);
            source->reclaim();
        }
    });
}

void SourceImpl::reclaim() {
    if (returning_.exchange(false)) resume();
}

void SourceImpl::armLocked() {
    if (!watchesDescriptor() || !registered_ || armed_ || scheduledLocked() || cancelled_ || suspendCount_ > 0) return;
    Reactor::shared().rearmDescriptor(config_.fd.borrow(), reactorId_, descriptorEvents(), interest());
    armed_ = true;
}

void SourceImpl::disarmLocked() {
    if (!armed_ || !registered_) return;
    Reactor::shared().disarmDescriptor(config_.fd.borrow(), reactorId_);
    armed_ = false;
}

std::uint64_t SourceImpl::data() const {
    if (kind_ != Kind::Read) return current_.load(std::memory_order_acquire);
    // Counted when asked: most handlers never ask, and the event need not pay for it.
    std::lock_guard lock(mutex_);
    int readable = 0;
    if (config_.fd.valid()) ioctl(config_.fd.get(), FIONREAD, &readable);
    return static_cast<std::uint64_t>(std::max(readable, 1));
}

void SourceImpl::cancel() {
    bool runCancel = false;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
        cancelled_ = true;
        // Before the cancel handler can close the descriptor: a run ending now waits for this
        // lock to run it, and a descriptor closed first would stay in the reactor's set.
        if (!inactive_) unregisterLocked();
        // A run scheduled now ends under the lock, and runs it.
        if (!noteChangeLocked() && !cancelHandled_) runCancel = cancelHandled_ = true;
    }
    if (runCancel) queue_.async([self = shared_from_this()] { self->runCancelHandler(); });
}

void SourceImpl::registerWithReactor() {
    Reactor& reactor = Reactor::shared();
    auto self = weak_from_this();
    switch (kind_) {
    case Kind::Read:
    case Kind::Write: {
        // Under the lock: the first event may come at once, and its run must find the source
        // registered and disarmed, or it would never watch the descriptor again.
        std::lock_guard lock(mutex_);
        auto id = reactor.addDescriptor(config_.fd.borrow(), descriptorEvents(), self, interest());
        if (!id) crash("cannot watch descriptor for \"" + queue_.label() + "\": " + id.error().description());
        reactorId_ = *id;
        registered_ = true;
        armed_ = true;
        break;
    }
    case Kind::ProcessExit:
        if (config_.processGone) {
            deliver(1);
        } else if (auto id = reactor.addDescriptor(config_.fd.borrow(), EPOLLIN, self)) {
            std::lock_guard lock(mutex_);
            reactorId_ = *id;
            registered_ = true;
        } else {
            deliver(1);
        }
        break;
    case Kind::Signal: {
        const auto id = reactor.addSignal(config_.signo, self);
        std::lock_guard lock(mutex_);
        reactorId_ = id;
        registered_ = true;
        break;
    }
    case Kind::File:
        lastSize_ = fileSize(config_.path);
        if (auto id = reactor.addFileWatch(config_.path, inotifyMaskFor(config_.mask), self)) {
            std::lock_guard lock(mutex_);
            reactorId_ = *id;
            registered_ = true;
        } else if (config_.mask & kFileDelete) {
            deliver(kFileDelete);  // gone between creation and activation
        }
        break;
    case Kind::MemoryPressure: {
        auto& all = memoryPressureSources();
        std::lock_guard lock(all.mutex);
        std::erase_if(all.sources, [](const auto& weak) { return weak.expired(); });
        all.sources.push_back(self);
        break;
    }
    case Kind::Timer: {
        std::lock_guard lock(mutex_);
        armTimerLocked();
        break;
    }
    case Kind::DataAdd:
    case Kind::DataOr: break;
    }
}

void SourceImpl::unregisterLocked() {
    Reactor& reactor = Reactor::shared();
    if (kind_ == Kind::Timer && timerId_) {
        reactor.removeTimer(config_.clock, timerId_);
        timerId_ = 0;
    }
    if (!registered_) return;
    registered_ = false;
    switch (kind_) {
    case Kind::Read:
    case Kind::Write:
    case Kind::ProcessExit: reactor.removeDescriptor(config_.fd.borrow(), reactorId_); break;
    case Kind::Signal: reactor.removeSignal(config_.signo, reactorId_); break;
    case Kind::File: reactor.removeFileWatch(reactorId_); break;
    default: break;
    }
}

std::uint32_t SourceImpl::descriptorEvents() const {
    return kind_ == Kind::Read ? EPOLLIN | EPOLLRDHUP : EPOLLOUT;
}

bool SourceImpl::descriptorReadyLocked() const {
    pollfd watched{.fd = config_.fd.get(), .events = POLLIN | POLLRDHUP, .revents = 0};
    // An error or hang-up is news for the handler too: its read tells which.
    return ::poll(&watched, 1, 0) != 0;
}

// Events

void SourceImpl::onReactorEvent(std::uint64_t value) {
    switch (kind_) {
    case Kind::Read:
    case Kind::Write: {
        bool run;
        {
            std::lock_guard lock(mutex_);
            if (interest() == Reactor::Interest::OneShot) armed_ = false;  // the reactor watches no more until re-armed
            if (cancelled_) return;
            const bool busy = noteChangeLocked();
            if (kind_ == Kind::Read && busy) recheck_ = true;
            pending_ = 1;
            run = !busy && scheduleLocked();
            // A run is pending already, or the source is suspended: a persistent interest would
            // tell the same readiness on every wait until then.
            if (!run) disarmLocked();
        }
        if (run) post();
        break;
    }
    case Kind::File:
        if (auto bits = fileEventBits(value)) deliver(bits);
        break;
    case Kind::MemoryPressure: deliver(value); break;
    default: deliver(1); break;
    }
}

std::uint64_t SourceImpl::fileEventBits(std::uint64_t inotifyMask) {
    std::uint64_t bits = 0;
    if (inotifyMask & IN_MODIFY) {
        bits |= kFileWrite;
        const long long size = fileSize(config_.path);
        if (size > lastSize_) bits |= kFileExtend;
        if (size >= 0) lastSize_ = size;
    }
    if (inotifyMask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) bits |= kFileWrite;
    if (inotifyMask & IN_DELETE_SELF) bits |= kFileDelete;
    if (inotifyMask & IN_MOVE_SELF) bits |= kFileRename;
    if (inotifyMask & IN_ATTRIB) bits |= kFileAttrib;
    return bits & config_.mask;
}

void SourceImpl::mergeData(std::uint64_t value) {
    if (kind_ != Kind::DataAdd && kind_ != Kind::DataOr) crash("mergeData() on a source that is not a data source");
    deliver(value);
}

void SourceImpl::deliver(std::uint64_t value) {
    bool run;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
        pending_ = mergedLocked(pending_, value);
        run = !noteChangeLocked() && scheduleLocked();
    }
    if (run) post();
}

bool SourceImpl::scheduleLocked() {
    if (scheduledLocked() || pending_ == 0 || inactive_ || suspendCount_ > 0 || cancelled_) return false;
    runValue_ = std::exchange(pending_, 0);
    runHandler_ = handler_;
    // Only a run whose descriptor the reactor still watches may run on the reactor's thread:
    // such a run reads one packet and leaves the rest to the interest. A source resumed from a
    // suspension (or a loan) on that thread finds the interest off, and its run must re-arm it.
    runDirect_ = kind_ == Kind::Read && armed_;
    // A run that must first check the descriptor starts under the lock.
    run_.store(recheck_ ? kScheduled | kChanged : kScheduled, std::memory_order_release);
    return true;
}

bool SourceImpl::noteChangeLocked() {
    unsigned state = run_.load(std::memory_order_acquire);
    // Only the run clears the mark, and it takes the lock first.
    while (state == kScheduled)
        if (run_.compare_exchange_weak(state, kScheduled | kChanged, std::memory_order_acq_rel,
                                       std::memory_order_acquire))
            return true;
    return state & kScheduled;
}

std::uint64_t SourceImpl::mergedLocked(std::uint64_t scheduled, std::uint64_t since) const {
    switch (mergeOf(kind_)) {
    case Merge::Replace: return since ? since : scheduled;
    case Merge::Add: return scheduled + since;
    case Merge::Or: return scheduled | since;
    }
    return since;
}

void SourceImpl::post() {
    common::OnceCallback<void()> run = [self = shared_from_this()] { self->runHandler(); };
    // A read handler may run on the reactor's thread straight after the event (when its queue
    // is idle), which spares the hand-off to a worker between a packet and its handler.
    // The persistent interest then stays on: the reactor's next wait tells whether more is ready.
    if (runDirect_ && Reactor::shared().runAfterEvents(queue_.impl(), run)) return;
    runDirect_ = false;
    if (interest() == Reactor::Interest::Persistent) {
        std::lock_guard lock(mutex_);
        disarmLocked();  // a worker runs the handler; until then the readiness is no news
    }
    queue_.async(std::move(run));
}

void SourceImpl::runHandler() {
    // Dropped only outside the lock: the last reference to a handler may end its source.
    std::shared_ptr<const Source::Handler> scheduledHandler = std::move(runHandler_);
    std::shared_ptr<const Source::Handler> handler;
    // Unchanged since its scheduling: nothing to re-arm at the end either, unless a worker runs
    // it (the interest went off meanwhile) or its interest was one event.
    bool quickEnd = !watchesDescriptor() || runDirect_;
    if (run_.load(std::memory_order_acquire) == kScheduled) {
        handler = std::move(scheduledHandler);
        current_.store(runValue_, std::memory_order_release);
        runWatched_.store(runDirect_, std::memory_order_relaxed);
    } else {
        std::lock_guard lock(mutex_);
        run_.store(kScheduled, std::memory_order_relaxed);  // every change so far is seen here
        const std::uint64_t value = mergedLocked(runValue_, std::exchange(pending_, 0));
        if (!cancelled_ && (inactive_ || suspendCount_ > 0)) {
            pending_ = value;  // resume() schedules again
            run_.store(0, std::memory_order_release);
            return;
        }
        // A handler that reads with a blocking call would wait on an empty descriptor for an
        // event whose bytes the run before it already took.
        if (!cancelled_ && std::exchange(recheck_, false) && !descriptorReadyLocked()) {
            run_.store(0, std::memory_order_release);
            armLocked();
            return;
        }
        if (!cancelled_) {
            current_.store(value, std::memory_order_release);
            runWatched_.store(armed_ && interest() == Reactor::Interest::Persistent, std::memory_order_relaxed);
            handler = handler_;
        }
        quickEnd = !cancelled_ && (!watchesDescriptor() || armed_);
    }
    if (handler && *handler) (*handler)();
    if (quickEnd) {
        unsigned state = kScheduled;
        if (run_.compare_exchange_strong(state, 0, std::memory_order_acq_rel, std::memory_order_relaxed)) return;
    }
    bool again = false;
    bool runCancel = false;
    {
        std::lock_guard lock(mutex_);
        run_.store(0, std::memory_order_release);
        if (cancelled_) {
            runCancel = !cancelHandled_;
            cancelHandled_ = true;
        } else {
            again = scheduleLocked();
            if (!again) armLocked();
        }
    }
    if (runCancel)
        runCancelHandler();
    else if (again)
        post();
}

void SourceImpl::runCancelHandler() {
    common::OnceCallback<void()> cancelHandler;
    std::shared_ptr<const Source::Handler> handler;
    {
        std::lock_guard lock(mutex_);
        cancelHandler = std::move(cancelHandler_);
        handler = std::move(handler_);
        config_.fd.reset();
    }
    handler.reset();  // breaks cycles through handlers that capture their source
    if (cancelHandler) std::move(cancelHandler)();
}

// Timers

void SourceImpl::setTimer(Deadline start, Duration interval, Duration leeway) {
    if (kind_ != Kind::Timer) crash("setTimer() on a source that is not a timer");
    std::lock_guard lock(mutex_);
    if (start.isDistantFuture() || start.clock == config_.clock) {
        deadline_ = start.nanos;
    } else {
        const std::int64_t delta = start.nanos - clockNow(start.clock);
        deadline_ = clockNow(config_.clock) + delta;
    }
    interval_ = std::max<std::int64_t>(interval.count(), 0);
    leeway_ = std::max<std::int64_t>(leeway.count(), 0);
    timerSet_ = true;
    ++timerGeneration_;
    if (!inactive_ && !cancelled_) armTimerLocked();
}

void SourceImpl::armTimerLocked() {
    Reactor& reactor = Reactor::shared();
    if (timerId_) reactor.removeTimer(config_.clock, timerId_);
    timerId_ = 0;
    if (!timerSet_ || deadline_ == Deadline::distantFuture().nanos) return;
    timerId_ = reactor.addTimer(config_.clock, deadline_, leeway_,
                                [self = weak_from_this(), generation = timerGeneration_] {
                                    if (auto source = self.lock()) source->timerFired(generation);
                                });
}

void SourceImpl::timerFired(std::uint64_t generation) {
    std::uint64_t firings = 1;
    {
        std::lock_guard lock(mutex_);
        if (generation != timerGeneration_ || cancelled_) return;
        timerId_ = 0;
        if (interval_ > 0) {
            const std::int64_t now = clockNow(config_.clock);
            const std::int64_t missed = now > deadline_ ? (now - deadline_) / interval_ : 0;
            firings += static_cast<std::uint64_t>(missed);
            deadline_ += (missed + 1) * interval_;
            armTimerLocked();
        }
    }
    deliver(firings);
}

void raiseMemoryPressure(std::uint64_t level) {
    std::vector<std::shared_ptr<SourceImpl>> targets;
    {
        auto& all = memoryPressureSources();
        std::lock_guard lock(all.mutex);
        for (const auto& weak : all.sources)
            if (auto source = weak.lock(); source && (source->memoryPressureMask() & level)) targets.push_back(source);
    }
    for (auto& source : targets) source->onReactorEvent(level);
}

}  // namespace platform::detail

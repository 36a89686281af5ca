#include "platform/dispatch/Reactor.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/dispatch/Clocks.h"
#include "platform/dispatch/QueueImpl.h"
#include "platform/dispatch/ThreadSupport.h"
#include "platform/dispatch/WorkerPool.h"

namespace platform::detail {

namespace {
// epoll tags below kFirstId name the reactor's own descriptors.
constexpr std::uint64_t kSignalTag = 3;
constexpr std::uint64_t kInotifyTag = 4;
constexpr std::uint64_t kMomentTag = 5;
constexpr std::uint64_t kFirstId = 16;
constexpr Clock kClocks[] = {Clock::Wall, Clock::Uptime, Clock::Continuous};

// The thread leading the reactor, and the block it runs after its batch of events.
thread_local bool tLeading = false;
struct Deferred {
    std::shared_ptr<QueueImpl> queue;
    common::OnceCallback<void()> block;
};
thread_local Deferred tDeferred;
// How long the leader may run a handler before the spare takes the lead.
constexpr std::chrono::milliseconds kSlowHandler{1};

std::size_t index(Clock clock) { return static_cast<std::size_t>(clock); }

// Straight to the kernel, as the message sockets' calls: the C library's wrapper would mark a
// cancellation point, which costs two atomic updates per wait, and no dispatch thread is ever
// cancelled. ThreadSanitizer learns from the wrapper that a wait follows the changes of the
// set, so its builds keep it.
int waitForEvents(int epoll, epoll_event* events, int most) {
#if defined(__SANITIZE_THREAD__)
    return epoll_wait(epoll, events, most, -1);
#else
    return static_cast<int>(::syscall(SYS_epoll_pwait, epoll, events, most, -1, nullptr, 0));
#endif
}

common::UniqueFd checkedFd(int fd, const char* what) {
    if (fd < 0) crash(std::string("cannot create the reactor's ") + what + ": " + std::strerror(errno));
    return common::UniqueFd(fd);
}

void watch(int epoll, int fd, std::uint64_t tag, std::uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = tag;
    if (epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) != 0) crash(std::string("epoll_ctl: ") + std::strerror(errno));
}

template <class Map>
std::vector<std::shared_ptr<Reactor::Watcher>> live(const Map& watchers) {
    std::vector<std::shared_ptr<Reactor::Watcher>> out;
    for (const auto& [id, weak] : watchers)
        if (auto watcher = weak.lock()) out.push_back(std::move(watcher));
    return out;
}
}  // namespace

Reactor& Reactor::shared() {
    static Reactor* reactor = new Reactor;  // its thread runs until exit
    return *reactor;
}

Reactor::Reactor() : chunks_(new std::atomic<Slot*>[kChunks]{}), nextId_(kFirstId) {
    epoll_ = checkedFd(epoll_create1(EPOLL_CLOEXEC), "epoll set");
    for (Clock clock : kClocks) {
        timerFds_[index(clock)] =
            checkedFd(timerfd_create(Clocks::hostClock(clock), TFD_CLOEXEC | TFD_NONBLOCK), "timerfd");
        watch(epoll_.get(), timerFds_[index(clock)].get(), index(clock), EPOLLIN);
    }
    sigemptyset(&signalMask_);
    signalFd_ = checkedFd(signalfd(-1, &signalMask_, SFD_CLOEXEC | SFD_NONBLOCK), "signalfd");
    watch(epoll_.get(), signalFd_.get(), kSignalTag, EPOLLIN);
    inotify_ = checkedFd(inotify_init1(IN_CLOEXEC | IN_NONBLOCK), "inotify descriptor");
    watch(epoll_.get(), inotify_.get(), kInotifyTag, EPOLLIN);
    momentTimer_ = checkedFd(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK), "moment timer");
    watch(epoll_.get(), momentTimer_.get(), kMomentTag, EPOLLIN);
    watchdog_ = checkedFd(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC), "watchdog");
    if (!startThread("dispatch-reactor", [this] { serve(true); })) crash("cannot start the reactor's thread");
}

void Reactor::serve(bool leading) {
    // The default 50 us of slack would be added to every timer on top of its own leeway.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    for (;;) {
        if (leading) lead();
        {
            std::lock_guard lock(leadMutex_);
            if (spareExists_.load(std::memory_order_relaxed)) return;
            spareExists_.store(true, std::memory_order_relaxed);
        }
        watchLeader();
        leading = true;
    }
}

void Reactor::lead() {
    tLeading = true;
    epoll_event events[64];
    while (tLeading) {
        if (anyRemoved_.load(std::memory_order_relaxed)) freeRemovedDescriptors();
        const int count = waitForEvents(epoll_.get(), events, 64);
        if (count < 0) {
            if (errno == EINTR) continue;
            crash(std::string("epoll_wait: ") + std::strerror(errno));
        }
        for (int i = 0; i < count; ++i) {
            const std::uint64_t tag = events[i].data.u64;
            if (tag < std::size(kClocks))
                onTimer(kClocks[tag]);
            else if (tag == kSignalTag)
                onSignals();
            else if (tag == kInotifyTag)
                onFileEvents();
            else if (tag == kMomentTag)
                onMoment();
            else
                onDescriptor(tag, events[i].events);
        }
        runDeferred();
    }
}

void Reactor::armWatchdogLocked(std::chrono::steady_clock::time_point at) {
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
    const itimerspec arm{{0, 0}, {static_cast<time_t>(nanos / 1'000'000'000), static_cast<long>(nanos % 1'000'000'000)}};
    timerfd_settime(watchdog_.get(), TFD_TIMER_ABSTIME, &arm, nullptr);
    watchdogArmed_.store(true, std::memory_order_seq_cst);
}

std::uint64_t Reactor::startWatch() {
    const std::uint64_t run = ++nextRun_;
    const auto since = std::chrono::steady_clock::now();
    watchedSince_.store(since.time_since_epoch().count(), std::memory_order_relaxed);
    // Against the spare's disarming in watchLeader(): either this run finds the watchdog
    // disarmed and arms it, or the spare finds this run after its watchdog fired.
    watchedRun_.store(run, std::memory_order_seq_cst);
    // An armed watchdog stays armed across runs: the spare re-arms it for a run still going
    // when it fires, so back-to-back short runs cost no system call and no lock.
    if (spareExists_.load(std::memory_order_acquire) && watchdogArmed_.load(std::memory_order_seq_cst)) return run;
    std::lock_guard lock(leadMutex_);
    if (!spareExists_.load(std::memory_order_relaxed)) {
        // Without a spare the leader keeps the lead through a slow handler.
        spareExists_.store(startThread("dispatch-reactor",
                                       [this] {
                                           watchLeader();
                                           serve(true);
                                       }),
                           std::memory_order_relaxed);
    }
    if (!watchdogArmed_.load(std::memory_order_relaxed)) armWatchdogLocked(since + kSlowHandler);
    return run;
}

bool Reactor::endWatch(std::uint64_t run) {
    // Taken over: the spare cleared the watch, or leads and watches a run of its own.
    return watchedRun_.compare_exchange_strong(run, 0, std::memory_order_acq_rel);
}

void Reactor::watchLeader() {
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    for (;;) {
        std::uint64_t expirations;
        if (::read(watchdog_.get(), &expirations, sizeof expirations) < 0 && errno != EINTR)
            crash(std::string("reading the reactor's watchdog: ") + std::strerror(errno));
        std::lock_guard lock(leadMutex_);
        watchdogArmed_.store(false, std::memory_order_seq_cst);
        std::uint64_t run = watchedRun_.load(std::memory_order_seq_cst);
        if (run == 0) continue;  // the run it was armed for ended; the next run arms it
        // Only a run that is still slow counts; a younger one is watched to its own limit. The
        // time read may be a younger run's, which only waits longer.
        const auto due = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(
                             watchedSince_.load(std::memory_order_relaxed))) +
                         kSlowHandler;
        if (std::chrono::steady_clock::now() < due) {
            armWatchdogLocked(due);
            continue;
        }
        // The run may end meanwhile; then the leader keeps the lead.
        if (!watchedRun_.compare_exchange_strong(run, 0, std::memory_order_acq_rel)) continue;
        spareExists_.store(false, std::memory_order_release);
        return;
    }
}

bool Reactor::runAfterEvents(const std::shared_ptr<QueueImpl>& queue, common::OnceCallback<void()>& block) {
    if (!tLeading || tDeferred.queue) return false;
    // Counted from here, as a queued handler would be: idle waits must not see a gap between
    // the event and its handler.
    WorkerPool::shared().startedOffPool();
    tDeferred.queue = queue;
    tDeferred.block = std::move(block);
    return true;
}

void Reactor::runDeferred() {
    if (!tDeferred.queue) return;
    std::shared_ptr<QueueImpl> queue = std::move(tDeferred.queue);
    common::OnceCallback<void()> block = std::move(tDeferred.block);
    tDeferred.queue = nullptr;
    WorkerPool& pool = WorkerPool::shared();
    if (!queue->tryEnterOnCaller(false)) {
        queue->async(std::move(block), false);
        pool.finishTask();
        return;
    }
    // From here this thread is the queue's, like a worker running a drain, under the watch.
    const std::uint64_t run = startWatch();
    tLeading = false;
    {
        QueueFrame frame(queue.get());
        std::move(block)();
    }
    queue->leaveOnCaller(false);
    tLeading = endWatch(run);
    pool.finishTask();
}

// Timers

std::uint64_t Reactor::addTimer(Clock clock, std::int64_t deadline, std::int64_t leeway, TimerStore::Fire fire) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = nextId_++;
    timers_[index(clock)].add(id, deadline, leeway, std::move(fire));
    armLocked(clock);
    return id;
}

void Reactor::removeTimer(Clock clock, std::uint64_t id) {
    std::lock_guard lock(mutex_);
    if (timers_[index(clock)].remove(id)) armLocked(clock);
}

void Reactor::rearm(Clock clock) {
    std::lock_guard lock(mutex_);
    armLocked(clock);
}

void Reactor::armLocked(Clock clock) {
    itimerspec spec{};
    int flags = TFD_TIMER_ABSTIME;
    if (clock == Clock::Wall) flags |= TFD_TIMER_CANCEL_ON_SET;
    const auto latest = timers_[index(clock)].earliestLatest();
    if (latest && !Clocks::shared().isVirtual()) {
        if (auto host = Clocks::shared().hostDeadline(clock, *latest)) {
            // An absolute time of zero would disarm; anything in the past fires at once.
            const std::int64_t at = std::max<std::int64_t>(*host, 1);
            spec.it_value.tv_sec = at / 1'000'000'000;
            spec.it_value.tv_nsec = at % 1'000'000'000;
        }
    }
    timerfd_settime(timerFds_[index(clock)].get(), flags, &spec, nullptr);
}

void Reactor::onTimer(Clock clock) {
    std::uint64_t expirations = 0;
    // ECANCELED: the host's wall clock was set; re-evaluate every wall deadline.
    (void)!::read(timerFds_[index(clock)].get(), &expirations, sizeof expirations);
    std::vector<TimerStore::Fire> due;
    {
        std::lock_guard lock(mutex_);
        if (!Clocks::shared().isVirtual()) due = timers_[index(clock)].takeDue(Clocks::shared().now(clock));
        armLocked(clock);
    }
    for (auto& fire : due) std::move(fire)();
}

void Reactor::afterMoment(common::OnceCallback<void()> fire) {
    std::lock_guard lock(mutex_);
    momentFires_.push_back(std::move(fire));
    if (momentFires_.size() > 1) return;  // the timer is armed already
    constexpr auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(kMoment).count();
    const itimerspec arm{{0, 0}, {nanos / 1'000'000'000, nanos % 1'000'000'000}};
    timerfd_settime(momentTimer_.get(), 0, &arm, nullptr);
}

void Reactor::onMoment() {
    std::uint64_t expirations;
    (void)!::read(momentTimer_.get(), &expirations, sizeof expirations);
    // Swapped back and forth with momentFires_, so neither list allocates once grown.
    thread_local std::vector<common::OnceCallback<void()>> due;
    {
        std::lock_guard lock(mutex_);
        due.swap(momentFires_);
    }
    for (auto& fire : due) std::move(fire)();
    due.clear();
}

std::optional<std::int64_t> Reactor::nextVirtualTick() {
    std::lock_guard lock(mutex_);
    std::optional<std::int64_t> next;
    for (Clock clock : kClocks) {
        const auto deadline = timers_[index(clock)].earliestDeadline();
        if (!deadline) continue;
        const auto tick = Clocks::shared().tickFor(clock, *deadline);
        if (tick && (!next || *tick < *next)) next = tick;
    }
    return next;
}

std::vector<TimerStore::Fire> Reactor::takeDueTimers() {
    std::lock_guard lock(mutex_);
    std::vector<TimerStore::Fire> due;
    for (Clock clock : kClocks) {
        auto some = timers_[index(clock)].takeDue(Clocks::shared().now(clock));
        for (auto& fire : some) due.push_back(std::move(fire));
    }
    return due;
}

void Reactor::clearTimers() {
    std::lock_guard lock(mutex_);
    for (Clock clock : kClocks) {
        timers_[index(clock)].clear();
        armLocked(clock);
    }
}

// Descriptors

namespace {
std::uint32_t epollEvents(std::uint32_t events, Reactor::Interest interest) {
    return interest == Reactor::Interest::OneShot ? events | EPOLLONESHOT : events;
}
}  // namespace

Reactor::Slot* Reactor::slot(std::uint32_t index) const {
    if (index >= kSlotsPerChunk * kChunks) return nullptr;
    Slot* chunk = chunks_[index / kSlotsPerChunk].load(std::memory_order_acquire);
    return chunk ? &chunk[index % kSlotsPerChunk] : nullptr;
}

common::Result<std::uint64_t> Reactor::addDescriptor(common::BorrowedFd fd, std::uint32_t events,
                                                     std::weak_ptr<Watcher> watcher, Interest interest) {
    std::lock_guard lock(mutex_);
    std::uint32_t index;
    if (!freeSlots_.empty()) {
        index = freeSlots_.back();
        freeSlots_.pop_back();
    } else {
        if (slotsInUse_ == kSlotsPerChunk * kChunks)
            return common::fail(common::Error::posix(EMFILE, "cannot watch the descriptor"));
        index = slotsInUse_++;
        if (index % kSlotsPerChunk == 0)
            chunks_[index / kSlotsPerChunk].store(new Slot[kSlotsPerChunk]{}, std::memory_order_release);
    }
    // Above the reactor's own tags, which are below kFirstId.
    const std::uint64_t tag = (nextId_++ << 32) | index;
    Slot* place = slot(index);
    // In place before the first event can come.
    place->store(new DescriptorWatch{tag, std::move(watcher)}, std::memory_order_release);
    epoll_event event{};
    event.events = epollEvents(events, interest);
    event.data.u64 = tag;
    if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd.get(), &event) != 0) {
        const int error = errno;
        delete place->exchange(nullptr, std::memory_order_relaxed);
        freeSlots_.push_back(index);
        return common::fail(common::Error::posix(error, "cannot watch the descriptor"));
    }
    return tag;
}

void Reactor::rearmDescriptor(common::BorrowedFd fd, std::uint64_t id, std::uint32_t events, Interest interest) {
    epoll_event event{};
    event.events = epollEvents(events, interest);
    event.data.u64 = id;
    epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, fd.get(), &event);
}

// One-shot even for a persistent interest: a hang-up, which no mask turns off, is told once.
void Reactor::disarmDescriptor(common::BorrowedFd fd, std::uint64_t id) { rearmDescriptor(fd, id, 0); }

void Reactor::removeDescriptor(common::BorrowedFd fd, std::uint64_t id) {
    std::lock_guard lock(mutex_);
    const auto index = static_cast<std::uint32_t>(id);
    Slot* place = slot(index);
    DescriptorWatch* watch = place ? place->load(std::memory_order_relaxed) : nullptr;
    if (!watch || watch->tag != id) return;
    place->store(nullptr, std::memory_order_relaxed);
    freeSlots_.push_back(index);
    epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd.get(), nullptr);
    // The batch the leader hands out now may still name it; the leader frees it before it
    // waits again.
    removedDescriptors_.emplace_back(watch);
    anyRemoved_.store(true, std::memory_order_relaxed);
}

void Reactor::freeRemovedDescriptors() {
    std::vector<std::unique_ptr<DescriptorWatch>> removed;
    {
        std::lock_guard lock(mutex_);
        removed.swap(removedDescriptors_);
        anyRemoved_.store(false, std::memory_order_relaxed);
    }
}

void Reactor::onDescriptor(std::uint64_t tag, std::uint32_t events) {
    const Slot* place = slot(static_cast<std::uint32_t>(tag));
    const DescriptorWatch* watch = place ? place->load(std::memory_order_acquire) : nullptr;
    if (!watch || watch->tag != tag) return;
    if (auto watcher = watch->watcher.lock()) watcher->onReactorEvent(events);
}

// Signals

std::uint64_t Reactor::addSignal(int signo, std::weak_ptr<Watcher> watcher) {
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signo);
    pthread_sigmask(SIG_BLOCK, &one, nullptr);
    std::lock_guard lock(mutex_);
    const std::uint64_t id = nextId_++;
    signalWatchers_[signo].emplace(id, std::move(watcher));
    sigaddset(&signalMask_, signo);
    signalfd(signalFd_.get(), &signalMask_, 0);
    return id;
}

void Reactor::removeSignal(int signo, std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = signalWatchers_.find(signo);
    if (it == signalWatchers_.end()) return;
    it->second.erase(id);
    if (!it->second.empty()) return;
    signalWatchers_.erase(it);
    // The signal stays blocked: unblocking would let a pending one take its default action.
    sigdelset(&signalMask_, signo);
    signalfd(signalFd_.get(), &signalMask_, 0);
}

void Reactor::onSignals() {
    std::vector<std::shared_ptr<Watcher>> watchers;
    {
        // Read under the lock: addSignal() may be changing the descriptor's mask meanwhile.
        std::lock_guard lock(mutex_);
        signalfd_siginfo info{};
        while (::read(signalFd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            auto it = signalWatchers_.find(static_cast<int>(info.ssi_signo));
            if (it == signalWatchers_.end()) continue;
            auto some = live(it->second);
            watchers.insert(watchers.end(), some.begin(), some.end());
        }
    }
    for (auto& watcher : watchers) watcher->onReactorEvent(1);
}

// Files

common::Result<std::uint64_t> Reactor::addFileWatch(const std::string& hostPath, std::uint32_t inotifyMask,
                                                     std::weak_ptr<Watcher> watcher) {
    std::lock_guard lock(mutex_);
    const int wd = inotify_add_watch(inotify_.get(), hostPath.c_str(), inotifyMask | IN_MASK_ADD);
    if (wd < 0) return common::fail(common::Error::posix(errno, "cannot watch " + hostPath));
    const std::uint64_t id = nextId_++;
    fileWatchers_[wd].emplace(id, std::move(watcher));
    fileWatchIds_.emplace(id, wd);
    return id;
}

void Reactor::removeFileWatch(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto found = fileWatchIds_.find(id);
    if (found == fileWatchIds_.end()) return;
    const int wd = found->second;
    fileWatchIds_.erase(found);
    auto it = fileWatchers_.find(wd);
    if (it == fileWatchers_.end()) return;
    it->second.erase(id);
    if (it->second.empty()) {
        fileWatchers_.erase(it);
        inotify_rm_watch(inotify_.get(), wd);
    }
}

void Reactor::onFileEvents() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t length = ::read(inotify_.get(), buffer, sizeof buffer);
        if (length <= 0) return;
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            std::vector<std::shared_ptr<Watcher>> watchers;
            {
                std::lock_guard lock(mutex_);
                auto it = fileWatchers_.find(event->wd);
                if (it == fileWatchers_.end()) continue;
                watchers = live(it->second);
                // The kernel dropped the watch (the file is gone); its ids die with it.
                if (event->mask & IN_IGNORED) {
                    for (const auto& [id, weak] : it->second) fileWatchIds_.erase(id);
                    fileWatchers_.erase(it);
                }
            }
            for (auto& watcher : watchers) watcher->onReactorEvent(event->mask);
        }
    }
}

}  // namespace platform::detail

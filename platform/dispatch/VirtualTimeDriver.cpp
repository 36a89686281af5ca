/*
 * Steps virtual time from one timer deadline to the next and lets all runnable work finish before
 * each step. A block thus sees the tick of its own deadline, and a timer it adds is found on the
 * next pass. On the main thread the waiting loop must also drain the main queue, because no other
 * thread does so for it.
 */
#include "platform/dispatch/VirtualTimeDriver.h"

#include "platform/dispatch/Clocks.h"
#include "platform/dispatch/ThreadSupport.h"
#include "platform/dispatch/MainThread.h"
#include "platform/dispatch/QueueImpl.h"
#include "platform/dispatch/Reactor.h"
#include "platform/dispatch/WorkerPool.h"

namespace platform::detail {

namespace {
void fireDueTimers() {
    for (auto& fire : Reactor::shared().takeDueTimers()) std::move(fire)();
}

void jumpTo(std::int64_t tick) {
    Clocks::shared().setTick(tick);
    fireDueTimers();
}
}  // namespace

void runUntilIdle() {
    auto& main = MainThread::shared();
    if (!isMainThread()) {
        main.waitPoolIdle();
        return;
    }
    for (;;) {
        // Starts over after each drain, since the drained blocks may have queued more work here or
        // on the pool.
        if (main.takeDrainRequest()) {
            QueueImpl::main()->drain();
            continue;
        }
        if (WorkerPool::shared().busy() == 0) return;
        if (main.wait(std::nullopt, true, false) == MainThread::Wake::Drain) QueueImpl::main()->drain();
    }
}

bool fireNextTimer() {
    runUntilIdle();
    const auto next = Reactor::shared().nextVirtualTick();
    if (!next) return false;
    jumpTo(*next);
    runUntilIdle();
    return true;
}

RunLoop::Outcome runVirtualTime(std::optional<Duration> limit, bool honourStop) {
    auto& clocks = Clocks::shared();
    const bool bounded = limit.has_value();
    const std::int64_t target = bounded ? clocks.tick() + limit->count() : 0;
    auto& main = MainThread::shared();
    for (;;) {
        runUntilIdle();
        if (honourStop && main.takeStop()) return RunLoop::Outcome::Stopped;
        const auto next = Reactor::shared().nextVirtualTick();
        if (next && (!bounded || *next <= target)) {
            jumpTo(*next);
            continue;
        }
        if (bounded) {
            // No timer is left up to the target, so the remainder passes in one step: from tick 1
            // s with a limit of 10 s and a last timer at 3 s, the tick goes from 3 s to 11 s.
            clocks.setTick(target);
            return RunLoop::Outcome::TimedOut;
        }
        // Nothing will ever fall due: wait for work from other threads or a stop.
        if (main.wait(std::nullopt, false, honourStop) == MainThread::Wake::Stop) return RunLoop::Outcome::Stopped;
        QueueImpl::main()->drain();
    }
}

}  // namespace platform::detail

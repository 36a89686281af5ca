/*
 * Runs the main queue's work on the main thread until a stop is requested or time runs out.
 * Running the loop checks the thread, then either hands over to the virtual-time driver or waits
 * on MainThread and drains the main queue at each Drain wake. Blocks and timers reach the loop
 * through that same queue.
 */
#include "platform/dispatch/RunLoop.h"

#include <cstdlib>

#include "platform/dispatch/Clocks.h"
#include "platform/dispatch/ThreadSupport.h"
#include "platform/dispatch/MainThread.h"
#include "platform/dispatch/QueueImpl.h"
#include "platform/dispatch/VirtualTimeDriver.h"

namespace platform {

namespace {
void requireMainThread(const char* what) {
    if (!detail::isMainThread()) detail::crash(std::string(what) + " called off the main thread");
}

// The deadline is absolute, so wakes that drain the queue do not extend it: with 50 ms asked and
// 30 ms spent draining, the next wait has 20 ms left.
RunLoop::Outcome runUntil(std::optional<std::chrono::steady_clock::time_point> deadline) {
    auto& main = detail::MainThread::shared();
    for (;;) {
        switch (main.wait(deadline, false, true)) {
        case detail::MainThread::Wake::Stop: return RunLoop::Outcome::Stopped;
        case detail::MainThread::Wake::TimedOut: return RunLoop::Outcome::TimedOut;
        case detail::MainThread::Wake::Drain: detail::QueueImpl::main()->drain(); break;
        case detail::MainThread::Wake::PoolIdle: break;
        }
    }
}
}  // namespace

RunLoop& RunLoop::main() {
    static RunLoop* loop = new RunLoop;
    return *loop;
}

void RunLoop::run() {
    requireMainThread("RunLoop::run()");
    if (detail::Clocks::shared().isVirtual()) {
        // Any outcome but Stopped starts another round, so running out of virtual work does not
        // end run().
        while (detail::runVirtualTime(std::nullopt, true) != RunLoop::Outcome::Stopped) {}
        return;
    }
    runUntil(std::nullopt);
}

RunLoop::Outcome RunLoop::runFor(Duration interval) {
    requireMainThread("RunLoop::runFor()");
    if (detail::Clocks::shared().isVirtual()) return detail::runVirtualTime(interval, true);
    return runUntil(std::chrono::steady_clock::now() + interval);
}

void RunLoop::stop() { detail::MainThread::shared().requestStop(); }

void RunLoop::perform(common::OnceCallback<void()> block) { Queue::main().async(std::move(block)); }

Timer RunLoop::addTimer(Duration interval, Repeat repeat, Source::Handler handler) {
    return Timer::start(Queue::main(), interval, repeat, std::move(handler));
}

int runMainLoop() {
    RunLoop::main().run();
    return EXIT_SUCCESS;
}

void dispatchMain() {
    // A stop ends only the current run(); the next begins at once, so this never returns.
    for (;;) RunLoop::main().run();
}

}  // namespace platform

#pragma once
// The main thread's run loop: it drains the main queue (Queue::main()), so timers and sources
// on the main queue fire while it runs. Only the process's initial thread may run it. Runs nest:
// run()/runFor() inside a main-queue block drains the blocks queued behind that block.

#include "common/core/Callback.h"
#include "platform/dispatch/Timer.h"

namespace platform {

class RunLoop {
public:
    static RunLoop& main();

    enum class Outcome { Stopped, TimedOut };

    // Runs until stop().
    void run();
    // Runs until stop() or until `interval` has passed on the uptime clock (on virtual time the
    // interval is advanced virtually, running everything that falls due).
    Outcome runFor(Duration interval);
    // Makes the innermost run()/runFor() return after the block running now; callable from any
    // thread. A stop with no loop running makes the next one return at once.
    void stop();
    void perform(common::OnceCallback<void()> block);
    // A timer on the main queue, already started.
    Timer addTimer(Duration interval, Repeat repeat, Source::Handler handler);

private:
    RunLoop() = default;
};

// Runs the main run loop until RunLoop::main().stop(); returns the process's exit status.
int runMainLoop();
// Drains the main queue forever.
[[noreturn]] void dispatchMain();

}  // namespace platform

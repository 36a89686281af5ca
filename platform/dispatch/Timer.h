#pragma once
// A timer on a queue: one-shot or repeating, on one of the three clocks, with leeway. A
// convenience over Source::timer(); the same ownership rules hold (dropping the last handle
// cancels it).

#include "platform/dispatch/Source.h"

namespace platform {

enum class Repeat { Once, Repeating };

class Timer {
public:
    Timer() = default;
    Timer(Queue queue, Clock clock = Clock::Uptime) : source_(Source::timer(clock, std::move(queue))) {}

    // Starts the timer: the handler runs first after `interval` and then (if repeating) every
    // `interval`.
    static Timer start(Queue queue, Duration interval, Repeat repeat, Source::Handler handler,
                       Clock clock = Clock::Uptime, Duration leeway = Duration::zero());

    explicit operator bool() const { return static_cast<bool>(source_); }
    void setHandler(Source::Handler handler) const { source_.setEventHandler(std::move(handler)); }
    void setCancelHandler(common::OnceCallback<void()> handler) const {
        source_.setCancelHandler(std::move(handler));
    }
    void schedule(Deadline start, Duration interval, Duration leeway = Duration::zero()) const {
        source_.setTimer(start, interval, leeway);
    }
    void activate() const { source_.activate(); }
    void suspend() const { source_.suspend(); }
    void resume() const { source_.resume(); }
    void cancel() const { source_.cancel(); }
    bool isCancelled() const { return source_.isCancelled(); }
    // Inside the handler: firings merged into this run.
    std::uint64_t firings() const { return source_.data(); }
    const Source& source() const { return source_; }

private:
    Source source_;
};

}  // namespace platform

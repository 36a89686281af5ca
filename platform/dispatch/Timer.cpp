/*
 * Builds a running timer in one call: handler and schedule are both in place before activation,
 * and a one-shot gets a zero interval.
 */
#include "platform/dispatch/Timer.h"

namespace platform {

Timer Timer::start(Queue queue, Duration interval, Repeat repeat, Source::Handler handler, Clock clock,
                   Duration leeway) {
    Timer timer(std::move(queue), clock);
    timer.setHandler(std::move(handler));
    timer.schedule(Deadline::after(interval, clock), repeat == Repeat::Repeating ? interval : Duration::zero(),
                   leeway);
    timer.activate();
    return timer;
}

}  // namespace platform

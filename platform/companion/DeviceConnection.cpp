/*
 * Opens a stream to a device and gives the completion one answer on the caller's queue. Options
 * are checked first, and a bad one is refused before any request goes out. Otherwise two paths
 * race for a shared Pending: an optional timer, and a blocking link request on the global queue
 * whose result hops back to the caller's queue. Whichever calls take() first gets the answer; the
 * other finds it empty and stops.
 */
#include "platform/companion/DeviceConnection.h"

#include <mutex>

#include "platform/companion/CompanionConstants.h"
#include "platform/companion/Service.h"
#include "platform/dispatch/Timer.h"

namespace platform::companion {

namespace {

using Answer = common::Completion<std::shared_ptr<DeviceConnection>>;

// The one answer of an opening, taken by whichever comes first: the link or the time-out.
struct Pending {
    std::mutex mutex;
    Answer answer;
    Timer timeout;

    // Moving the answer out is what marks it as taken, so a second call must get an empty one. The
    // timer is cancelled here too, so a link that answers in time leaves no time-out pending.
    Answer take() {
        std::lock_guard lock(mutex);
        if (timeout) timeout.cancel();  // no time-out was asked for: no timer
        return std::move(answer);
    }
};

common::Error invalid(std::string description) {
    return common::Error(std::string(kErrorDomain), static_cast<std::int64_t>(LinkError::InvalidRequest),
                         std::move(description));
}

}  // namespace

void DeviceConnection::open(Service& service, const Device& device, const common::Dictionary& options, Queue queue,
                            Answer completion) {
    const common::Value parsed(options);
    const std::string* stream = parsed.stringAt(kOpenSocketOptionStreamNameKey);
    std::optional<common::Error> refused;
    // The first failing check decides the error. The numeric options may be absent, but one that
    // is present with another type is refused rather than ignored.
    if (device.identifier.empty()) refused = invalid("a device connection needs a device");
    else if (!stream || stream->empty()) refused = invalid("a device connection needs a stream name");
    else if (parsed.contains(kOpenSocketOptionTransportKey) && !parsed.int64At(kOpenSocketOptionTransportKey))
        refused = invalid("the transport is not a number");
    else if (parsed.contains(kOpenSocketOptionPriorityKey) && !parsed.int64At(kOpenSocketOptionPriorityKey))
        refused = invalid("the priority is not a number");
    else if (parsed.contains(kOpenSocketOptionClientTimeoutKey) && !parsed.uint64At(kOpenSocketOptionClientTimeoutKey))
        refused = invalid("the client time-out is not a number of seconds");
    if (refused) {
        // Queued even though the refusal is known already, so the completion is not called from
        // inside open().
        queue.async([completion = std::move(completion), error = std::move(*refused)]() mutable {
            std::move(completion)(common::Unexpected(std::move(error)));
        });
        return;
    }

    auto pending = std::make_shared<Pending>();
    pending->answer = std::move(completion);
    if (const std::uint64_t seconds = parsed.uint64At(kOpenSocketOptionClientTimeoutKey).value_or(0); seconds > 0) {
        // The timer may fire before its handle is stored; the lock makes its take() wait for the
        // assignment.
        std::lock_guard lock(pending->mutex);
        // Pending owns the timer, so a strong capture here would form a cycle. With a limit of 5
        // seconds and a link answering after 7, this handler reports Timeout and the link's block
        // finds no answer.
        pending->timeout = Timer::start(queue, std::chrono::seconds(seconds), Repeat::Once, [weak = std::weak_ptr(pending)] {
            auto strong = weak.lock();
            if (!strong) return;
            if (auto answer = strong->take())
                std::move(answer)(common::fail(std::string(kErrorDomain), static_cast<std::int64_t>(LinkError::Timeout),
                                               "the device connection was not made in time"));
        });
    }
    // The link's request waits for its broker, so it runs off the caller's queue; it may still
    // wait after the answer (a time-out) and the service are gone.
    Queue::global().async([open = service.socketOpener(*stream), queue, pending]() mutable {
        auto socket = std::move(open)();
        queue.async([pending, socket = std::move(socket)]() mutable {
            auto answer = pending->take();
            if (!answer) return;  // timed out; the late descriptor closes here
            if (!socket) std::move(answer)(common::Unexpected(std::move(socket).error()));
            else std::move(answer)(std::make_shared<DeviceConnection>(std::move(*socket)));
        });
    });
}

}  // namespace platform::companion

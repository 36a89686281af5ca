/*
 * Turns a connection's byte stream into whole messages without blocking a thread. receive() stores
 * the completion and pump() reads until the bytes run out or a frame is complete; when they run
 * out, a socket source or the deadline timer brings control back on the same serial queue. That
 * queue guards the shared state, so the flags need no lock. A receive under way ends through
 * finish(), and after cancel() a new one is answered at once with kBrockelClosed.
 */
#include "libs/hostlink/MessageReader.h"

#include <chrono>
#include <utility>

#include "common/plist/PropertyList.h"
#include "libs/hostlink/BrockelConnection.h"
#include "libs/hostlink/HostLinkService.h"

namespace hostlink {

namespace {

// Widened before multiplying: in 32-bit int, a wait of 2148 ms would already overflow.
constexpr std::int64_t kMessageWaitNanos = std::int64_t{kBrockelMessageWaitMs} * 1'000'000;

}  // namespace

MessageReader::MessageReader(brockel_connection* connection) : connection_(connection) {}

void MessageReader::receive(Done done) {
    queue_.async([self = shared_from_this(), done = std::move(done)]() mutable {
        if (self->cancelled_) return std::move(done)(kBrockelClosed, common::Value());
        self->done_ = std::move(done);
        if (!self->started_) self->start();
        // TLS may hold what the next message needs already: read before waiting on the socket.
        self->pump();
    });
}

// The sources stay inactive until first wanted: resuming an inactive source activates it, and
// each handler suspends its source again until it is next wanted.
void MessageReader::start() {
    started_ = true;
    const common::BorrowedFd socket(connection_->socket.get());
    // The reader owns the sources and the timer, which hold these handlers, so a strong capture
    // would be a cycle that keeps the reader alive.
    std::weak_ptr<MessageReader> weak = weak_from_this();
    read_ = platform::Source::read(socket, queue_);
    read_.setEventHandler([weak] {
        if (auto self = weak.lock()) {
            self->reading_ = false;
            self->read_.suspend();
            self->pump();
        }
    });
    write_ = platform::Source::write(socket, queue_);
    write_.setEventHandler([weak] {
        if (auto self = weak.lock()) {
            self->writing_ = false;
            self->write_.suspend();
            self->pump();
        }
    });
    deadline_ = platform::Timer(queue_);
    deadline_.setHandler([weak] {
        if (auto self = weak.lock()) self->checkDeadline();
    });
    deadline_.schedule(platform::Deadline::distantFuture(), platform::Duration::zero());
    deadline_.activate();
}

void MessageReader::pump() {
    while (done_ && !cancelled_) {
        const auto space = frame_.space();
        const ReadStep step = readAvailable(connection_, space.data(), space.size());
        if (step.wait) {
            // A TLS read can need the socket writable first, so the direction to wait for comes
            // from the step and not from the fact that this is a read.
            if (*step.wait == platform::security::TlsProgress::WantWrite) wantWrite();
            else wantRead();
            // Only a message begun has a deadline.
            if (!frame_.atBoundary() && !deadlineArmed_) {
                // Later bytes move heard_ and leave the timer alone. With a wait W, bytes at 0 and
                // 0.6W let it fire at W, where checkDeadline() finds 1.6W due and schedules it
                // again.
                deadlineArmed_ = true;
                deadline_.schedule(platform::Deadline{platform::Clock::Uptime, heard_ + kMessageWaitNanos}, platform::Duration::zero());
            }
            return;
        }
        if (step.bytes == 0) return finish(kBrockelClosed);
        if (step.bytes < 0) return finish(static_cast<int>(step.bytes));
        heard_ = platform::clockNow(platform::Clock::Uptime);
        switch (frame_.advance(static_cast<std::size_t>(step.bytes))) {
        case FrameAssembler::Progress::Incomplete: continue;
        case FrameAssembler::Progress::EmptyBody:
        case FrameAssembler::Progress::BodyTooLarge: return finish(kBrockelBadMessage);
        case FrameAssembler::Progress::Complete: break;
        }
        auto parsed = common::plist::read(frame_.takeBody());
        if (!parsed) return finish(kBrockelBadMessage);
        return finish(kBrockelSuccess, std::move(*parsed));
    }
}

void MessageReader::finish(int status, common::Value message) {
    if (deadlineArmed_) {
        deadlineArmed_ = false;
        deadline_.schedule(platform::Deadline::distantFuture(), platform::Duration::zero());
    }
    // done_ is emptied before the call, so a cancel() made inside the completion finds nothing to
    // run a second time.
    if (auto done = std::move(done_)) std::move(done)(status, std::move(message));
}

void MessageReader::wantRead() {
    if (reading_) return;
    reading_ = true;
    read_.resume();
}

void MessageReader::wantWrite() {
    if (writing_) return;
    writing_ = true;
    write_.resume();
}

// The message's next bytes are due within the wait of its last ones.
void MessageReader::checkDeadline() {
    deadlineArmed_ = false;
    // A firing already queued when finish() moved the timer away can still arrive here.
    if (!done_ || frame_.atBoundary()) return;
    const std::int64_t due = heard_ + kMessageWaitNanos;
    if (platform::clockNow(platform::Clock::Uptime) < due) {
        deadlineArmed_ = true;
        deadline_.schedule(platform::Deadline{platform::Clock::Uptime, due}, platform::Duration::zero());
        return;
    }
    finish(kBrockelTimeout);
}

void MessageReader::cancel() {
    auto stop = [this] {
        cancelled_ = true;
        if (started_) {
            read_.cancel();
            write_.cancel();
            deadline_.cancel();
        }
        connection_ = nullptr;
        finish(kBrockelClosed);
    };
    // A completion's last hold on a connection may end it here; every run on the queue holds
    // the reader itself.
    if (queue_.isCurrent()) stop();
    else queue_.sync(stop);
}

}  // namespace hostlink

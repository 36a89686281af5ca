/*
 * Serves host connections without blocking a thread on the socket; all their work runs on one
 * serial workers queue. pump() flushes output, advances a TLS handshake and handles requests until
 * it has to wait, then resumes a read or write source whose handler calls pump() again. Request
 * code reaches the object through conn_state, either to hold it, which pauses further requests, or
 * to hand it a handshake. finish() cancels the sources, ends the session state and deletes the
 * object.
 */
#include "daemons/brockeld/HostConnection.h"

#include <chrono>
#include <utility>

#include "daemons/brockeld/BrockelConn.h"
#include "daemons/brockeld/BrockelLog.h"
#include "daemons/brockeld/ConnectionPowerAssertion.h"
#include "daemons/brockeld/Requests.h"
#include "daemons/brockeld/pairing/SessionTls.h"
#include "daemons/brockeld/pairing/Sessions.h"
#include "platform/dispatch/Dispatch.h"

namespace brockeld {

// Owns itself: finish() deletes it, so no member may be touched after a call that can lead there.
// That is why such calls are followed directly by a return.
class host_connection {
public:
    host_connection(std::unique_ptr<conn_state> state, std::optional<common::Dictionary> entitlements,
                    common::OnceCallback<void()> ended)
        : state_(std::move(state)), entitlements_(std::move(entitlements)), ended_(std::move(ended)),
          checker_(brockel_workers_queue()), weak_(this, brockel_workers_queue()) {
        state_->connection = this;
        // Only an explicit boolean true grants this; absent entitlements or a missing key leave it
        // false.
        if (entitlements_) {
            auto it = entitlements_->find(kEntitlementAllowSaveValue);
            allow_save_value_ = it != entitlements_->end() && it->second.asBool() == true;
        }
    }

    void start() {
        checker_.assertCurrent();
        if (state_->connection_type == kConnNetwork) assertion_.emplace(*state_->platform);
        const common::BorrowedFd socket(brockelconn_get_socket(state_->conn));
        read_ = platform::Source::read(socket, brockel_workers_queue());
        read_.setEventHandler([this] {
            heard_ = platform::clockNow(platform::Clock::Uptime);
            reading_ = false;
            // A read source keeps firing while input is unread, so without this it would spin
            // whenever pump() stops before reading, as it does under a hold.
            read_.suspend();
            pump();
        });
        idle_ = platform::Timer(brockel_workers_queue());
        idle_.setHandler([this] { check_idle(); });
        // A placeholder deadline that lets the timer be activated now; want_read() sets the real
        // one.
        idle_.schedule(platform::Deadline::distantFuture(), platform::Duration::zero());
        idle_.activate();
        // The sources stay inactive until first wanted: resuming an inactive source activates
        // it, and each handler suspends its source again until it is next wanted.
        heard_ = platform::clockNow(platform::Clock::Uptime);
        pump();
    }

    // Holds add up: after two calls, pump() stays paused until both returned callbacks have run. A
    // release is posted to the workers queue through a weak reference, so one that comes after the
    // connection has ended does not touch the deleted object.
    common::OnceCallback<void()> hold() {
        checker_.assertCurrent();
        ++holds_;
        return [weak = weak_.get()]() mutable {
            weak.post([](host_connection& connection) {
                --connection.holds_;
                connection.pump();
            });
        };
    }

    // Only stores the handshake; pump() takes it up on its next pass. Since pump() flushes first,
    // a reply already queued goes out before the first handshake step. Nothing here wakes pump(),
    // so the call belongs inside a request or under a hold whose release will pump.
    void start_tls(std::unique_ptr<brockel_tls_handshake> handshake, common::OnceCallback<void(bool)> done) {
        checker_.assertCurrent();
        handshake_ = std::move(handshake);
        handshake_done_ = std::move(done);
        handshake_started_ = false;
    }

private:
    // Goes on as far as the connection can without waiting: out with the output, the
    // handshake, then request after request until the host must send more.
    void pump() {
        checker_.assertCurrent();
        while (!finished_) {
            const int flushed = brockelconn_flush(state_->conn);
            if (flushed < 0) return finish();
            if (flushed == 0) return want_write();
            // Tested after the flush, so the last reply leaves before the connection closes.
            if (closing_) return finish();
            // No source is resumed here; releasing the last hold is what calls pump() again.
            if (holds_ > 0) return;
            if (handshake_) {
                if (!step_handshake()) return;
                continue;
            }
            common::Value message;
            switch (brockelconn_receive_message(state_->conn, &message)) {
            case brockel_receipt::Waiting: return want_read();
            case brockel_receipt::Ended: return finish();
            case brockel_receipt::Message: break;
            }
            heard_ = platform::clockNow(platform::Clock::Uptime);
            end_session_without_tls(state_.get());
            // The first label received names the connection for good; labels in later messages do
            // not replace it.
            if (!label_) {
                if (const std::string* named = message.stringAt("Label")) {
                    label_ = *named;
                    if (assertion_) assertion_->name_for(*label_);
                }
            }
            const common::Dictionary* rights = entitlements_ ? &*entitlements_ : nullptr;
            // The connection ends when the handler says so or the socket has been taken away (-1).
            // Setting closing_ instead of finishing here gives the output one more flush.
            if (!handle_request(state_.get(), message, label_, rights, allow_save_value_) ||
                brockelconn_get_socket(state_->conn) == -1)
                closing_ = true;
        }
    }

    // False while the handshake waits for the socket (or ended the connection).
    bool step_handshake() {
        if (!handshake_started_) {
            handshake_started_ = true;
            // Restarts the host's time allowance, so time spent before the first step does not
            // count against the handshake.
            heard_ = platform::clockNow(platform::Clock::Uptime);
        }
        switch (handshake_->step(state_->conn)) {
        case brockel_tls_handshake::Step::WantRead: want_read(); return false;
        case brockel_tls_handshake::Step::WantWrite: want_write(); return false;
        case brockel_tls_handshake::Step::Done: end_handshake(true); return true;
        case brockel_tls_handshake::Step::Failed: end_handshake(false); return false;
        }
        return false;
    }

    // Both members are emptied before the callback runs, so it may install another handshake. With
    // ok false the object is gone on return, unless finish() itself made the call.
    void end_handshake(bool ok) {
        handshake_.reset();
        auto done = std::move(handshake_done_);
        if (done) std::move(done)(ok);
        if (!ok) finish();
    }

    void want_read() {
        // The flag keeps resumes and suspends paired, since resuming a source that is already
        // running is an error.
        if (!reading_) {
            reading_ = true;
            read_.resume();
        }
        // A timer already armed is left alone even if heard_ has moved on; check_idle() works out
        // the true deadline when it fires.
        if (!idle_armed_) {
            idle_armed_ = true;
            idle_.schedule(platform::Deadline{platform::Clock::Uptime, heard_ + wait()}, platform::Duration::zero());
        }
    }

    // Made on first need: most connections never fill their socket, and each source holds a
    // descriptor of its own.
    void want_write() {
        if (writing_) return;
        writing_ = true;
        if (!write_) {
            write_ = platform::Source::write(common::BorrowedFd(brockelconn_get_socket(state_->conn)), brockel_workers_queue());
            write_.setEventHandler([this] {
                writing_ = false;
                write_.suspend();
                pump();
            });
        }
        write_.resume();
    }

    // Converts to the unit of heard_: a wait_ms of 1000 gives 1,000,000,000 nanoseconds.
    std::int64_t wait() const {
        return std::chrono::duration_cast<platform::Duration>(std::chrono::milliseconds(state_->conn->wait_ms)).count();
    }

    // The host must be heard from within the wait whenever the connection waits for it.
    void check_idle() {
        idle_armed_ = false;
        // No read is wanted, for instance under a hold, so the host is not late; the next
        // want_read() arms the timer again.
        if (finished_ || !reading_) return;
        const std::int64_t due = heard_ + wait();
        // With a wait of 30 s, a timer armed at 0 s fires at 30 s. If the host was heard at 20 s,
        // the deadline is now 50 s and the timer is set again.
        if (platform::clockNow(platform::Clock::Uptime) < due) {
            idle_armed_ = true;
            idle_.schedule(platform::Deadline{platform::Clock::Uptime, due}, platform::Duration::zero());
            return;
        }
        if (handshake_) {
            handshake_->timed_out();
            end_handshake(false);
            return;
        }
        brockel_log_as("_select_socket", "receive secure message timeout!\n");
        finish();
    }

    void finish() {
        if (finished_) return;
        // Set before the cleanup because end_handshake(false) below calls finish() again, and that
        // inner call must return at once.
        finished_ = true;
        // Each cancelled source still holds its own duplicate of the socket until its cancel
        // handler ran; the record's descriptor closes at the end of the connection below.
        read_.cancel();
        if (write_) write_.cancel();
        idle_.cancel();
        if (handshake_) end_handshake(false);
        end_of_connection(state_.get());
        assertion_.reset();
        // Moved to a local so it can still run after the deletion, when the object and its
        // conn_state are gone.
        auto ended = std::move(ended_);
        delete this;
        if (ended) std::move(ended)();
    }

    std::unique_ptr<conn_state> state_;
    std::optional<common::Dictionary> entitlements_;
    common::OnceCallback<void()> ended_;
    bool allow_save_value_ = false;
    std::optional<std::string> label_;
    std::optional<ConnectionPowerAssertion> assertion_;
    platform::Source read_, write_;
    platform::Timer idle_;
    bool reading_ = false, writing_ = false, idle_armed_ = false;
    std::int64_t heard_ = 0;  // uptime nanoseconds
    int holds_ = 0;
    // closing_ still lets pending output drain, whereas finished_ means the teardown has begun.
    bool closing_ = false, finished_ = false;
    std::unique_ptr<brockel_tls_handshake> handshake_;
    common::OnceCallback<void(bool)> handshake_done_;
    bool handshake_started_ = false;
    platform::QueueChecker checker_;
    // Declared last and so destroyed first, which ends the weak references before the other
    // members go.
    platform::WeakFactory<host_connection> weak_;
};

const platform::Queue& brockel_workers_queue() {
    static const platform::Queue queue = platform::Queue::serial("com.tamsor.brockel.workers");
    return queue;
}

// The queued pointer is not owned by any caller; the object lives until finish() deletes it and
// then runs `ended`.
void brockel_serve_connection(std::unique_ptr<conn_state> state, std::optional<common::Dictionary> entitlements,
                              common::OnceCallback<void()> ended) {
    auto* connection = new host_connection(std::move(state), std::move(entitlements), std::move(ended));
    brockel_workers_queue().async([connection] { connection->start(); });
}

// Without a serving connection the result is a callback that does nothing, so callers can run it
// without checking.
common::OnceCallback<void()> brockel_hold_connection(conn_state* state) {
    if (!state || !state->connection) return [] {};
    return state->connection->hold();
}

void brockel_start_tls(conn_state* state, std::unique_ptr<brockel_tls_handshake> handshake,
                       common::OnceCallback<void(bool)> done) {
    // With no connection to carry the handshake, the callback is told of failure at once, on the
    // caller's thread.
    if (!state || !state->connection) return std::move(done)(false);
    state->connection->start_tls(std::move(handshake), std::move(done));
}

}  // namespace brockeld

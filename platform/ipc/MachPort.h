#pragma once
// Mach-style messages for the few daemons that speak them: numbered messages with inline
// bytes, descriptors, out-of-line memory (SharedMemory values) and port rights, sent to a
// receive port through a send right, with a send-once reply port and the sender's audit
// record, a no-senders notification and send time-outs. Carried by the same seqpacket
// transport: a receive port is one end of a socket pair (plus, for a named port, a listening
// socket in the service directory); each send right is a descriptor of the other end. The
// kernel stamps every message with its sender's credentials (on a port that asks for them), so
// the audit record is true.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/core/Callback.h"
#include "common/core/Result.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/SendRight.h"

namespace platform::ipc {

namespace detail {
class ReceivePortCore;
}

// A port's receiving end; its handler runs on its queue, one message at a time, in the order
// each sender sent them.
class ReceivePort {
public:
    // Whether the kernel records each message's sender for its audit record. A port that never
    // asks who sent (answers to its owner's requests, requests that need no sender) goes
    // without: the record costs a pidfd per message, more than a small message's whole
    // receipt. Its messages read as from a sender the kernel recorded nothing for.
    enum class Sender { Recorded, Unrecorded };

    ReceivePort() = default;
    // A private port; send rights come from makeSendRight().
    static common::Result<ReceivePort> create(std::string label = "port", Sender sender = Sender::Recorded);
    // A port others find by name (its listening socket lives in the service directory): the
    // one the launch service made for the job, else one bound here.
    static common::Result<ReceivePort> checkIn(std::string_view name);
    // The receiving end of a port moved here in a message (a descriptor value); its no-senders
    // handler runs once the senders' process has let go of every right.
    static common::Result<ReceivePort> adopt(common::UniqueFd receiveEnd, std::string label = "port",
                                             Sender sender = Sender::Recorded);

    common::Result<std::shared_ptr<const SendRight>> makeSendRight() const;
    void setHandler(Queue queue, common::RepeatingCallback<void(MachMessage)> handler) const;
    // Runs once when no send right remains anywhere. The port gives up its own means of making
    // new ones when this is set.
    void setNoSendersHandler(common::OnceCallback<void()> handler) const;
    void activate() const;
    void cancel() const;
    // For a private port that is never activated: the next message, taken by the calling thread
    // itself, waiting up to `timeout` (none when nothing came by then). A thread that waits for
    // one answer takes it here without a queue's thread waking to hand it over. Messages that
    // do not decode are destroyed, as on a handled port; an Interrupted error when no send
    // right remains. One thread at a time.
    common::Result<std::optional<MachMessage>> receive(std::chrono::milliseconds timeout) const;
    // For an active port whose owner waits for its next messages on its own thread for a
    // while: lend() stops the queue's reading, so what arrives meanwhile wakes no thread, and
    // takeReady() takes a message that has come (none when nothing has, or while the queue's
    // handler is reading: it hands that message to the handler). giveBack() lets the queue
    // read again a moment later, so loans in a row cost no system call; giveBack(true) at
    // once, for an owner that goes to sleep until the handler has run. One owner at a time.
    void lend() const;
    std::optional<MachMessage> takeReady() const;
    void giveBack(bool now = false) const;
    // Sleeps until one of the lent `ports` may have a message for takeReady(), or `timeout`
    // passes: an arrival wakes this thread alone.
    static void waitReady(std::span<const ReceivePort* const> ports, std::chrono::microseconds timeout);

private:
    explicit ReceivePort(std::shared_ptr<detail::ReceivePortCore> core) : core_(std::move(core)) {}
    std::shared_ptr<detail::ReceivePortCore> core_;
};

// A port made to have its receiving end moved to another process (sent as a descriptor value
// and adopted there); the maker keeps only send rights.
struct MovablePort {
    common::UniqueFd receiveEnd;
    std::shared_ptr<const SendRight> sendRight;
};
common::Result<MovablePort> makeMovablePort();

// A table of routines for a range of message ids (a subsystem): each request is answered on
// its reply port with id + 100 and the routine's return code; unknown ids get kMigBadId.
class RoutineTable {
public:
    // Fills `reply` (body, items) and returns a return code; kMigNoReply suppresses the answer.
    using Routine = common::RepeatingCallback<std::int32_t(const MachMessage& request, MachMessage& reply)>;
    static constexpr std::int32_t kMigNoReply = -305;

    RoutineTable(std::uint32_t firstId, std::vector<Routine> routines)
        : firstId_(firstId), routines_(std::move(routines)) {}

    // Runs the routine for `request` and sends its answer; false when the id is not ours.
    bool handle(const MachMessage& request) const;
    // Told of an answer that could not be sent for another reason than a reply port that is
    // gone or full (those the platform drops silently).
    void setSendErrorHandler(common::RepeatingCallback<void(std::int32_t)> handler) { sendError_ = std::move(handler); }
    // The return code an answer carries (first four bytes of its body, little-endian).
    static std::optional<std::int32_t> returnCodeOf(const MachMessage& reply);

private:
    std::uint32_t firstId_;
    std::vector<Routine> routines_;
    common::RepeatingCallback<void(std::int32_t)> sendError_;
};

// The platform's text for a return code of its message layer, as its tools print it.
std::string machErrorString(std::int32_t code);

}  // namespace platform::ipc

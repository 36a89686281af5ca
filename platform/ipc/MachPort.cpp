/*
 * Carries port messages over sockets and serves numbered routines on top of them. A private port
 * reads one end of a socket pair, while a named port accepts a socket per sender; both feed
 * readFrom(), which decodes messages and calls the handler on the port's queue. mutex_ guards the
 * handlers and the table of sources, and readMutex_ keeps the queue and takeReady() from reading
 * at once. An owner may also read for itself, with receive() before activation or with
 * takeReady(). RoutineTable picks a routine by message id and sends back its reply with the return
 * code in front.
 */
#include "platform/ipc/MachPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <map>
#include <mutex>

#include "platform/dispatch/Source.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/MessageSocket.h"
#include "platform/ipc/ServiceDirectory.h"

namespace platform::ipc {

using common::Error;
using common::PlatformError;
using common::Result;
using common::UniqueFd;
using common::Value;


namespace detail {

// Lives on its queue once active; each watched socket's source holds it until cancelled.
class ReceivePortCore : public std::enable_shared_from_this<ReceivePortCore> {
public:
    // Members are initialised in declaration order, so queue_ must stay declared before name_; the
    // other way round, the label would be moved away before the queue is named after it.
    explicit ReceivePortCore(std::string label) : queue_(Queue::serial(label)), name_(std::move(label)) {}

    // Private ports: the receiving end and the port's own send right.
    std::shared_ptr<MessageSocket> receiveEnd;
    // Kept so that makeSendRight() has something to copy. While it lives the sending end stays
    // open, so the end of the senders cannot show.
    std::shared_ptr<const SendRight> ownRight;
    // Named ports: the listening socket senders connect to.
    UniqueFd listening;
    bool named = false;

    // A named port looks itself up by name. A private port copies ownRight, which is empty after
    // setNoSendersHandler() and on an adopted port; both cases fail with Invalid.
    Result<std::shared_ptr<const SendRight>> makeSendRight() {
        if (named) return SendRight::lookUp(name_);
        std::lock_guard lock(mutex_);
        if (!ownRight) return common::fail(PlatformError::Invalid, "the port no longer makes send rights");
        return ownRight->copy(SendRight::Kind::Send);
    }

    // Call this before activate(). Sources already made keep their old queue, while senders
    // accepted later on a named port would be watched on the new one.
    void setHandler(Queue queue, common::RepeatingCallback<void(MachMessage)> handler) {
        std::lock_guard lock(mutex_);
        queue_ = std::move(queue);
        handler_ = std::move(handler);
    }

    // Drops the port's own send right, since otherwise the senders could never come to an end and
    // the handler would not run. A private port makes no more rights from here on, so call
    // makeSendRight() first.
    void setNoSendersHandler(common::OnceCallback<void()> handler) {
        std::lock_guard lock(mutex_);
        noSenders_ = std::move(handler);
        ownRight.reset();
    }

    void activate() {
        std::lock_guard lock(mutex_);
        if (active_) return;
        // This is never cleared, so a port activates once and receive() stays refused even after
        // cancel().
        active_ = true;
        if (named) {
            listenSource_ = Source::read(listening.borrow(), queue_);
            listenSource_.setEventHandler([self = shared_from_this()] { self->acceptSenders(); });
            listenSource_.activate();
        } else {
            watchLocked(receiveEnd, true);
        }
    }

    // Waits on the calling thread for a private port that is not yet active. An empty result means
    // that time ran out. Malformed packets and messages that do not decode are skipped without
    // extending the deadline.
    Result<std::optional<MachMessage>> receive(std::chrono::milliseconds timeout) {
        if (!receiveEnd) return common::fail(PlatformError::Unsupported, "a named port is only handled on its queue");
        {
            // An active port's queue reads the same socket, into the buffer a packet points into.
            std::lock_guard lock(mutex_);
            if (active_) return common::fail(PlatformError::Unsupported, "an active port is only handled on its queue");
        }
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto packet = receiveEnd->receive();
            if (!packet) {
                if (packet.error().is(PlatformError::Malformed)) continue;
                return common::fail(packet.error());
            }
            if (*packet) {
                if (auto message = decodeMachMessage(**packet)) return std::optional<MachMessage>(std::move(*message));
                continue;
            }
            // The socket is read before the clock is checked, so a timeout of 0 still picks up a
            // waiting message. Rounding up turns 0.4 ms left into a 1 ms wait; rounding down would
            // make it 0 and give up early.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::optional<MachMessage>();
            ScopedBlockingWait blocked;
            if (!receiveEnd->waitReadable(left)) return std::optional<MachMessage>();
        }
    }

    // The owner lends the source, reads with takeReady() and then calls giveBack(). Both calls do
    // nothing while the receive end is not watched: before activate(), after cancel(), once the
    // senders have ended, or on a named port.
    void lend() {
        if (Source source = receiveSource()) source.lend();
    }

    void giveBack(bool now) {
        Source source = receiveSource();
        if (!source) return;
        if (now) source.resume();
        else source.giveBack();
    }

    std::optional<MachMessage> takeReady() {
        // Never waits for the queue: if a read is under way there, the attempt fails and the
        // answer is empty. An empty answer therefore does not prove that no message is waiting.
        std::unique_lock reading(readMutex_, std::try_to_lock);
        if (!reading || !receiveEnd) return std::nullopt;
        for (;;) {
            auto packet = receiveEnd->receive();
            // The end of the senders is left to the queue's reading, which tells the no-senders
            // handler once the source is back.
            if (!packet && packet.error().is(PlatformError::Malformed)) continue;
            if (!packet || !*packet) return std::nullopt;
            if (auto message = decodeMachMessage(**packet)) return std::move(*message);
        }
    }

    // Empties the table under the lock and cancels the sources outside it. Clearing noSenders_
    // keeps a cancelled port from reporting the end of its senders later.
    void cancel() {
        std::map<MessageSocket*, Source> sources;
        Source listener;
        {
            std::lock_guard lock(mutex_);
            sources.swap(sources_);
            listener = std::move(listenSource_);
            listenSource_ = Source();
            noSenders_ = nullptr;
        }
        for (auto& [socket, source] : sources) source.cancel();
        if (listener) listener.cancel();
    }

private:
    // Returns a copy of the handle, so callers act on the source without holding mutex_.
    Source receiveSource() {
        std::lock_guard lock(mutex_);
        if (!receiveEnd) return Source();
        auto it = sources_.find(receiveEnd.get());
        return it == sources_.end() ? Source() : it->second;
    }

    // The caller holds mutex_, which guards both queue_ and the table written at the end.
    void watchLocked(const std::shared_ptr<MessageSocket>& socket, bool isReceiveEnd) {
        Source source = Source::read(socket->fd(), queue_);
        source.setEventHandler([self = shared_from_this(), socket, isReceiveEnd] { self->readFrom(socket, isReceiveEnd); });
        // The empty handler matters for its capture: it keeps the socket, and so the descriptor,
        // alive until the source has finished cancelling.
        source.setCancelHandler([socket] {});
        source.activate();
        sources_[socket.get()] = source;
    }

    // Gives each sender a socket and source of its own. Passing false below means that one sender
    // leaving ends only its own watch and does not count as the end of all senders.
    void acceptSenders() {
        for (;;) {
            int fd = ::accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) return;
            auto socket = std::make_shared<MessageSocket>(UniqueFd(fd));
            (void)socket->passSenderIdentity();
            std::lock_guard lock(mutex_);
            watchLocked(socket, false);
        }
    }

    // Drains one socket per wakeup. An empty packet means nothing more for now, while a receive
    // error other than Malformed ends the watch.
    void readFrom(const std::shared_ptr<MessageSocket>& socket, bool isReceiveEnd) {
        for (;;) {
            // A packet's bytes live in the socket's buffer until its next receive: an owner's
            // takeReady() must not read between the two.
            std::unique_lock reading(readMutex_);
            auto packet = socket->receive();
            if (!packet) {
                reading.unlock();
                if (packet.error().is(PlatformError::Malformed)) continue;  // destroyed, as a bad message is
                stopWatching(socket, isReceiveEnd);
                return;
            }
            if (!*packet) return;
            auto message = decodeMachMessage(**packet);
            // Released before the handler runs, so the handler may call takeReady() itself: trying
            // to lock a std::mutex that the same thread already holds is undefined.
            reading.unlock();
            if (!message) continue;
            common::RepeatingCallback<void(MachMessage)> handler;
            {
                std::lock_guard lock(mutex_);
                handler = handler_;
            }
            if (handler) handler(std::move(*message));
        }
    }

    // The end of a sender's stream; on the receive end it means no send right remains.
    void stopWatching(const std::shared_ptr<MessageSocket>& socket, bool isReceiveEnd) {
        Source source;
        common::OnceCallback<void()> noSenders;
        {
            std::lock_guard lock(mutex_);
            auto it = sources_.find(socket.get());
            if (it != sources_.end()) {
                source = it->second;
                sources_.erase(it);
            }
            // Moving the callback out lets it run at most once, and it is called below without the
            // lock, so it may use the port.
            if (isReceiveEnd) noSenders = std::move(noSenders_);
        }
        if (source) source.cancel();
        if (noSenders) std::move(noSenders)();
    }

    Queue queue_;
    const std::string name_;
    std::mutex mutex_;
    std::mutex readMutex_;
    bool active_ = false;
    common::RepeatingCallback<void(MachMessage)> handler_;
    common::OnceCallback<void()> noSenders_;
    Source listenSource_;
    // Keyed by address. The source's handlers share ownership of the socket, which keeps the
    // address from being reused while it is watched.
    std::map<MessageSocket*, Source> sources_;
};

}  // namespace detail

// Sender recording is turned on before the send right exists, so no message can be sent ahead of
// it.
Result<ReceivePort> ReceivePort::create(std::string label, Sender sender) {
    TRY_ASSIGN(auto ends, MessageSocket::pair());
    if (sender == Sender::Recorded) TRY(ends.first.passSenderIdentity());
    auto core = std::make_shared<detail::ReceivePortCore>(std::move(label));
    core->receiveEnd = std::make_shared<MessageSocket>(std::move(ends.first));
    core->ownRight = std::make_shared<const SendRight>(ends.second.release(), SendRight::Kind::Send);
    return ReceivePort(std::move(core));
}

// Under a launch service hand-over a name can be checked in once, because the descriptor is given
// away. It is made non-blocking since acceptSenders() loops until accept4 fails.
Result<ReceivePort> ReceivePort::checkIn(std::string_view name) {
    TRY_ASSIGN(UniqueFd fd, takeListeningSocket(name));
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
    int on = 1;
    // Accepted senders' sockets inherit it: every message comes stamped with its sender.
    ::setsockopt(fd.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    auto core = std::make_shared<detail::ReceivePortCore>(std::string(name));
    core->listening = std::move(fd);
    core->named = true;
    return ReceivePort(std::move(core));
}

// Wraps a bare receive end, such as the one makeMovablePort() returns. No send right is kept, so
// makeSendRight() fails here; the right that came with the port must be used instead.
Result<ReceivePort> ReceivePort::adopt(UniqueFd receiveEnd, std::string label, Sender sender) {
    ::fcntl(receiveEnd.get(), F_SETFL, ::fcntl(receiveEnd.get(), F_GETFL) | O_NONBLOCK);
    auto socket = std::make_shared<MessageSocket>(std::move(receiveEnd));
    if (sender == Sender::Recorded) TRY(socket->passSenderIdentity());
    auto core = std::make_shared<detail::ReceivePortCore>(std::move(label));
    core->receiveEnd = std::move(socket);
    return ReceivePort(std::move(core));
}

Result<MovablePort> makeMovablePort() {
    TRY_ASSIGN(auto ends, MessageSocket::pair());
    return MovablePort{ends.first.release(), std::make_shared<const SendRight>(ends.second.release(), SendRight::Kind::Send)};
}

Result<std::shared_ptr<const SendRight>> ReceivePort::makeSendRight() const { return core_->makeSendRight(); }
void ReceivePort::setHandler(Queue queue, common::RepeatingCallback<void(MachMessage)> handler) const {
    core_->setHandler(std::move(queue), std::move(handler));
}
void ReceivePort::setNoSendersHandler(common::OnceCallback<void()> handler) const {
    core_->setNoSendersHandler(std::move(handler));
}
void ReceivePort::activate() const { core_->activate(); }
void ReceivePort::cancel() const { core_->cancel(); }
Result<std::optional<MachMessage>> ReceivePort::receive(std::chrono::milliseconds timeout) const {
    return core_->receive(timeout);
}
void ReceivePort::lend() const { core_->lend(); }
std::optional<MachMessage> ReceivePort::takeReady() const { return core_->takeReady(); }
void ReceivePort::giveBack(bool now) const { core_->giveBack(now); }

// Returns when a port is readable, time runs out or a signal interrupts, without saying which;
// takeReady() on each port tells. Named ports have no receive end and are left out.
void ReceivePort::waitReady(std::span<const ReceivePort* const> ports, std::chrono::microseconds timeout) {
    std::vector<pollfd> fds;
    for (const ReceivePort* port : ports)
        if (port->core_->receiveEnd) fds.push_back({port->core_->receiveEnd->fd().get(), POLLIN, 0});
    const auto micros = std::max<std::int64_t>(timeout.count(), 0);
    // 2,500,000 microseconds become 2 s and 500,000,000 ns. A negative timeout was raised to 0
    // above, which polls without waiting.
    const timespec wait{static_cast<time_t>(micros / 1000000), static_cast<long>(micros % 1000000 * 1000)};
    ScopedBlockingWait blocked;
    (void)::ppoll(fds.data(), fds.size(), &wait, nullptr);
}

// The result says whether the id belongs to this table, not whether the routine succeeded or a
// reply was sent.
bool RoutineTable::handle(const MachMessage& request) const {
    // The lower bound is tested first, so the subtraction cannot go negative. With firstId_ 400
    // and three routines, ids 400 to 402 are served; 402 picks index 2 and is answered with id
    // 502.
    bool ours = request.id >= firstId_ && request.id - firstId_ < routines_.size();
    MachMessage reply;
    reply.id = request.id + 100;
    std::int32_t code = ours ? routines_[request.id - firstId_](request, reply) : kMigBadId;
    if (code == kMigNoReply || !request.replyPort) return ours;
    if (!ours) reply.body.clear();
    // The return code goes in front of the routine's own data, low byte first: 258 becomes 02 01
    // 00 00.
    common::Bytes body(4);
    for (int i = 0; i < 4; ++i) body[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(code) >> (8 * i));
    body.insert(body.end(), reply.body.begin(), reply.body.end());
    reply.body = std::move(body);
    // A reply the client is no longer waiting for is dropped, as the platform does.
    const std::int32_t sent = request.replyPort->send(reply, std::chrono::milliseconds(0));
    if (sent != kMachSuccess && sent != kMachSendInvalidDestination && sent != kMachSendTimedOut && sendError_)
        sendError_(sent);
    return ours;
}

std::string machErrorString(std::int32_t code) {
    switch (code) {
    case kMachSuccess: return "(os/kern) successful";
    case kMachSendInvalidDestination: return "(ipc/send) invalid destination port";
    case kMachSendTimedOut: return "(ipc/send) timed out";
    case kMigTypeError: return "(ipc/mig) type check error";
    case kMigReplyMismatch: return "(ipc/mig) wrong reply message ID";
    case kMigBadId: return "(ipc/mig) bad request message ID";
    case kMigBadArguments: return "(ipc/mig) bad arguments";
    case RoutineTable::kMigNoReply: return "(ipc/mig) no reply should be sent";
    default: return "unknown error code";
    }
}

// Undoes the prefix that handle() writes: 02 01 00 00 gives 2 + 1 * 256 = 258. A body shorter than
// four bytes holds no code; the routine's data starts at byte 4.
std::optional<std::int32_t> RoutineTable::returnCodeOf(const MachMessage& reply) {
    if (reply.body.size() < 4) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(reply.body[i]) << (8 * i);
    return static_cast<std::int32_t>(v);
}

}  // namespace platform::ipc

#include "platform/ipc/ConnectionCore.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <thread>
#include <vector>

#include "platform/ipc/ServiceDirectory.h"
#include "platform/ipc/WireCodec.h"

namespace platform::ipc::detail {

using common::Error;
using common::PlatformError;
using common::Result;
using common::Value;

namespace {

enum FrameKind : std::uint8_t { kMessage = 1, kRequest = 2, kReply = 3, kNoReply = 4 };

Error invalid(std::string why) { return Error(PlatformError::Invalid, std::move(why)); }

// A packet's frame: its kind, the serial of requests and replies, and the body.
Result<void> encodeFrame(WireWriter& writer, std::uint8_t kind, std::uint64_t serial, const Value* body) {
    writer.byte(kind);
    if (kind != kMessage) writer.varint(serial);
    if (body) TRY(writer.value(*body));
    return {};
}

// Every live connection, for termination notices.
struct Registry {
    std::mutex mutex;
    std::vector<std::weak_ptr<ConnectionCore>> cores;
};
Registry& registry() {
    static Registry r;
    return r;
}

// The event the queue's reader runs on this thread now, and the socket it came on: a reply
// sent from its handler goes out there without taking the lock to find it.
struct DirectRun {
    const ConnectionCore* core;
    std::uint64_t generation;
    MessageSocket* socket;
};
thread_local const DirectRun* tDirectRun = nullptr;

void registerCore(const std::shared_ptr<ConnectionCore>& core) {
    std::lock_guard lock(registry().mutex);
    auto& cores = registry().cores;
    std::erase_if(cores, [](const auto& w) { return w.expired(); });
    cores.push_back(core);
}

}  // namespace

ConnectionCore::ConnectionCore(Kind kind, std::string serviceName, ServiceTrust trust)
    : kind_(kind),
      serviceName_(std::move(serviceName)),
      trust_(trust),
      queue_(Queue::serial(serviceName_.empty() ? "ipc.connection" : serviceName_)) {}

ConnectionCore::~ConnectionCore() { delete spareReplyState_.load(std::memory_order_acquire); }

Message::ReplyState* ConnectionCore::takeReplyState(std::uint64_t serial, std::uint64_t generation) {
    Message::ReplyState* state = spareReplyState_.exchange(nullptr, std::memory_order_acq_rel);
    if (!state) {
        state = new Message::ReplyState;
    } else {
        state->taken.store(false, std::memory_order_relaxed);
        state->holders.store(1, std::memory_order_relaxed);
    }
    state->serial = serial;
    state->generation = generation;
    return state;
}

void ConnectionCore::keepReplyState(Message::ReplyState* state) noexcept {
    delete spareReplyState_.exchange(state, std::memory_order_acq_rel);
}

std::shared_ptr<ConnectionCore> ConnectionCore::forEndpoint(common::UniqueFd connector) {
    auto core = std::make_shared<ConnectionCore>(Kind::Endpoint, "", ServiceTrust::AnyUser);
    core->connector_ = std::move(connector);
    return core;
}

Result<std::shared_ptr<ConnectionCore>> ConnectionCore::forPeer(MessageSocket socket) {
    TRY_ASSIGN(Peer peer, Peer::fromSocket(socket.fd()));
    auto core = std::make_shared<ConnectionCore>(Kind::Peer, "", ServiceTrust::AnyUser);
    core->peer_ = std::move(peer);
    core->socket_ = std::make_shared<MessageSocket>(std::move(socket));
    return core;
}

void ConnectionCore::setTargetQueue(Queue queue) {
    std::lock_guard lock(mutex_);
    queue_ = std::move(queue);
}

void ConnectionCore::setEventHandler(EventHandler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::make_shared<const EventHandler>(std::move(handler));
}

void ConnectionCore::activate() {
    std::unique_lock lock(mutex_);
    if (activated_ || state_ == State::Invalid) return;
    activated_ = true;
    registerCore(shared_from_this());
    if (kind_ == Kind::Peer) {
        MessageSocket socket = std::move(*socket_);
        startReadingLocked(std::move(socket));
        return;
    }
    auto connected = connectLocked();
    std::uint64_t generation = generation_;
    lock.unlock();
    if (!connected) disconnect(generation, connected.error(), true);
}

Result<void> ConnectionCore::connectLocked() {
    if (kind_ == Kind::Endpoint) {
        TRY_ASSIGN(auto ends, MessageSocket::pair());
        int theirs = ends.second.fd().get();
        // The listener takes the other end as a new peer; one byte carries it.
        char tag = 'c';
        iovec iov{&tag, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &theirs, sizeof theirs);
        if (::sendmsg(connector_.get(), &msg, MSG_NOSIGNAL) < 0)
            return common::fail(invalid("the endpoint's listener is gone"));
        peer_ = Peer::self().value_or(Peer());
        startReadingLocked(std::move(ends.first));
        return {};
    }
    TRY_ASSIGN(auto path, serviceSocketPath(serviceName_));
    auto socket = MessageSocket::connect(path.string());
    if (!socket) return common::fail(invalid("no such service: " + serviceName_));
    TRY_ASSIGN(Peer server, Peer::fromSocket(socket->fd()));
    if (trust_ == ServiceTrust::Privileged && server.uid() != 0)
        return common::fail(invalid("the service " + serviceName_ + " does not run privileged"));
    peer_ = std::move(server);
    startReadingLocked(std::move(*socket));
    return {};
}

void ConnectionCore::startReadingLocked(MessageSocket socket) {
    socket.setBlocking();  // for synchronous waiters; the other reads and sends never wait in the kernel
    auto shared = std::make_shared<MessageSocket>(std::move(socket));
    socket_ = shared;
    state_ = State::Connected;
    std::uint64_t generation = ++generation_;
    readSource_ = Source::read(shared->fd(), queue_);
    // The handlers hold the core and the socket until the source is cancelled, which keeps
    // an active connection alive without handles and its descriptor open while it is watched.
    readSource_.setEventHandler([self = shared_from_this(), shared, generation, source = readSource_] {
        // Each event runs before the next read, so a reply goes out before any read that finds
        // the socket empty; on the reactor's thread one packet per run, since the source tells
        // whether more waits. A synchronous waiter reading meanwhile takes the packets; the
        // source fires again for any that arrive after it let go, once the waiter's loan of it
        // comes back (at once when a reply that runs on a queue is due, else a moment later).
        const bool one = source.keepsWatching();
        for (;;) {
            Direct direct;
            const ReadOutcome read = self->readOne(shared, generation, direct);
            if (direct.message && direct.handler && *direct.handler) {
                const DirectRun run{self.get(), generation, shared.get()};
                const DirectRun* outer = std::exchange(tDirectRun, &run);
                (*direct.handler)(std::move(*direct.message));
                tDirectRun = outer;
            }
            // Events put into the inbox by anyone else have a drain of their own coming.
            if (direct.queued) self->drainInbox();
            if (read != ReadOutcome::Packet || one) return;
        }
    });
    readSource_.setCancelHandler([shared] {});
    readSource_.activate();
}

Result<std::shared_ptr<MessageSocket>> ConnectionCore::socketLocked() {
    if (state_ == State::Invalid) return common::fail(invalid("the connection is invalid"));
    if (!activated_) return common::fail(invalid("the connection is not active"));
    if (state_ == State::Disconnected) TRY(connectLocked());
    return socket_;
}

void ConnectionCore::transmit(std::uint8_t kind, std::uint64_t serial, const Value* body,
                              std::optional<std::uint64_t> replyGeneration) {
    WireWriter writer;
    if (auto encoded = encodeFrame(writer, kind, serial, body); !encoded) {
        // A request whose body has no wire form fails its own reply handler at once.
        failRequest(kind, serial, encoded.error());
        return;
    }
    // A reply from the handler of the event being read goes out on the socket that event came
    // on. Once the connection ended that socket is shut down, and the send fails as the reply
    // would have been dropped.
    if (const DirectRun* run = tDirectRun; replyGeneration && run && run->core == this &&
                                           run->generation == *replyGeneration) {
        (void)run->socket->send(writer.written(), writer.descriptors());
        return;
    }
    std::shared_ptr<MessageSocket> socket;
    {
        std::unique_lock lock(mutex_);
        if (replyGeneration && (state_ != State::Connected || generation_ != *replyGeneration)) return;
        auto s = socketLocked();
        std::uint64_t generation = generation_;
        if (!s) {
            bool connectFailed = state_ != State::Invalid && activated_;
            lock.unlock();
            failRequest(kind, serial, s.error());
            if (connectFailed) disconnect(generation, s.error(), true);
            return;
        }
        socket = std::move(*s);
        if (kind == kRequest) {
            auto it = pending_.find(serial);
            if (it != pending_.end()) it->second.generation = generation;
        }
    }
    // A failed send means the peer is gone; the reader sees the end and fails the replies.
    (void)socket->send(writer.written(), writer.descriptors());
}

void ConnectionCore::failRequest(std::uint8_t kind, std::uint64_t serial, const Error& error) {
    // Only our own requests have pending handlers; a reply's serial is the peer's numbering.
    if (kind != kRequest) return;
    std::unique_lock lock(mutex_);
    auto node = pending_.extract(serial);
    lock.unlock();
    if (node) runReply(std::move(node.mapped()), common::fail(error));
}

void ConnectionCore::addPendingLocked(std::uint64_t serial, Pending pending) {
    if (!spareNode_) {
        pending_.emplace(serial, std::move(pending));
        return;
    }
    spareNode_.key() = serial;
    spareNode_.mapped() = std::move(pending);
    pending_.insert(std::move(spareNode_));
}

void ConnectionCore::send(const Value& message) { transmit(kMessage, 0, &message); }

void ConnectionCore::sendWithReply(const Value& message, Queue queue, ReplyHandler handler) {
    std::uint64_t serial;
    {
        std::lock_guard lock(mutex_);
        serial = nextSerial_.fetch_add(1, std::memory_order_relaxed);
        addPendingLocked(serial, Pending{generation_, std::move(queue), std::move(handler)});
        // The reply must not wait for a synchronous wait's loan to come back.
        if (readSource_) readSource_.reclaim();
    }
    transmit(kRequest, serial, &message);
}

void ConnectionCore::sendReply(std::uint64_t serial, std::uint64_t generation, const Value& body) {
    transmit(kReply, serial, &body, generation);
}

void ConnectionCore::sendNoReply(std::uint64_t serial, std::uint64_t generation) {
    transmit(kNoReply, serial, nullptr, generation);
}

void ConnectionCore::barrier(common::OnceCallback<void()> block) {
    // Sends leave synchronously, so everything sent before is out already; the block still
    // runs after the events queued so far.
    Queue q;
    {
        std::lock_guard lock(mutex_);
        q = queue_;
    }
    q.async(std::move(block));
}

std::optional<Peer> ConnectionCore::peer() {
    std::lock_guard lock(mutex_);
    return peer_;
}

ConnectionCore::ReadOutcome ConnectionCore::readOne(const std::shared_ptr<MessageSocket>& socket,
                                                    std::uint64_t generation, Direct& direct) {
    std::unique_lock reading(readMutex_, std::try_to_lock);
    if (!reading) return ReadOutcome::Busy;
    return readHeld(reading, socket, generation, nullptr, &direct);
}

ConnectionCore::ReadOutcome ConnectionCore::readHeld(std::unique_lock<std::mutex>& reading,
                                                     const std::shared_ptr<MessageSocket>& socket,
                                                     std::uint64_t generation, SyncWait* wait, Direct* direct) {
    // Only synchronous waiters sleep in the receive.
    Result<std::optional<Packet>> packet = wait ? socket->receiveWaiting() : socket->receive();
    if (!packet) {
        releaseReading(reading, wait != nullptr);
        bool endOfPeer = packet.error().is(PlatformError::Interrupted);
        // A service that went away can be started again; anything else ends the connection.
        bool restartable = kind_ == Kind::Service && endOfPeer;
        disconnect(generation, restartable ? Error(PlatformError::Interrupted, "the service went away")
                                           : invalid(endOfPeer ? "the peer closed the connection"
                                                               : packet.error().description()),
                   !restartable);
        return ReadOutcome::Ended;
    }
    if (!*packet) {
        releaseReading(reading, wait != nullptr);
        return ReadOutcome::Empty;
    }
    auto handled = handlePacket(**packet, generation, direct);
    // A waiter whose own reply this was has left the waiters already.
    releaseReading(reading, wait && wait->registered);
    if (!handled) {
        disconnect(generation, invalid("bad message from the peer: " + handled.error().description()), true);
        return ReadOutcome::Ended;
    }
    return ReadOutcome::Packet;
}

void ConnectionCore::releaseReading(std::unique_lock<std::mutex>& reading, bool callerWaits) {
    reading.unlock();
    if (syncWaiters_.load(std::memory_order_acquire) <= (callerWaits ? 1 : 0)) return;
    std::lock_guard lock(mutex_);
    // The caller's own too, when it waits: a spurious wake-up costs it one check.
    for (SyncWait* wait : syncWaits_) wait->wake->signal();
}

void ConnectionCore::SyncWake::signal() {
    signalled.store(true, std::memory_order_release);
    const std::uint64_t one = 1;
    (void)!::write(fd.get(), &one, sizeof one);
}

void ConnectionCore::SyncWake::sleep() {
    pollfd p{fd.get(), POLLIN, 0};
    ::poll(&p, 1, -1);
    clear();
}

void ConnectionCore::SyncWake::clear() {
    // A signal whose write is still on its way stays counted: the next sleep then returns at
    // once, and its caller checks again.
    if (!signalled.exchange(false, std::memory_order_acq_rel)) return;
    std::uint64_t count;
    (void)!::read(fd.get(), &count, sizeof count);
}

void ConnectionCore::drainInbox() {
    // Whoever puts an event into the inbox drains it after (the queue's reader at once, a
    // synchronous reader and deliver() by a drain they queue), so what arrives after the last
    // event taken here has a drain of its own coming: no lock just to find the inbox empty.
    for (bool more = true; more;) {
        std::optional<Result<Message>> event;
        std::shared_ptr<const EventHandler> handler;
        {
            std::lock_guard lock(mutex_);
            if (inbox_.empty()) return;
            event.emplace(std::move(inbox_.front()));
            inbox_.pop_front();
            more = !inbox_.empty();
            handler = handler_;
        }
        if (handler && *handler) (*handler)(std::move(*event));
    }
}

Result<Message> ConnectionCore::sendWithReplySync(const Value& message) {
    // Its owner may let the connection go on another thread while this one waits; the
    // cancellation then ends the wait (the socket is shut down), which must not find it freed.
    const auto keep = shared_from_this();
    // One wake-up per waiting thread, kept for its next waits: signalled when another thread
    // took the reply, or let go of the reading while this one waited for its turn.
    thread_local SyncWake tWake{common::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))};
    // Lives on this stack: the wait outlasts every use of it (see SyncWait).
    SyncWait wait(&tWake, nextSerial_.fetch_add(1, std::memory_order_relaxed));
    // Encoded first: a body with no wire form fails before anything is registered.
    WireWriter writer;
    TRY(encodeFrame(writer, kRequest, wait.serial, &message));
    // This thread reads the socket meanwhile, so the reactor need not watch it: a reply then
    // wakes only this thread. Lent before the request leaves, or a quick reply would wake the
    // reactor too. The source takes over again a moment after the wait, so waits in a row
    // switch the reactor's interest neither off nor on (at once when a reply that no waiter
    // reads is due). One lock registers the wait and the request and takes the socket
    // (connecting an idle service first), which the first read uses.
    std::shared_ptr<MessageSocket> socket;
    std::uint64_t generation;
    {
        std::unique_lock lock(mutex_);
        auto s = socketLocked();
        generation = generation_;
        if (!s) {
            const bool connectFailed = state_ != State::Invalid && activated_;
            lock.unlock();
            if (connectFailed) disconnect(generation, s.error(), true);
            return common::fail(s.error());
        }
        socket = std::move(*s);
        wait.generation = generation;
        wait.source = readSource_;
        syncWaits_.push_back(&wait);
        syncWaiters_.fetch_add(1, std::memory_order_release);
    }
    if (wait.source) wait.source.lend();
    // A failed send means the peer is gone; the read below sees the end.
    (void)socket->send(writer.written(), writer.descriptors());
    auto done = [&] { return wait.ready.load(std::memory_order_acquire); };
    ScopedBlockingWait blocked;
    bool first = true;
    while (!done()) {
        std::unique_lock reading(readMutex_, std::try_to_lock);
        if (!reading) {
            // Another thread reads: it takes the reply for this one too, or lets go and wakes it.
            wait.wake->sleep();
            continue;
        }
        // The first read uses the socket the request went out on: one that was ended since
        // then reads as ended, and the ending failed the request.
        if (!std::exchange(first, false)) {
            std::lock_guard lock(mutex_);
            // A socket made since the request left never carries its reply: the ending of the
            // request's own socket fails it and wakes this thread, which must not sleep in
            // the new one's receive meanwhile.
            socket = generation_ == wait.generation ? socket_ : nullptr;
            generation = generation_;
        }
        // Checked while reading is ours: a reply an earlier reader took is in the result.
        if (done()) {
            releaseReading(reading, true);
            break;
        }
        if (!socket) {
            // Disconnected: the reply handler hears it from the disconnection, and wakes us.
            releaseReading(reading, true);
            wait.wake->sleep();
            continue;
        }
        // Sleeps in the receive; a disconnection shuts the socket down, which ends it.
        readHeld(reading, socket, generation, &wait);
    }
    // This thread's own read of its reply ended the wait already, under the lock it took then.
    if (wait.registered) {
        std::lock_guard lock(mutex_);
        endSyncWaitLocked(wait);
    }
    if (wait.resumeSource) wait.source.resume();
    wait.wake->clear();
    // Another thread that set the reply has let go of it.
    if (!wait.setHere) std::lock_guard lock(wait.mutex);
    return std::move(*wait.result);
}

void ConnectionCore::endSyncWaitLocked(SyncWait& wait) {
    syncWaits_.erase(std::find(syncWaits_.begin(), syncWaits_.end(), &wait));
    syncWaiters_.fetch_sub(1, std::memory_order_release);
    wait.registered = false;
    if (!wait.source) return;
    // Under the lock, against a request made meanwhile: it finds the loan given back and
    // reclaims it, or this finds its reply due and ends the loan once the lock is let go.
    if (!pending_.empty())
        wait.resumeSource = true;
    else
        wait.source.giveBack();
}

ConnectionCore::SyncWait* ConnectionCore::claimSyncReplyLocked(std::uint64_t serial) {
    for (SyncWait* wait : syncWaits_) {
        if (wait->serial != serial || wait->replyTaken) continue;
        wait->replyTaken = true;
        return wait;
    }
    return nullptr;
}

void ConnectionCore::SyncWait::set(Result<Message> reply) {
    if (std::this_thread::get_id() == thread) {
        result = std::move(reply);
        setHere = true;
        ready.store(true, std::memory_order_relaxed);
        return;
    }
    std::lock_guard lock(mutex);
    result = std::move(reply);
    ready.store(true, std::memory_order_release);
    wake->signal();
}

Result<void> ConnectionCore::handlePacket(Packet& packet, std::uint64_t generation, Direct* direct) {
    WireReader reader(packet.bytes, packet.descriptors);
    std::uint8_t kind = TRY(reader.byte());
    std::uint64_t serial = kind == kMessage ? 0 : TRY(reader.varint());
    Value body;
    if (kind != kNoReply) TRY(reader.value(body));
    if (!reader.atEnd()) return common::fail(PlatformError::Malformed, "bytes after the message");
    if (kind != kNoReply && !body.isDictionary()) return common::fail(PlatformError::Malformed, "not a dictionary");

    std::unique_lock lock(mutex_);
    // Not value_or(): a default Peer allocates, on every packet.
    Peer peer = peer_ ? *peer_ : Peer();
    switch (kind) {
    case kMessage:
    case kRequest: {
        std::optional<std::uint64_t> replySerial;
        if (kind == kRequest) replySerial = serial;
        Message message(std::move(body), std::move(peer), shared_from_this(), replySerial, generation);
        // The queue's reader runs it next when nothing is before it; else it queues behind
        // the rest, drained by that reader right after, or by a sync reader's queued drain.
        if (direct && inbox_.empty()) {
            direct->message = std::move(message);
            direct->handler = handler_;
            return {};
        }
        inbox_.push_back(std::move(message));
        if (direct)
            direct->queued = true;
        else
            queue_.async([self = shared_from_this()] { self->drainInbox(); });  // a synchronous waiter read it
        return {};
    }
    case kReply:
    case kNoReply: {
        auto reply = [&]() -> Result<Message> {
            if (kind == kReply) return Message(std::move(body), std::move(peer), shared_from_this(), std::nullopt);
            return common::fail(PlatformError::Cancelled, "the peer dropped the request unanswered");
        };
        if (SyncWait* wait = claimSyncReplyLocked(serial)) {
            if (wait->thread != std::this_thread::get_id()) {
                lock.unlock();
                wait->set(reply());
                return {};
            }
            // The waiting thread's own reply, the common case: its wait ends under this lock,
            // and the reply is made where the wait returns it from.
            endSyncWaitLocked(*wait);
            lock.unlock();
            wait->result.emplace(reply());
            wait->setHere = true;
            wait->ready.store(true, std::memory_order_relaxed);
            return {};
        }
        auto node = pending_.extract(serial);
        // A reply nobody waits for (a duplicate, or a made-up serial) is the peer's fault.
        if (!node) return common::fail(PlatformError::Malformed, "reply to no request");
        Pending pending = std::move(node.mapped());
        if (!spareNode_) spareNode_ = std::move(node);
        lock.unlock();
        runReply(std::move(pending), reply());
        return {};
    }
    default: return common::fail(PlatformError::Malformed, "unknown frame");
    }
}

void ConnectionCore::runReply(Pending pending, Result<Message> result) {
    pending.queue.async([handler = std::move(pending.handler), result = std::move(result)]() mutable {
        std::move(handler)(std::move(result));
    });
}

void ConnectionCore::deliver(Result<Message> event) {
    Queue q;
    {
        std::lock_guard lock(mutex_);
        inbox_.push_back(std::move(event));
        q = queue_;
    }
    q.async([self = shared_from_this()] { self->drainInbox(); });
}

void ConnectionCore::disconnect(std::uint64_t generation, Error error, bool final) {
    std::vector<Pending> failed;
    std::vector<SyncWait*> failedWaits;
    Source source;
    {
        std::lock_guard lock(mutex_);
        // Two readers may both find the same socket ended: it ends once.
        if (state_ == State::Invalid || generation != generation_ || (state_ == State::Disconnected && !final)) return;
        for (SyncWait* wait : syncWaits_) {
            if (wait->replyTaken || wait->generation > generation) continue;
            wait->replyTaken = true;
            failedWaits.push_back(wait);
        }
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (it->second.generation <= generation) {
                failed.push_back(std::move(it->second));
                it = pending_.erase(it);
            } else {
                ++it;
            }
        }
        state_ = final ? State::Invalid : State::Disconnected;
        // Wakes a synchronous waiter sleeping in its receive; what was sent stays readable.
        if (socket_) socket_->shutdown();
        socket_.reset();
        source = std::move(readSource_);
        readSource_ = Source();
    }
    if (source) source.cancel();
    for (SyncWait* wait : failedWaits) wait->set(common::fail(error));
    for (Pending& p : failed) runReply(std::move(p), common::fail(error));
    deliver(common::fail(error));
    if (final) {
        // The handler has seen its last event; releasing it breaks cycles through captures.
        Queue q = queue();
        q.async([self = shared_from_this()] {
            std::lock_guard lock(self->mutex_);
            self->handler_ = nullptr;
        });
    }
}

void ConnectionCore::deliverTerminationImminent() {
    {
        std::lock_guard lock(mutex_);
        if (!activated_ || state_ == State::Invalid) return;
    }
    deliver(common::fail(Error(std::string(kIpcErrorDomain), static_cast<std::int64_t>(IpcError::TerminationImminent),
                               "the process is about to be ended")));
}

bool ConnectionCore::isOpenPeer() {
    std::lock_guard lock(mutex_);
    return kind_ == Kind::Peer && state_ != State::Invalid;
}

void ConnectionCore::cancel() {
    std::uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::Invalid) return;
        if (!activated_ || state_ != State::Connected) {
            // Nothing is read: end it here, with the same events.
            ++generation_;
        }
        generation = generation_;
    }
    disconnect(generation, invalid("the connection was cancelled"), true);
}

}  // namespace platform::ipc::detail

namespace platform::ipc {

void notifyTerminationImminent() {
    std::vector<std::shared_ptr<detail::ConnectionCore>> live;
    {
        std::lock_guard lock(detail::registry().mutex);
        for (auto& weak : detail::registry().cores)
            if (auto core = weak.lock()) live.push_back(std::move(core));
    }
    for (auto& core : live) core->deliverTerminationImminent();
}

std::size_t openPeerConnectionCount() {
    std::vector<std::shared_ptr<detail::ConnectionCore>> live;
    {
        std::lock_guard lock(detail::registry().mutex);
        for (auto& weak : detail::registry().cores)
            if (auto core = weak.lock()) live.push_back(std::move(core));
    }
    return static_cast<std::size_t>(std::count_if(live.begin(), live.end(), [](auto& core) { return core->isOpenPeer(); }));
}

}  // namespace platform::ipc

#include "platform/ipc/MachPort.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <map>
#include <mutex>

#include "platform/dispatch/Source.h"
#include "platform/ipc/MessageSocket.h"
#include "platform/ipc/ServiceDirectory.h"
#include "platform/ipc/WireCodec.h"

namespace platform::ipc {

using common::Error;
using common::PlatformError;
using common::Result;
using common::UniqueFd;
using common::Value;

namespace {

constexpr std::string_view kIdKey = "i", kBodyKey = "b", kItemsKey = "t", kReplyKey = "r";

Result<UniqueFd> duplicate(common::BorrowedFd fd) {
    int copy = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return common::fail(Error::posix(errno, "duplicating a port right"));
    return UniqueFd(copy);
}

ino_t inodeOf(common::BorrowedFd fd) {
    struct stat st {};
    return ::fstat(fd.get(), &st) == 0 ? st.st_ino : 0;
}

Result<MachMessage> decodeMessage(Packet& packet) {
    TRY_ASSIGN(Value v, decodeValue(packet.bytes, packet.descriptors));
    auto id = v.uint64At(kIdKey);
    const common::Bytes* body = v.dataAt(kBodyKey);
    const common::Array* items = v.arrayAt(kItemsKey);
    if (!id || *id > UINT32_MAX || !body || !items) return common::fail(PlatformError::Malformed, "not a port message");
    MachMessage m;
    m.id = static_cast<std::uint32_t>(*id);
    m.body = *body;
    m.items = *items;
    if (const Value* reply = v.find(kReplyKey)) {
        const SendRight* right = sendRightIn(*reply);
        if (!right || right->kind() != SendRight::Kind::SendOnce)
            return common::fail(PlatformError::Malformed, "the reply port is not a send-once right");
        m.replyPort = std::static_pointer_cast<const SendRight>(reply->opaqueRef());
    }
    if (packet.sender) {
        const ucred& c = *packet.sender;
        std::uint64_t unique = packet.senderPidfd.valid() ? uniqueProcessIdOf(packet.senderPidfd.borrow()) : 0;
        m.audit.words = {c.uid, c.uid, c.gid, c.uid, c.gid, static_cast<std::uint32_t>(c.pid), 0,
                         static_cast<std::uint32_t>(unique)};
    }
    return m;
}

}  // namespace

Value SendRight::value(std::shared_ptr<const SendRight> right) {
    return Value(std::shared_ptr<const common::Opaque>(std::move(right)));
}

Result<std::shared_ptr<const SendRight>> SendRight::lookUp(std::string_view name) {
    TRY_ASSIGN(auto path, serviceSocketPath(name));
    auto socket = MessageSocket::connect(path.string());
    if (!socket) return common::fail(PlatformError::NotFound, "no port named " + std::string(name));
    return std::make_shared<const SendRight>(socket->release(), Kind::Send);
}

std::int32_t SendRight::send(const MachMessage& message, std::optional<std::chrono::milliseconds> timeout) const {
    if (kind_ == Kind::SendOnce && used_.exchange(true)) return kMachSendInvalidDestination;
    Value v;
    v.set(std::string(kIdKey), Value::uint32(message.id));
    v.set(std::string(kBodyKey), message.body);
    v.set(std::string(kItemsKey), message.items);
    if (message.replyPort) v.set(std::string(kReplyKey), SendRight::value(message.replyPort));
    WireWriter writer;
    if (!writer.value(v)) return kMigTypeError;
    auto sent = MessageSocket::sendOn(fd_.borrow(), writer.bytes(), writer.descriptors(), timeout);
    if (sent) return kMachSuccess;
    return sent.error().is(PlatformError::Timeout) ? kMachSendTimedOut : kMachSendInvalidDestination;
}

Result<std::shared_ptr<const SendRight>> SendRight::makeSendOnce() const {
    TRY_ASSIGN(UniqueFd copy, duplicate(fd_.borrow()));
    return std::make_shared<const SendRight>(std::move(copy), Kind::SendOnce);
}

bool SendRight::equals(const common::Opaque& other) const {
    auto* o = dynamic_cast<const SendRight*>(&other);
    return o && inodeOf(borrow()) == inodeOf(o->borrow());
}

std::size_t SendRight::hash() const { return static_cast<std::size_t>(inodeOf(borrow())); }

std::string SendRight::describe() const { return kind_ == Kind::SendOnce ? "<send-once right>" : "<send right>"; }

const SendRight* sendRightIn(const Value& value) { return value.opaqueAs<SendRight>(); }

namespace detail {

// Lives on its queue once active; each watched socket's source holds it until cancelled.
class ReceivePortCore : public std::enable_shared_from_this<ReceivePortCore> {
public:
    explicit ReceivePortCore(std::string label) : queue_(Queue::serial(label)), name_(std::move(label)) {}

    // Private ports: the receiving end and the port's own send end.
    std::shared_ptr<MessageSocket> receiveEnd;
    UniqueFd ownSendEnd;
    // Named ports: the listening socket senders connect to.
    UniqueFd listening;
    bool named = false;

    Result<std::shared_ptr<const SendRight>> makeSendRight() {
        if (named) return SendRight::lookUp(name_);
        std::lock_guard lock(mutex_);
        if (!ownSendEnd.valid())
            return common::fail(PlatformError::Invalid, "the port no longer makes send rights");
        TRY_ASSIGN(UniqueFd copy, duplicate(ownSendEnd.borrow()));
        return std::make_shared<const SendRight>(std::move(copy), SendRight::Kind::Send);
    }

    void setHandler(Queue queue, common::RepeatingCallback<void(MachMessage)> handler) {
        std::lock_guard lock(mutex_);
        queue_ = std::move(queue);
        handler_ = std::move(handler);
    }

    void setNoSendersHandler(common::OnceCallback<void()> handler) {
        std::lock_guard lock(mutex_);
        noSenders_ = std::move(handler);
        ownSendEnd.reset();
    }

    void activate() {
        std::lock_guard lock(mutex_);
        if (active_) return;
        active_ = true;
        if (named) {
            listenSource_ = Source::read(listening.borrow(), queue_);
            listenSource_.setEventHandler([self = shared_from_this()] { self->acceptSenders(); });
            listenSource_.activate();
        } else {
            watchLocked(receiveEnd, true);
        }
    }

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
    void watchLocked(const std::shared_ptr<MessageSocket>& socket, bool isReceiveEnd) {
        Source source = Source::read(socket->fd(), queue_);
        source.setEventHandler([self = shared_from_this(), socket, isReceiveEnd] { self->readFrom(socket, isReceiveEnd); });
        source.setCancelHandler([socket] {});
        source.activate();
        sources_[socket.get()] = source;
    }

    void acceptSenders() {
        for (;;) {
            int fd = ::accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) return;
            std::lock_guard lock(mutex_);
            watchLocked(std::make_shared<MessageSocket>(UniqueFd(fd)), false);
        }
    }

    void readFrom(const std::shared_ptr<MessageSocket>& socket, bool isReceiveEnd) {
        for (;;) {
            auto packet = socket->receive();
            if (!packet) {
                if (packet.error().is(PlatformError::Malformed)) continue;  // destroyed, as a bad message is
                stopWatching(socket, isReceiveEnd);
                return;
            }
            if (!*packet) return;
            auto message = decodeMessage(**packet);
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
            if (isReceiveEnd) noSenders = std::move(noSenders_);
        }
        if (source) source.cancel();
        if (noSenders) std::move(noSenders)();
    }

    Queue queue_;
    const std::string name_;
    std::mutex mutex_;
    bool active_ = false;
    common::RepeatingCallback<void(MachMessage)> handler_;
    common::OnceCallback<void()> noSenders_;
    Source listenSource_;
    std::map<MessageSocket*, Source> sources_;
};

}  // namespace detail

Result<ReceivePort> ReceivePort::create(std::string label) {
    TRY_ASSIGN(auto ends, MessageSocket::pair());
    TRY(ends.first.passSenderIdentity());
    auto core = std::make_shared<detail::ReceivePortCore>(std::move(label));
    core->receiveEnd = std::make_shared<MessageSocket>(std::move(ends.first));
    core->ownSendEnd = ends.second.release();
    return ReceivePort(std::move(core));
}

Result<ReceivePort> ReceivePort::checkIn(std::string_view name) {
    TRY_ASSIGN(UniqueFd fd, bindServiceSocket(name));
    int on = 1;
    // Accepted senders' sockets inherit it: every message comes stamped with its sender.
    ::setsockopt(fd.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    auto core = std::make_shared<detail::ReceivePortCore>(std::string(name));
    core->listening = std::move(fd);
    core->named = true;
    return ReceivePort(std::move(core));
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

bool RoutineTable::handle(const MachMessage& request) const {
    bool ours = request.id >= firstId_ && request.id - firstId_ < routines_.size();
    MachMessage reply;
    reply.id = request.id + 100;
    std::int32_t code = ours ? routines_[request.id - firstId_](request, reply) : kMigBadId;
    if (code == kMigNoReply || !request.replyPort) return ours;
    if (!ours) reply.body.clear();
    common::Bytes body(4);
    for (int i = 0; i < 4; ++i) body[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(code) >> (8 * i));
    body.insert(body.end(), reply.body.begin(), reply.body.end());
    reply.body = std::move(body);
    // A reply the client is no longer waiting for is dropped, as the platform does.
    (void)request.replyPort->send(reply, std::chrono::milliseconds(0));
    return ours;
}

std::optional<std::int32_t> RoutineTable::returnCodeOf(const MachMessage& reply) {
    if (reply.body.size() < 4) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(reply.body[i]) << (8 * i);
    return static_cast<std::int32_t>(v);
}

}  // namespace platform::ipc

#include "daemons/OberinReverseProxy/RPSocket.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/plist/PropertyList.h"
#include "daemons/OberinReverseProxy/RPLog.h"
#include "daemons/OberinReverseProxy/RPUtilities.h"
#include "libs/hostlink/HostLinkService.h"
#include "platform/ipc/Transaction.h"

namespace oberin {
namespace {

constexpr std::size_t kExchangeBufferSize = 65536;

// A plain descriptor: a connection or a listening socket.
class RPSocket_fd : public RPSocket {
public:
    explicit RPSocket_fd(common::UniqueFd descriptor) : fd_(std::move(descriptor)) {}
    void start() {
        source_ = platform::Source::read(fd_.borrow(), platform::Queue::global());
        source_.setEventHandler([weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self) return;
            // Readiness seen while the last run was still reading can be stale by now; the
            // handlers read with blocking calls, so they only hear of bytes that are there.
            auto* fd = static_cast<RPSocket_fd*>(self.get());
            if (WaitSocket(fd->fd_.borrow(), 0)) fd->deliver(kEventBytesAvailable);
        });
        // The descriptor (and a host-link connection) stays until the object goes: a relay on
        // another queue may still be reading or writing it. The shutdown at cancel ends the
        // stream for the other end and for those calls.
        source_.setCancelHandler([self = shared_from_this()] { static_cast<RPSocket_fd*>(self.get())->deliver(kEventErrorOccurred); });
        active_ = false;
    }
    ssize_t read(void* buffer, std::size_t length) override { return ::read(fd_.get(), buffer, length); }
    ssize_t write(const void* bytes, std::size_t length) override { return ::send(fd_.get(), bytes, length, MSG_NOSIGNAL); }
    void suspend() override {
        if (active_) source_.suspend();
    }
    void resume() override {
        if (!activated_) {
            activated_ = true;
            active_ = true;
            source_.activate();
        } else if (!active_) {
            active_ = true;
            source_.resume();
        }
    }
    void cancel() override {
        ::shutdown(fd_.get(), SHUT_RDWR);
        if (!activated_) {
            activated_ = true;
            source_.activate();
        } else if (!active_) {
            source_.resume();
        }
        source_.cancel();
    }
    std::string copyKindDescription() const override { return "fd=" + std::to_string(fd_.get()); }
    RPSocketRef accept(std::int64_t timeoutNanos) override {
        if (timeoutNanos != 0 && !WaitSocket(fd_.borrow(), timeoutNanos)) return nullptr;
        common::UniqueFd accepted(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!accepted.valid()) {
            RPLOG_ERRNO(kError, "accept for %@", description());
            return nullptr;
        }
        return RPSocketCreateWithFD(std::move(accepted));
    }
    int get_port() override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            RPLOG_ERRNO(kError, "getsockname for %@", description());
            return -1;
        }
        if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
        if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
        if (address.ss_family == AF_UNIX) return 0;
        RPLOG(kError, "unknown family %d for %@\n", static_cast<int>(address.ss_family), description());
        return -1;
    }
    std::optional<common::Dictionary> copyPeerEntitlements() override { return copyEntitlementsForSocketPeer(fd_.borrow()); }

protected:
    const common::UniqueFd fd_;

private:
    platform::Source source_;
    bool activated_ = false, active_ = false;
};

// One connection of the host-link library; its socket is watched like any descriptor.
class RPSocket_brockelconn : public RPSocket_fd {
public:
    explicit RPSocket_brockelconn(hostlink::brockel_connection* connection)
        : RPSocket_fd(common::UniqueFd(::dup(hostlink::brockel_get_socket(connection)))), connection_(connection) {}
    ~RPSocket_brockelconn() override { hostlink::brockel_disconnect(connection_); }
    ssize_t read(void* buffer, std::size_t length) override { return hostlink::brockel_recv(connection_, buffer, length); }
    ssize_t write(const void* bytes, std::size_t length) override { return hostlink::brockel_send(connection_, bytes, length); }
    std::string copyKindDescription() const override { return "brockel fd=" + std::to_string(fd_.get()); }
    std::optional<common::Dictionary> copyPeerEntitlements() override { return std::nullopt; }

private:
    // Owned; shares its socket with the descriptor the source watches.
    hostlink::brockel_connection* const connection_;
};

// A listener for one host-link service name: checks in on its first resume and queues every
// host connection of that name.
class RPSocket_brockel_service : public RPSocket {
public:
    explicit RPSocket_brockel_service(std::string service) : service_(std::move(service)) {}
    ~RPSocket_brockel_service() override {
        for (auto& pending : pending_) pending->close();
    }
    ssize_t read(void*, std::size_t) override { std::abort(); }
    ssize_t write(const void*, std::size_t) override { std::abort(); }
    void suspend() override {}
    void cancel() override {}
    void resume() override {
        if (unpaused_) return;
        unpaused_ = true;
        std::weak_ptr<RPSocket> weak = weak_from_this();
        const int rc = hostlink::brockel_checkin_xpc(service_, 0, std::nullopt, [weak, service = service_](hostlink::brockel_connection* connection, common::Value) {
            auto self = weak.lock();
            if (!self) {
                hostlink::brockel_disconnect(connection);
                return;
            }
            auto* listener = static_cast<RPSocket_brockel_service*>(self.get());
            RPLOG(kDebug, "got a %s connection for %@\n", service, self->description());
            auto accepted = RPSocketCreateForConnection(connection);
            listener->pendingLock_.with([&] { listener->pending_.push_back(accepted); });
            listener->arrived_.signal();
            listener->deliver(kEventBytesAvailable);
        });
        if (rc != 0) RPLOG(kError, "brockel_checkin_xpc(%s) failed: %d\n", service_, rc);
    }
    std::string copyKindDescription() const override { return "service=" + service_; }
    RPSocketRef accept(std::int64_t timeoutNanos) override {
        for (;;) {
            RPSocketRef taken = pendingLock_.with([&]() -> RPSocketRef {
                if (pending_.empty()) return nullptr;
                auto first = pending_.front();
                pending_.pop_front();
                return first;
            });
            if (taken) {
                (void)arrived_.waitFor(platform::Duration::zero());  // the unit its arrival left
                return taken;
            }
            if (timeoutNanos == 0 || !arrived_.waitFor(std::chrono::nanoseconds(timeoutNanos))) return nullptr;
            arrived_.signal();  // counted again by the take above
        }
    }

private:
    std::string service_;
    bool unpaused_ = false;
    platform::SectionLock pendingLock_;
    std::deque<RPSocketRef> pending_;
    platform::Semaphore arrived_;
};

}  // namespace

RPSocket::~RPSocket() {
    RPLOG(kNotice, "Closed %@ after reading %lld bytes and writing %lld bytes\n", name_, static_cast<long long>(bytesRead_.load()),
          static_cast<long long>(bytesWritten_.load()));
    if (holdsTransaction_) {
        RPLOG(kNotice, "Ending xpc transaction for %@\n", name_);
        platform::ipc::endTransaction();
    }
}

RPSocketRef RPSocket::RPSocketCreateWithFD(common::UniqueFd descriptor) {
    auto socket = std::make_shared<RPSocket_fd>(std::move(descriptor));
    socket->start();
    return socket;
}

RPSocketRef RPSocket::RPSocketCreateForConnection(hostlink::brockel_connection* connection) {
    auto socket = std::make_shared<RPSocket_brockelconn>(connection);
    socket->start();
    return socket;
}

RPSocketRef RPSocket::RPSocketCreateForService(const std::string& serviceName) {
    return std::make_shared<RPSocket_brockel_service>(serviceName);
}

RPSocketRef RPSocket::RPSocketCreateAccepted(const RPSocketRef& listener, std::int64_t timeoutNanos) {
    platform::ipc::beginTransaction();
    auto accepted = listener->accept(timeoutNanos);
    if (!accepted) {
        platform::ipc::endTransaction();
        return nullptr;
    }
    accepted->holdsTransaction_ = true;
    return accepted;
}

void RPSocket::setName(std::string name) {
    lock_.with([&] { name_ = std::move(name); });
}

std::string RPSocket::description() const {
    const std::string name = lock_.with([&] { return name_; });
    return "<RPSocket " + name + " " + copyKindDescription() + ">";
}

void RPSocket::setCallback(Callback callback) {
    unschedule();
    lock_.with([&] { callback_ = std::move(callback); });
    schedule();
}

void RPSocket::setDispatchQueue(std::optional<platform::Queue> queue) {
    unschedule();
    lock_.with([&] { queue_ = std::move(queue); });
    schedule();
}

void RPSocket::schedule() {
    const bool first = lock_.with([&] {
        if (invalidated_) return false;
        return scheduleCount_++ == 0;
    });
    if (first) resume();
}

void RPSocket::unschedule() {
    const bool last = lock_.with([&] { return scheduleCount_-- == 1; });
    if (last) suspend();
}

void RPSocket::invalidate() {
    lock_.with([&] {
        invalidated_ = true;
        callback_ = nullptr;
    });
}

void RPSocket::close() {
    cancel();
    invalidate();
}

void RPSocket::deliver(int event) {
    auto [callback, queue] = lock_.with([&] { return std::pair{callback_, queue_}; });
    if (!callback) return;
    auto self = shared_from_this();
    if (queue)
        queue->sync([&] { callback(self, event); });
    else
        callback(self, event);
}

ssize_t RPSocket::RPSocketRead(void* buffer, std::size_t length) {
    const ssize_t n = read(buffer, length);
    if (n < 0) return n;
    _LogBuffer(__func__, __LINE__, description(), false, static_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(n));
    bytesRead_ += static_cast<std::uint64_t>(n);
    return n;
}

bool RPSocket::RPSocketReadBuffer(void* buffer, std::size_t length) {
    auto* at = static_cast<std::uint8_t*>(buffer);
    while (length > 0) {
        const ssize_t n = RPSocketRead(at, length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            RPLOG_ERRNO(kError, "read error on %@", description());
            return false;
        }
        if (n == 0) {
            RPLOG(kError, "EOF on %@\n", description());
            return false;
        }
        at += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

bool RPSocket::RPSocketReceiveExpectedMessage(const char* text) {
    const std::size_t length = std::strlen(text) + 1;
    std::vector<char> got(length);
    if (!RPSocketReadBuffer(got.data(), length)) return false;
    if (std::memcmp(got.data(), text, length) != 0) {
        RPLOG(kError, "invalid message from %@, expecting '%s'\n", description(), text);
        return false;
    }
    return true;
}

std::optional<common::Value> RPSocket::RPSocketReadDictionary() {
    std::uint8_t header[4];
    if (!RPSocketReadBuffer(header, sizeof header)) {
        RPLOG(kError, "failed to read length from %@\n", description());
        return std::nullopt;
    }
    const std::uint32_t length = static_cast<std::uint32_t>(header[0]) | static_cast<std::uint32_t>(header[1]) << 8 |
                                 static_cast<std::uint32_t>(header[2]) << 16 | static_cast<std::uint32_t>(header[3]) << 24;
    // A length past the cap ends the read before anything is allocated for it.
    if (length == 0xFFFFFFFF || length > kMaxDictionaryFrame) {
        RPLOG(kError, "failed to read length from %@\n", description());
        return std::nullopt;
    }
    common::Bytes payload(length);
    if (!RPSocketReadBuffer(payload.data(), payload.size())) {
        RPLOG(kError, "RPSocketReadBuffer failed from %@\n", description());
        return std::nullopt;
    }
    auto parsed = common::plist::read(payload);
    if (!parsed) {
        RPLOG(kError, "failed to deserialize dictionary from %@: %@\n", description(), parsed.error());
        return std::nullopt;
    }
    if (!parsed->isDictionary()) {
        RPLOG(kError, "plist from %@ was not a dictionary\n", description());
        return std::nullopt;
    }
    return *parsed;
}

bool RPSocket::RPSocketWrite(const void* bytes, std::size_t length) {
    _LogBuffer(__func__, __LINE__, description(), true, static_cast<const std::uint8_t*>(bytes), length);
    const auto* at = static_cast<const std::uint8_t*>(bytes);
    while (length > 0) {
        const ssize_t n = write(at, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            RPLOG(kError, "failed to write %zu bytes to %@\n", length, description());
            return false;
        }
        bytesWritten_ += static_cast<std::uint64_t>(n);
        at += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

bool RPSocket::RPSocketWriteDictionary(const common::Value& dictionary) {
    if (!dictionary.isDictionary()) {
        RPLOG(kError, "no dictionary to send to %@\n", description());
        return false;
    }
    auto payload = common::plist::writeBinary(dictionary);
    if (!payload) {
        RPLOG(kError, "failed to serialize dictionary to %@: %@\n", description(), payload.error());
        return false;
    }
    const auto length = static_cast<std::uint32_t>(payload->size());
    const std::uint8_t header[4] = {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                                    static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
    if (!RPSocketWrite(header, sizeof header)) {
        RPLOG(kError, "failed to write length to %@\n", description());
        return false;
    }
    return RPSocketWrite(payload->data(), payload->size());
}

void RPSocket::reset_stats() {
    if (bytesRead_ || bytesWritten_)
        RPLOG(kNotice, "Reset stats for %@ after reading %lld bytes and writing %lld bytes\n", description(),
              static_cast<long long>(bytesRead_.load()), static_cast<long long>(bytesWritten_.load()));
    bytesRead_ = 0;
    bytesWritten_ = 0;
}

void RPSocket::ExchangeDataHelper(const RPSocketRef& socket, int event, const RPSocketRef& peer) {
    if (socket->exchangeBuffer_.empty()) socket->exchangeBuffer_.assign(kExchangeBufferSize, 0);
    auto closeBoth = [&] {
        socket->close();
        if (peer) peer->close();
    };
    if (event == kEventEndEncountered) {
        RPLOG(kError, "kCFStreamEventEndEncountered from %@\n", socket->description());
        return closeBoth();
    }
    if (event != kEventBytesAvailable) return;
    // The other side is gone: there is nothing left to relay to.
    if (!peer) return closeBoth();
    const ssize_t n = socket->RPSocketRead(socket->exchangeBuffer_.data(), socket->exchangeBuffer_.size());
    if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) return;
        RPLOG_ERRNO(kError, "RPSocketRead from %@", socket->description());
        return closeBoth();
    }
    if (n == 0) {
        RPLOG(kNotice, "EOF from %@\n", socket->description());
        return closeBoth();
    }
    if (!peer->RPSocketWrite(socket->exchangeBuffer_.data(), static_cast<std::size_t>(n))) {
        RPLOG(kNotice, "RPSocketWrite failed to %@", peer->description());
        closeBoth();
    }
}

void RPSocket::RPSocketExchangeData(const RPSocketRef& a, const RPSocketRef& b) {
    a->unschedule();
    b->unschedule();
    a->reset_stats();
    b->reset_stats();
    RPLOG(kNotice, "Beginning data exchange:   %@  <==>  %@\n", a->description(), b->description());
    // Each holds the other weakly: closing one side must not keep the other alive.
    std::weak_ptr<RPSocket> weakA = a, weakB = b;
    a->lock_.with([&] { a->callback_ = [weakB](const RPSocketRef& self, int event) { ExchangeDataHelper(self, event, weakB.lock()); }; });
    b->lock_.with([&] { b->callback_ = [weakA](const RPSocketRef& self, int event) { ExchangeDataHelper(self, event, weakA.lock()); }; });
    const auto queue = platform::Queue::serial("com.tamsor.OberinReverseProxy.ExchangeData");
    a->lock_.with([&] { a->queue_ = queue; });
    b->lock_.with([&] { b->queue_ = queue; });
    for (int i = 0; i < 2; ++i) {
        a->schedule();
        b->schedule();
    }
}

}  // namespace oberin

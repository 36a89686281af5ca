/*
 * Accepts peers and hands them to a connection handler. A Listener is a thin handle on a shared
 * core, whose read source runs acceptAll() on the queue; that loop takes sockets from accept4 on a
 * named listener, or out of datagrams on an anonymous one. Handlers are set under the core's mutex
 * but called outside it. The remaining code parses the launch service's hand-over once per process
 * into a shared table, from which a name can be taken once; a process started without a hand-over
 * binds its own socket.
 */
#include "platform/ipc/Listener.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/dispatch/Source.h"
#include "platform/ipc/ServiceDirectory.h"

namespace platform::ipc {

using common::Error;
using common::PlatformError;
using common::Result;
using common::UniqueFd;

namespace detail {

// Lives on its queue once active; the read source's handler keeps it alive until cancel().
class ListenerCore : public std::enable_shared_from_this<ListenerCore> {
public:
    enum class Kind { Named, Anonymous };
    ListenerCore(Kind kind, UniqueFd fd, std::string name) : kind_(kind), fd_(std::move(fd)), name_(std::move(name)) {}

    // Call this before activate(): the read source is built on the queue set here, and a later
    // call changes the handler but not the queue of a running source.
    void setConnectionHandler(Queue queue, ConnectionHandler handler) {
        std::lock_guard lock(mutex_);
        queue_ = std::move(queue);
        handler_ = std::move(handler);
    }

    void setErrorHandler(ListenerErrorHandler handler) {
        std::lock_guard lock(mutex_);
        errorHandler_ = std::move(handler);
    }

    // Does nothing on a second call or after cancel(), because cancelled_ is never cleared.
    // Without a queue from setConnectionHandler() it makes a serial one, named after the service.
    void activate() {
        std::lock_guard lock(mutex_);
        if (source_ || cancelled_) return;
        if (!queue_) queue_ = Queue::serial(name_.empty() ? "ipc.listener" : name_);
        source_ = Source::read(fd_.borrow(), queue_);
        source_.setEventHandler([self = shared_from_this()] { self->acceptAll(); });
        // The descriptor may close only once the source has let go of it.
        source_.setCancelHandler([self = shared_from_this()] { self->fd_.reset(); });
        source_.activate();
    }

    // Takes the source out under the lock and cancels it after unlocking, so the cancellation does
    // not run with the mutex held. A second call finds no source and has nothing left to do.
    void cancel() {
        Source source;
        {
            std::lock_guard lock(mutex_);
            cancelled_ = true;
            source = std::move(source_);
            source_ = Source();
        }
        if (source) source.cancel();
    }

    std::shared_ptr<const Endpoint> endpoint;
    const std::string& name() const { return name_; }

private:
    // Drains the socket on each wakeup: an invalid descriptor with error 0 means nobody waits and
    // ends the loop. Only accept4 reports errors; receiveOne() treats a receive failure other than
    // EINTR as nobody waiting.
    void acceptAll() {
        for (;;) {
            int error = 0;
            UniqueFd peer = kind_ == Kind::Named ? acceptOne(error) : receiveOne();
            if (error != 0) return failed(error);
            if (!peer.valid()) return;
            auto connection = Connection::forPeer(MessageSocket(std::move(peer)));
            if (!connection) continue;  // the peer left before we could know it
            ConnectionHandler handler;
            {
                // The handler is copied so that it can be called unlocked; it may then call back
                // into the listener, for instance cancel(), which takes this same mutex. With no
                // handler set, the new connection is dropped.
                std::lock_guard lock(mutex_);
                handler = handler_;
            }
            if (handler) handler(*connection);
        }
    }

    // No peer and no error: nobody waits.
    UniqueFd acceptOne(int& error) {
        for (;;) {
            int fd = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) return UniqueFd(fd);
            // An interrupted call, or a connection aborted while queued, says nothing about the
            // next one, so accepting goes on.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) error = errno;
            return UniqueFd();
        }
    }

    // Accepting failed for good (descriptors or memory ran out): told once to the error
    // handler, and the listener stops. Without one it keeps trying when the socket is ready.
    void failed(int error) {
        ListenerErrorHandler handler;
        {
            std::lock_guard lock(mutex_);
            // Taking the handler out leaves errorHandler_ empty, so a further failure finds none.
            // The listener is cancelled before the handler is called.
            handler = std::move(errorHandler_);
            errorHandler_ = ListenerErrorHandler();
        }
        if (!handler) return;
        cancel();
        handler(Error::posix(error, "accepting on " + (name_.empty() ? std::string("an anonymous listener") : name_)));
    }

    // An endpoint holder hands over one end of a socket pair it made; anything else is dropped.
    UniqueFd receiveOne() {
        for (;;) {
            char byte;
            iovec iov{&byte, 1};
            // There is room for four descriptors although exactly one is accepted, so a datagram
            // carrying two to four arrives whole and is rejected by the count below.
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
            msghdr msg{};
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            ssize_t n = ::recvmsg(fd_.get(), &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
            if (n < 0) {
                if (errno == EINTR) continue;
                return UniqueFd();
            }
            // Received descriptors are owned at once, so those of a rejected datagram are closed
            // when the loop goes round.
            std::vector<UniqueFd> fds;
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
                if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
                // The data length gives the count: with 4-byte ints, 8 bytes after the header are
                // two descriptors.
                for (std::size_t i = 0; i < (c->cmsg_len - CMSG_LEN(0)) / sizeof(int); ++i) {
                    int fd;
                    std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                    fds.emplace_back(fd);
                }
            }
            if (fds.size() != 1) continue;
            int type = 0;
            socklen_t length = sizeof type;
            // The call also fails on a descriptor that is not a socket, so passed files and pipes
            // are dropped here too.
            if (::getsockopt(fds[0].get(), SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_SEQPACKET)
                continue;
            ::fcntl(fds[0].get(), F_SETFL, ::fcntl(fds[0].get(), F_GETFL) | O_NONBLOCK);
            return std::move(fds[0]);
        }
    }

    const Kind kind_;
    UniqueFd fd_;
    const std::string name_;
    std::mutex mutex_;
    Queue queue_;
    ConnectionHandler handler_;
    ListenerErrorHandler errorHandler_;
    Source source_;
    bool cancelled_ = false;
};

}  // namespace detail

namespace {

Result<void> requireListeningSeqpacket(common::BorrowedFd fd) {
    int type = 0, listening = 0;
    socklen_t length = sizeof type;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_SEQPACKET)
        return common::fail(PlatformError::Invalid, "not a SOCK_SEQPACKET socket");
    length = sizeof listening;
    // SO_ACCEPTCONN is nonzero only after listen(), so a socket that is merely bound is refused.
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || !listening)
        return common::fail(PlatformError::Invalid, "not a listening socket");
    return {};
}

}  // namespace

Result<Listener> Listener::bindService(std::string_view serviceName) {
    TRY_ASSIGN(UniqueFd fd, bindServiceSocket(serviceName));
    return Listener(std::make_shared<detail::ListenerCore>(detail::ListenerCore::Kind::Named, std::move(fd),
                                                           std::string(serviceName)));
}

// Owns the socket even when it refuses it, so a failed check closes it. The socket is made
// non-blocking because acceptOne() is called until accept4 has nobody left; a blocking socket
// would hang the queue there.
Result<Listener> Listener::adopt(UniqueFd listeningSocket, std::string serviceName) {
    TRY(requireListeningSeqpacket(listeningSocket.borrow()));
    ::fcntl(listeningSocket.get(), F_SETFD, FD_CLOEXEC);
    ::fcntl(listeningSocket.get(), F_SETFL, ::fcntl(listeningSocket.get(), F_GETFL) | O_NONBLOCK);
    return Listener(std::make_shared<detail::ListenerCore>(detail::ListenerCore::Kind::Named,
                                                           std::move(listeningSocket), std::move(serviceName)));
}

// The core reads one end of a datagram pair and the endpoint wraps the other. Datagrams keep
// hand-overs separate, so several holders can send through the same end.
Result<Listener> Listener::anonymous() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0)
        return common::fail(Error::posix(errno, "creating an anonymous listener"));
    auto core = std::make_shared<detail::ListenerCore>(detail::ListenerCore::Kind::Anonymous, UniqueFd(fds[0]), "");
    core->endpoint = std::make_shared<const Endpoint>(UniqueFd(fds[1]));
    return Listener(std::move(core));
}

// This and the calls below go straight through core_, so they must not be made on a
// default-constructed Listener, which tests false.
std::shared_ptr<const Endpoint> Listener::endpoint() const { return core_->endpoint; }
const std::string& Listener::serviceName() const { return core_->name(); }
void Listener::setConnectionHandler(Queue queue, ConnectionHandler handler) const {
    core_->setConnectionHandler(std::move(queue), std::move(handler));
}
void Listener::setErrorHandler(ListenerErrorHandler handler) const { core_->setErrorHandler(std::move(handler)); }
void Listener::activate() const { core_->activate(); }
void Listener::cancel() const { core_->cancel(); }

// For example, ("a", 10) and ("b", 11) become "a=10,b=11". The reader splits at commas, so a name
// must not contain one.
std::string listenFdsValue(const std::vector<std::pair<std::string, int>>& listeners) {
    std::string value;
    for (const auto& [name, fd] : listeners) {
        if (!value.empty()) value += ',';
        value += name + "=" + std::to_string(fd);
    }
    return value;
}

namespace {

struct HandedOver {
    std::mutex mutex;
    bool read = false;
    // Set when the variable exists, even if it lists nothing. It stays true after the names are
    // taken, so a missing name is then an error and not a reason to bind.
    bool launched = false;
    std::map<std::string, UniqueFd, std::less<>> listeners;
};

HandedOver& handedOver() {
    static HandedOver h;
    return h;
}

void readHandOverLocked(HandedOver& h) {
    if (h.read) return;
    h.read = true;
    const char* value = std::getenv(kListenFdsVariable);
    if (!value) return;
    h.launched = true;
    // This view points into the environment string, so the variable may be cleared only after the
    // loop.
    std::string_view rest(value);
    while (!rest.empty()) {
        std::string_view entry = rest.substr(0, rest.find(','));
        // With "a=10,b=11" the first pass drops five characters and leaves "b=11"; the last entry
        // has no comma after it, so min() limits the drop to the four that remain.
        rest.remove_prefix(std::min(rest.size(), entry.size() + 1));
        // Splitting at the last '=' lets a name contain one itself.
        auto eq = entry.rfind('=');
        if (eq == std::string_view::npos) continue;
        int fd = -1;
        auto digits = entry.substr(eq + 1);
        if (std::from_chars(digits.data(), digits.data() + digits.size(), fd).ec != std::errc() || fd < 0) continue;
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        h.listeners[std::string(entry.substr(0, eq))] = UniqueFd(fd);
    }
    ::unsetenv(kListenFdsVariable);
}

}  // namespace

// Under a hand-over the entry is removed, so taking the same name again gives NotFound.
Result<UniqueFd> takeListeningSocket(std::string_view serviceName) {
    auto& h = handedOver();
    std::lock_guard lock(h.mutex);
    readHandOverLocked(h);
    if (!h.launched) return bindServiceSocket(serviceName);
    auto it = h.listeners.find(serviceName);
    if (it == h.listeners.end())
        return common::fail(PlatformError::NotFound,
                            "the launch service handed over no listener for " + std::string(serviceName));
    UniqueFd fd = std::move(it->second);
    h.listeners.erase(it);
    return fd;
}

Result<Listener> takeListener(std::string_view serviceName) {
    {
        // The lock ends with this block because takeListeningSocket() locks the same non-recursive
        // mutex.
        auto& h = handedOver();
        std::lock_guard lock(h.mutex);
        readHandOverLocked(h);
        if (!h.launched) return Listener::bindService(serviceName);
    }
    TRY_ASSIGN(UniqueFd fd, takeListeningSocket(serviceName));
    return Listener::adopt(std::move(fd), std::string(serviceName));
}

}  // namespace platform::ipc

#include "platform/accounts/ServerConnection.h"

#include <array>
#include <optional>

#include "common/core/Errno.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"
#include "platform/network/Resolver.h"
#include "platform/security/TlsStream.h"
#include "platform/security/TrustStore.h"
#include "platform/sockets/StreamConnect.h"
#include "platform/sockets/StreamSocket.h"

namespace platform::accounts {

namespace {

namespace security = platform::security;

std::vector<security::Certificate> serverAnchors() {
    auto store = security::TrustStore::forDomain(security::TrustStoreDomain::User);
    if (!store) return {};
    return (*store)->anchors(security::TrustPolicy::SslServer).value_or(std::vector<security::Certificate>{});
}

class Connection final : public ServerConnection, public std::enable_shared_from_this<Connection> {
public:
    Connection(Options options, std::shared_ptr<ServerConversation> conversation)
        : options_(std::move(options)), conversation_(std::move(conversation)) {}

    void begin() {
        auto self = shared_from_this();
        // The deadline does not keep a finished connection alive.
        queue_.after(options_.wait, [weak = weak_from_this()] {
            if (auto connection = weak.lock()) connection->fail(ServerFailure::TimedOut);
        });
        queue_.async([self] {
            auto addresses = network::resolveAddresses(self->options_.host);
            if (!addresses || addresses->empty()) return self->fail(ServerFailure::NoConnection);
            self->connect_ = sockets::StreamConnect::start(addresses->front(), self->options_.port, std::nullopt, self->queue_,
                                                           [self](common::Result<common::UniqueFd> socket) { self->connected(std::move(socket)); });
        });
    }

    void send(common::Bytes bytes) override {
        outgoing_.insert(outgoing_.end(), bytes.begin(), bytes.end());
        flush();
    }

    void finish() override { close(); }

private:
    void connected(common::Result<common::UniqueFd> socket) {
        if (done_) return;
        if (!socket) return fail(ServerFailure::NoConnection);
        socket_ = std::move(*socket);
        if (options_.tls) {
            security::TlsConfiguration tls;
            tls.serverName = options_.host;
            tls.peerAnchors = serverAnchors();
            auto stream = security::TlsStream::create(socket_.borrow(), std::move(tls));
            if (!stream) return fail(ServerFailure::TlsFailed);
            tls_ = std::move(*stream);
            handshaking_ = true;
        }
        auto self = shared_from_this();
        reader_ = Source::read(socket_.borrow(), queue_);
        reader_.setEventHandler([self] { self->readable(); });
        // The descriptor closes once the source let go of it: the server sees the end at once.
        reader_.setCancelHandler([self] {
            self->tls_.reset();
            self->socket_.reset();
        });
        reader_.activate();
        if (handshaking_) return handshake();
        ready();
    }

    void handshake() {
        if (done_) return;
        auto progress = tls_->handshake();
        if (!progress) return fail(ServerFailure::TlsFailed);
        if (*progress == security::TlsProgress::WantWrite) return queue_.async([self = shared_from_this()] { self->handshake(); });
        if (*progress != security::TlsProgress::Done) return;
        handshaking_ = false;
        ready();
        // What arrived with the end of the handshake is in the stream already: no event tells of it.
        readable();
    }

    void ready() {
        auto conversation = conversation_;
        if (conversation) conversation->connected(*this);
    }

    void readable() {
        if (done_) return;
        if (handshaking_) return handshake();
        std::array<std::uint8_t, 4096> buffer{};
        for (;;) {
            std::size_t got = 0;
            if (tls_) {
                auto read = tls_->read(buffer);
                if (!read || read->progress == security::TlsProgress::Closed) return fail(ServerFailure::Closed);
                if (read->progress != security::TlsProgress::Done) break;
                got = read->bytes;
            } else {
                auto read = sockets::receive(socket_.borrow(), buffer, sockets::Wait::DontWait);
                if (!read && read.error().code() == common::device_errno::kAgain) break;
                if (!read || *read == 0) return fail(ServerFailure::Closed);
                got = *read;
            }
            pending_.insert(pending_.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
            auto conversation = conversation_;
            if (!conversation) return;
            conversation->received(*this, pending_);
            if (done_) return;
        }
    }

    void flush() {
        while (!done_ && !outgoing_.empty()) {
            if (tls_) {
                auto wrote = tls_->write(outgoing_);
                if (!wrote) return fail(ServerFailure::Closed);
                if (wrote->progress != security::TlsProgress::Done) return retryFlush();
                outgoing_.clear();
            } else {
                auto sent = sockets::send(socket_.borrow(), outgoing_, sockets::Wait::DontWait);
                if (!sent && sent.error().code() == common::device_errno::kAgain) return retryFlush();
                if (!sent) return fail(ServerFailure::Closed);
                outgoing_.erase(outgoing_.begin(), outgoing_.begin() + static_cast<std::ptrdiff_t>(*sent));
            }
        }
    }

    // A full send buffer: the few bytes a check sends go out once the server read some.
    void retryFlush() {
        queue_.after(std::chrono::milliseconds(10), [self = shared_from_this()] { self->flush(); });
    }

    void fail(ServerFailure failure) {
        if (done_) return;
        auto conversation = conversation_;
        close();
        if (conversation) conversation->failed(failure);
    }

    void close() {
        done_ = true;
        conversation_.reset();
        connect_.reset();
        if (reader_) reader_.cancel();
    }

    const Options options_;
    std::shared_ptr<ServerConversation> conversation_;
    Queue queue_ = Queue::serial("com.tamsor.accounts.server-connection");
    std::unique_ptr<sockets::StreamConnect> connect_;
    common::UniqueFd socket_;
    std::unique_ptr<security::TlsStream> tls_;  // after the socket it reads: it goes first
    Source reader_;
    common::Bytes pending_, outgoing_;
    bool handshaking_ = false;
    bool done_ = false;
};

}  // namespace

void ServerConnection::start(Options options, std::shared_ptr<ServerConversation> conversation) {
    std::make_shared<Connection>(std::move(options), std::move(conversation))->begin();
}

}  // namespace platform::accounts

#include "libs/hostlink/BrockelConnection.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <span>

#include "common/plist/PropertyList.h"
#include "libs/hostlink/DeviceTls.h"
#include "libs/hostlink/Framing.h"
#include "libs/hostlink/HostLinkService.h"
#include "libs/hostlink/MessageReader.h"
#include "platform/dispatch/Semaphore.h"

namespace hostlink {

namespace {

using platform::security::TlsProgress;

// One TLS call, on the connection's TLS queue; none when the connection is plain text.
template <class Call>
std::optional<common::Result<platform::security::TlsTransfer>> tlsStep(brockel_connection* connection, Call call) {
    return connection->tlsQueue.syncValue([&]() -> std::optional<common::Result<platform::security::TlsTransfer>> {
        if (!connection->tls || connection->tlsEnded) return std::nullopt;
        return call(*connection->tls);
    });
}

// Raw reads wait for as long as the caller asked them to: a service may wait so for the host to
// go away.
ssize_t readSome(brockel_connection* connection, void* buffer, std::size_t length) {
    for (;;) {
        const ReadStep step = readAvailable(connection, buffer, length);
        if (!step.wait) return step.bytes;
        if (!waitForTls(connection->socket.get(), *step.wait, -1)) return kBrockelIoError;
    }
}

// A host that leaves output unread fails the connection after kBrockelMessageWaitMs.
ssize_t writeSome(brockel_connection* connection, const void* bytes, std::size_t length) {
    const int fd = connection->socket.get();
    for (;;) {
        auto step = tlsStep(connection, [&](platform::security::TlsStream& tls) {
            return tls.write(std::span(static_cast<const std::uint8_t*>(bytes), length));
        });
        if (!step) {
            const ssize_t n = ::send(fd, bytes, length, MSG_NOSIGNAL);
            if (n >= 0) return n;
            if (errno == EINTR) continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitForTls(fd, TlsProgress::WantWrite, kBrockelMessageWaitMs)) continue;
            return kBrockelIoError;
        }
        auto& transfer = *step;
        if (!transfer) return kBrockelIoError;
        if (transfer->progress == TlsProgress::Done) return static_cast<ssize_t>(transfer->bytes);
        if (transfer->progress == TlsProgress::Closed || !waitForTls(fd, transfer->progress, kBrockelMessageWaitMs))
            return kBrockelIoError;
    }
}

MessageReader& readerOf(brockel_connection* connection) {
    if (!connection->reader) connection->reader = std::make_shared<MessageReader>(connection);
    return *connection->reader;
}

}  // namespace

ReadStep readAvailable(brockel_connection* connection, void* buffer, std::size_t length) {
    const int fd = connection->socket.get();
    for (;;) {
        auto step = tlsStep(connection, [&](platform::security::TlsStream& tls) {
            auto transfer = tls.read(std::span(static_cast<std::uint8_t*>(buffer), length));
            // The host ended TLS; what follows on the socket is plain text.
            if (transfer && transfer->progress == TlsProgress::Closed) connection->tlsEnded = true;
            return transfer;
        });
        if (!step) {
            const ssize_t n = ::recv(fd, buffer, length, MSG_DONTWAIT);
            if (n >= 0) return {n, std::nullopt};
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return {0, TlsProgress::WantRead};
            return {kBrockelIoError, std::nullopt};
        }
        auto& transfer = *step;
        if (!transfer) return {kBrockelIoError, std::nullopt};
        if (transfer->progress == TlsProgress::Closed) continue;
        if (transfer->progress == TlsProgress::Done) return {static_cast<ssize_t>(transfer->bytes), std::nullopt};
        return {0, transfer->progress};
    }
}

int brockel_receive_message(brockel_connection* connection, common::Value* message) {
    if (!connection || !message) return kBrockelInvalidArgument;
    platform::Semaphore received;
    int status = kBrockelClosed;
    readerOf(connection).receive([&](int result, common::Value value) {
        status = result;
        *message = std::move(value);
        received.signal();
    });
    received.wait();
    return status;
}

void brockel_receive_messages(brockel_connection* connection, platform::Queue queue, brockel_message_handler handler) {
    struct Served {
        brockel_connection* connection;
        platform::Queue queue;
        brockel_message_handler handler;
        // The next message is asked for once the handler returned with the last and wants it.
        void next(const std::shared_ptr<Served>& self) {
            readerOf(connection).receive([self](int status, common::Value message) mutable {
                // The block takes the only hold: the last may end the connection, never on the
                // reader's queue.
                const platform::Queue queue = self->queue;
                queue.async([self = std::move(self), status, message = std::move(message)]() mutable {
                    // A run that ends the stream may disconnect: nothing of the connection is
                    // touched after it.
                    if (status != kBrockelSuccess) {
                        (void)self->handler(status, common::Value());
                        return;
                    }
                    if (self->handler(status, std::move(message))) self->next(self);
                });
            });
        }
    };
    auto served = std::make_shared<Served>(Served{connection, std::move(queue), std::move(handler)});
    served->next(served);
}

int brockel_send_message(brockel_connection* connection, const common::Value& message, int format) {
    if (!connection || (format != kBrockelMessageFormatXml && format != kBrockelMessageFormatBinary))
        return kBrockelInvalidArgument;
    auto frame = encodeFrame(
        message, format == kBrockelMessageFormatXml ? common::plist::Format::Xml : common::plist::Format::Binary);
    if (!frame) return kBrockelBadMessage;
    for (std::size_t sent = 0; sent < frame->size();) {
        const ssize_t n = writeSome(connection, frame->data() + sent, frame->size() - sent);
        if (n <= 0) return kBrockelIoError;
        sent += static_cast<std::size_t>(n);
    }
    return kBrockelSuccess;
}

ssize_t brockel_recv(brockel_connection* connection, void* buffer, std::size_t length) {
    if (!connection || (!buffer && length)) return kBrockelInvalidArgument;
    return readSome(connection, buffer, length);
}

ssize_t brockel_send(brockel_connection* connection, const void* bytes, std::size_t length) {
    if (!connection || (!bytes && length)) return kBrockelInvalidArgument;
    return writeSome(connection, bytes, length);
}

int brockel_get_socket(const brockel_connection* connection) { return connection ? connection->socket.get() : -1; }

platform::security::TlsStream* brockel_get_securecontext(const brockel_connection* connection) {
    if (!connection) return nullptr;
    return connection->tlsQueue.syncValue(
        [connection]() -> platform::security::TlsStream* { return connection->tlsEnded ? nullptr : connection->tls.get(); });
}

void brockel_disconnect(brockel_connection* connection) {
    if (!connection) return;
    if (connection->reader) connection->reader->cancel();
    // After the host ended TLS a close notification would land in its plain text.
    connection->tlsQueue.sync([connection] {
        if (connection->tls && !connection->tlsEnded) (void)connection->tls->shutdown();
    });
    if (connection->link) connection->link.cancel();
    delete connection;
}

}  // namespace hostlink

#include "libs/hostlink/BrockelConnection.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <span>

#include "common/plist/PropertyList.h"
#include "libs/hostlink/DeviceTls.h"
#include "libs/hostlink/HostLinkService.h"

namespace hostlink {

namespace {

using platform::security::TlsProgress;

bool waitFor(int fd, TlsProgress progress) { return waitForTls(fd, progress, -1); }

ssize_t readSome(brockel_connection* connection, void* buffer, std::size_t length) {
    const int fd = connection->socket.get();
    for (;;) {
        std::unique_lock lock(connection->tlsMutex);
        if (!connection->tls || connection->tlsEnded) {
            lock.unlock();
            const ssize_t n = ::recv(fd, buffer, length, 0);
            if (n >= 0) return n;
            if (errno == EINTR) continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(fd, TlsProgress::WantRead)) continue;
            return kBrockelIoError;
        }
        auto transfer = connection->tls->read(std::span(static_cast<std::uint8_t*>(buffer), length));
        if (transfer && transfer->progress == TlsProgress::Closed) {
            // The host ended TLS; what follows on the socket is plain text.
            connection->tlsEnded = true;
            continue;
        }
        lock.unlock();
        if (!transfer) return kBrockelIoError;
        if (transfer->progress == TlsProgress::Done) return static_cast<ssize_t>(transfer->bytes);
        if (!waitFor(fd, transfer->progress)) return kBrockelIoError;
    }
}

ssize_t writeSome(brockel_connection* connection, const void* bytes, std::size_t length) {
    const int fd = connection->socket.get();
    for (;;) {
        std::unique_lock lock(connection->tlsMutex);
        if (!connection->tls || connection->tlsEnded) {
            lock.unlock();
            const ssize_t n = ::send(fd, bytes, length, MSG_NOSIGNAL);
            if (n >= 0) return n;
            if (errno == EINTR) continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(fd, TlsProgress::WantWrite)) continue;
            return kBrockelIoError;
        }
        auto transfer = connection->tls->write(std::span(static_cast<const std::uint8_t*>(bytes), length));
        lock.unlock();
        if (!transfer) return kBrockelIoError;
        if (transfer->progress == TlsProgress::Done) return static_cast<ssize_t>(transfer->bytes);
        if (transfer->progress == TlsProgress::Closed || !waitFor(fd, transfer->progress)) return kBrockelIoError;
    }
}

// kBrockelSuccess once `length` bytes arrived; kBrockelClosed when the host closed first.
int readFully(brockel_connection* connection, std::uint8_t* buffer, std::size_t length) {
    for (std::size_t done = 0; done < length;) {
        const ssize_t n = readSome(connection, buffer + done, length - done);
        if (n == 0) return kBrockelClosed;
        if (n < 0) return static_cast<int>(n);
        done += static_cast<std::size_t>(n);
    }
    return kBrockelSuccess;
}

}  // namespace

int brockel_receive_message(brockel_connection* connection, common::Value* message) {
    if (!connection || !message) return kBrockelInvalidArgument;
    std::uint8_t header[4];
    if (const int rc = readFully(connection, header, sizeof header); rc != kBrockelSuccess) return rc;
    std::uint32_t length = 0;
    std::memcpy(&length, header, sizeof length);
    length = ntohl(length);
    if (length == 0 || length > kBrockelMaxMessage) return kBrockelBadMessage;
    common::Bytes body(length);
    if (const int rc = readFully(connection, body.data(), body.size()); rc != kBrockelSuccess) return rc;
    auto parsed = common::plist::read(body);
    if (!parsed) return kBrockelBadMessage;
    *message = std::move(*parsed);
    return kBrockelSuccess;
}

int brockel_send_message(brockel_connection* connection, const common::Value& message, int format) {
    if (!connection || (format != kBrockelMessageFormatXml && format != kBrockelMessageFormatBinary))
        return kBrockelInvalidArgument;
    auto body = common::plist::write(
        message, format == kBrockelMessageFormatXml ? common::plist::Format::Xml : common::plist::Format::Binary);
    if (!body) return kBrockelBadMessage;
    const std::uint32_t length = htonl(static_cast<std::uint32_t>(body->size()));
    common::Bytes frame(sizeof length);
    std::memcpy(frame.data(), &length, sizeof length);
    frame.insert(frame.end(), body->begin(), body->end());
    for (std::size_t sent = 0; sent < frame.size();) {
        const ssize_t n = writeSome(connection, frame.data() + sent, frame.size() - sent);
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
    std::lock_guard lock(connection->tlsMutex);
    return connection->tlsEnded ? nullptr : connection->tls.get();
}

void brockel_disconnect(brockel_connection* connection) {
    if (!connection) return;
    {
        // After the host ended TLS a close notification would land in its plain text.
        std::lock_guard lock(connection->tlsMutex);
        if (connection->tls && !connection->tlsEnded) (void)connection->tls->shutdown();
    }
    if (connection->link) connection->link.cancel();
    delete connection;
}

}  // namespace hostlink

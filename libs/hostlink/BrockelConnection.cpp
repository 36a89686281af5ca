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

namespace hostlink {

namespace {

using platform::security::TlsProgress;

bool waitFor(int fd, TlsProgress progress) { return waitForTls(fd, progress, -1); }

// One TLS call, on the connection's TLS queue; none when the connection is plain text.
template <class Call>
std::optional<common::Result<platform::security::TlsTransfer>> tlsStep(brockel_connection* connection, Call call) {
    return connection->tlsQueue.syncValue([&]() -> std::optional<common::Result<platform::security::TlsTransfer>> {
        if (!connection->tls || connection->tlsEnded) return std::nullopt;
        return call(*connection->tls);
    });
}

ssize_t readSome(brockel_connection* connection, void* buffer, std::size_t length) {
    const int fd = connection->socket.get();
    for (;;) {
        auto step = tlsStep(connection, [&](platform::security::TlsStream& tls) {
            auto transfer = tls.read(std::span(static_cast<std::uint8_t*>(buffer), length));
            // The host ended TLS; what follows on the socket is plain text.
            if (transfer && transfer->progress == TlsProgress::Closed) connection->tlsEnded = true;
            return transfer;
        });
        if (!step) {
            const ssize_t n = ::recv(fd, buffer, length, 0);
            if (n >= 0) return n;
            if (errno == EINTR) continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(fd, TlsProgress::WantRead)) continue;
            return kBrockelIoError;
        }
        auto& transfer = *step;
        if (!transfer) return kBrockelIoError;
        if (transfer->progress == TlsProgress::Closed) continue;
        if (transfer->progress == TlsProgress::Done) return static_cast<ssize_t>(transfer->bytes);
        if (!waitFor(fd, transfer->progress)) return kBrockelIoError;
    }
}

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
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(fd, TlsProgress::WantWrite)) continue;
            return kBrockelIoError;
        }
        auto& transfer = *step;
        if (!transfer) return kBrockelIoError;
        if (transfer->progress == TlsProgress::Done) return static_cast<ssize_t>(transfer->bytes);
        if (transfer->progress == TlsProgress::Closed || !waitFor(fd, transfer->progress)) return kBrockelIoError;
    }
}

}  // namespace

int brockel_receive_message(brockel_connection* connection, common::Value* message) {
    if (!connection || !message) return kBrockelInvalidArgument;
    FrameAssembler frame;
    for (;;) {
        auto space = frame.space();
        const ssize_t n = readSome(connection, space.data(), space.size());
        if (n == 0) return kBrockelClosed;
        if (n < 0) return static_cast<int>(n);
        const auto progress = frame.advance(static_cast<std::size_t>(n));
        if (progress == FrameAssembler::Progress::Complete) break;
        if (progress != FrameAssembler::Progress::Incomplete) return kBrockelBadMessage;
    }
    auto parsed = common::plist::read(frame.takeBody());
    if (!parsed) return kBrockelBadMessage;
    *message = std::move(*parsed);
    return kBrockelSuccess;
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
    // After the host ended TLS a close notification would land in its plain text.
    connection->tlsQueue.sync([connection] {
        if (connection->tls && !connection->tlsEnded) (void)connection->tls->shutdown();
    });
    if (connection->link) connection->link.cancel();
    delete connection;
}

}  // namespace hostlink

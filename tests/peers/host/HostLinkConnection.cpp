#include "tests/peers/host/HostLinkConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "libs/hostlink/Framing.h"

namespace peers::host {

namespace {

common::Unexpected linkError(HostLinkError code, std::string what) {
    return common::fail(std::string(kHostLinkErrorDomain), static_cast<std::int64_t>(code), std::move(what));
}

common::Result<common::UniqueFd> connected(int domain, const sockaddr* address, socklen_t length) {
    common::UniqueFd fd(::socket(domain, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return common::Unexpected(common::Error::posix(errno, "creating a socket"));
    if (::connect(fd.get(), address, length) != 0) return common::Unexpected(common::Error::posix(errno, "connecting"));
    return fd;
}

}  // namespace

common::Result<HostLinkConnection> HostLinkConnection::connectTcp(const std::string& address, std::uint16_t port) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &in.sin_addr) != 1)
        return common::fail(common::PlatformError::Invalid, "not an IPv4 address: " + address);
    TRY_ASSIGN(auto fd, connected(AF_INET, reinterpret_cast<const sockaddr*>(&in), sizeof in));
    return HostLinkConnection(std::move(fd));
}

common::Result<HostLinkConnection> HostLinkConnection::connectUnix(const std::filesystem::path& path) {
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof un.sun_path) return common::fail(common::PlatformError::Invalid, "socket path too long");
    std::memcpy(un.sun_path, path.c_str(), path.native().size());
    TRY_ASSIGN(auto fd, connected(AF_UNIX, reinterpret_cast<const sockaddr*>(&un), sizeof un));
    return HostLinkConnection(std::move(fd));
}

common::Result<void> HostLinkConnection::writeAll(std::span<const std::uint8_t> bytes) {
    if (tls_) {
        TRY_ASSIGN(auto written, tls_->write(bytes));
        if (written.progress != platform::security::TlsProgress::Done)
            return common::Unexpected(common::Error::posix(EIO, "TLS write did not complete"));
        return {};
    }
    while (!bytes.empty()) {
        ssize_t n = ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return common::Unexpected(common::Error::posix(errno, "sending"));
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

common::Result<std::size_t> HostLinkConnection::readSome(std::span<std::uint8_t> buffer) {
    for (;;) {
        if (tls_) {
            TRY_ASSIGN(auto read, tls_->read(buffer));
            if (read.progress == platform::security::TlsProgress::Closed) return 0;
            if (read.progress != platform::security::TlsProgress::Done)
                return common::Unexpected(common::Error::posix(EIO, "TLS read did not complete"));
            return read.bytes;
        }
        const ssize_t n = ::recv(socket_.get(), buffer.data(), buffer.size(), 0);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return common::Unexpected(common::Error::posix(errno, "receiving"));
    }
}

common::Result<void> HostLinkConnection::sendMessage(const common::Value& message, common::plist::Format format) {
    TRY_ASSIGN(auto frame, hostlink::encodeFrame(message, format));
    return writeAll(frame);
}

common::Result<common::Value> HostLinkConnection::receiveMessage() {
    hostlink::FrameAssembler frame;
    for (;;) {
        TRY_ASSIGN(std::size_t got, readSome(frame.space()));
        if (got == 0 && tls_ && frame.atBoundary()) {
            // The peer ended TLS between messages: the next message comes in plain text.
            tls_.reset();
            continue;
        }
        if (got == 0 && frame.atBoundary()) return linkError(HostLinkError::Closed, "the peer closed the connection");
        if (got == 0 && frame.headerBytes() < hostlink::kFrameHeaderSize)
            return linkError(HostLinkError::ShortHeader,
                             "got " + std::to_string(frame.headerBytes()) + " of 4 header bytes");
        if (got == 0) return linkError(HostLinkError::TruncatedMessage, "the connection ended inside a message");
        const auto progress = frame.advance(got);
        if (progress == hostlink::FrameAssembler::Progress::Complete) break;
        if (progress != hostlink::FrameAssembler::Progress::Incomplete)
            return linkError(HostLinkError::BadLength,
                             "a message of " + std::to_string(frame.announcedLength()) + " bytes");
    }
    TRY_ASSIGN(auto message, common::plist::read(frame.takeBody()));
    if (!message.isDictionary()) return linkError(HostLinkError::NotADictionary, "the message is not a dictionary");
    return message;
}

common::Result<common::Value> HostLinkConnection::request(const common::Value& message, common::plist::Format format) {
    TRY(sendMessage(message, format));
    return receiveMessage();
}

common::Result<void> HostLinkConnection::receiveBytes(std::span<std::uint8_t> buffer) {
    const std::size_t wanted = buffer.size();
    while (!buffer.empty()) {
        TRY_ASSIGN(std::size_t got, readSome(buffer));
        if (got == 0)
            return linkError(buffer.size() == wanted ? HostLinkError::Closed : HostLinkError::TruncatedMessage,
                             "the peer closed " + std::to_string(buffer.size()) + " bytes short");
        buffer = buffer.subspan(got);
    }
    return {};
}

common::Result<void> HostLinkConnection::startTls(platform::security::TlsConfiguration configuration) {
    TRY_ASSIGN(auto stream, platform::security::TlsStream::create(socket_.borrow(), std::move(configuration)));
    TRY_ASSIGN(auto progress, stream->handshake());
    if (progress != platform::security::TlsProgress::Done)
        return common::Unexpected(common::Error::posix(EIO, "the TLS handshake did not complete"));
    tls_ = std::move(stream);
    return {};
}

common::Result<void> HostLinkConnection::stopTls() {
    if (!tls_) return {};
    auto stream = std::move(tls_);
    TRY(stream->shutdown());
    return {};
}

}  // namespace peers::host

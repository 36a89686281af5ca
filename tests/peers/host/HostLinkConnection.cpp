#include "tests/peers/host/HostLinkConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

common::Result<std::size_t> HostLinkConnection::readFully(std::span<std::uint8_t> buffer) {
    std::size_t got = 0;
    while (got < buffer.size()) {
        if (tls_) {
            TRY_ASSIGN(auto read, tls_->read(buffer.subspan(got)));
            if (read.progress == platform::security::TlsProgress::Closed) return got;
            if (read.progress != platform::security::TlsProgress::Done)
                return common::Unexpected(common::Error::posix(EIO, "TLS read did not complete"));
            got += read.bytes;
            continue;
        }
        ssize_t n = ::recv(socket_.get(), buffer.data() + got, buffer.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return common::Unexpected(common::Error::posix(errno, "receiving"));
        }
        if (n == 0) return got;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

common::Result<void> HostLinkConnection::sendMessage(const common::Value& message, common::plist::Format format) {
    TRY_ASSIGN(auto body, common::plist::write(message, format));
    const auto length = static_cast<std::uint32_t>(body.size());
    const std::uint8_t header[4] = {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                                    static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    TRY(writeAll(header));
    return writeAll(body);
}

common::Result<common::Value> HostLinkConnection::receiveMessage() {
    std::uint8_t header[4];
    TRY_ASSIGN(std::size_t got, readFully(header));
    if (got == 0 && tls_) {
        // The peer ended TLS between messages: the next message comes in plain text.
        tls_.reset();
        TRY_ASSIGN(got, readFully(header));
    }
    if (got == 0) return linkError(HostLinkError::Closed, "the peer closed the connection");
    if (got != sizeof header) return linkError(HostLinkError::ShortHeader, "got " + std::to_string(got) + " of 4 header bytes");
    const std::uint32_t length = (std::uint32_t(header[0]) << 24) | (std::uint32_t(header[1]) << 16) |
                                 (std::uint32_t(header[2]) << 8) | std::uint32_t(header[3]);
    if (length == 0 || length > kMaxReceivedMessage)
        return linkError(HostLinkError::BadLength, "a message of " + std::to_string(length) + " bytes");
    common::Bytes body(length);
    TRY_ASSIGN(std::size_t bodyBytes, readFully(body));
    if (bodyBytes != length) return linkError(HostLinkError::TruncatedMessage, "the connection ended inside a message");
    TRY_ASSIGN(auto message, common::plist::read(body));
    if (!message.isDictionary()) return linkError(HostLinkError::NotADictionary, "the message is not a dictionary");
    return message;
}

common::Result<common::Value> HostLinkConnection::request(const common::Value& message, common::plist::Format format) {
    TRY(sendMessage(message, format));
    return receiveMessage();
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

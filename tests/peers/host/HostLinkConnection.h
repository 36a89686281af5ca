#pragma once
// The host computer's end of a host-link connection: property-list dictionaries on one stream
// socket, each framed by its length (4 bytes, big-endian) and sent as XML or binary; any
// encoding is read. The same framing runs inside TLS once startTls() has switched the socket
// in place; stopTls() (our close_notify) or the peer's close_notify before a message returns
// the connection to plain text on the same socket.
//
// Blocking; one owner drives it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "common/core/Fd.h"
#include "common/core/Result.h"
#include "common/plist/PropertyList.h"
#include "common/value/Value.h"
#include "platform/security/TlsStream.h"

namespace peers::host {

inline constexpr std::string_view kHostLinkErrorDomain = "com.tamsor.peers.hostlink.ErrorDomain";
enum class HostLinkError : std::int64_t {
    Closed = 1,            // the peer closed the connection before a message
    BadLength = 2,         // a frame announcing 0 bytes or more than hostlink::kMaxFrameBody
    ShortHeader = 3,       // fewer than 4 header bytes arrived
    NotADictionary = 4,    // the message's top level is not a dictionary
    TruncatedMessage = 5,  // the connection ended inside a message
};

class HostLinkConnection {
public:
    explicit HostLinkConnection(common::UniqueFd socket) : socket_(std::move(socket)) {}
    // Loopback TCP to a host-link service, or the Unix socket standing for the USB multiplexer.
    static common::Result<HostLinkConnection> connectTcp(const std::string& address, std::uint16_t port);
    static common::Result<HostLinkConnection> connectUnix(const std::filesystem::path& path);

    HostLinkConnection(HostLinkConnection&&) noexcept = default;
    HostLinkConnection& operator=(HostLinkConnection&&) noexcept = default;

    common::Result<void> sendMessage(const common::Value& message,
                                     common::plist::Format format = common::plist::Format::Xml);
    // The next dictionary.
    common::Result<common::Value> receiveMessage();
    // One request dictionary, then its reply dictionary.
    common::Result<common::Value> request(const common::Value& message,
                                          common::plist::Format format = common::plist::Format::Xml);

    // Raw bytes on the same stream (inside TLS when it is on), for protocols that follow a
    // message with data: all of `bytes`; exactly `buffer.size()` bytes (failing with Closed or
    // TruncatedMessage when the peer ends first); or what one read gives (0: the peer closed).
    common::Result<void> sendBytes(std::span<const std::uint8_t> bytes) { return writeAll(bytes); }
    common::Result<void> receiveBytes(std::span<std::uint8_t> buffer);
    common::Result<std::size_t> receiveSome(std::span<std::uint8_t> buffer) { return readSome(buffer); }

    // Runs the handshake in place on the socket; later messages travel inside TLS.
    common::Result<void> startTls(platform::security::TlsConfiguration configuration);
    // Sends close_notify; later messages travel in plain text.
    common::Result<void> stopTls();
    bool usesTls() const { return tls_ != nullptr; }
    common::BorrowedFd socket() const { return socket_.borrow(); }

private:
    common::Result<void> writeAll(std::span<const std::uint8_t> bytes);
    // One read into `buffer`: the count, or 0 once the peer closed (TLS or the socket).
    common::Result<std::size_t> readSome(std::span<std::uint8_t> buffer);

    common::UniqueFd socket_;
    std::unique_ptr<platform::security::TlsStream> tls_;  // borrows socket_, so it goes first
};

}  // namespace peers::host

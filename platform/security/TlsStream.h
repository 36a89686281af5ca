#pragma once
// TLS over a connected socket the caller owns, client or server side (TLS 1.2 at least).
//
// The stream reads exactly one record at a time and never past it, so when TLS ends the bytes
// that follow on the socket stay there for the caller to read in plain text. When the peer's
// close_notify arrives, read() answers Closed and nothing more is consumed; the stream never
// sends a close_notify unless shutdown() is called.
//
// The peer's chain is checked only against the one anchor given (never the host's store) and
// then by the caller's trust callback; a stream that would accept any peer cannot be made.
// Blocking or not follows the socket: on a non-blocking socket each call may answer WantRead
// or WantWrite, and the caller polls the socket and calls again.
//
// Not thread-safe; one owner drives it.

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/core/Fd.h"
#include "common/core/Result.h"
#include "platform/security/Certificate.h"
#include "platform/security/PrivateKey.h"

namespace platform::security {

enum class TlsRole { Client, Server };
enum class TlsVersion { Tls12, Tls13 };
enum class ClientCertificatePolicy { None, Request, Require };

// Sees the peer's chain, leaf first, after it passed the anchor check (when an anchor is
// set), and answers whether to go on.
using PeerTrustCallback = std::function<bool(const std::vector<Certificate>& chain)>;

struct TlsIdentity {
    Certificate certificate;
    PrivateKey key;
    std::vector<Certificate> intermediates;
};

struct TlsConfiguration {
    TlsRole role = TlsRole::Client;
    // A server's certificate; a client's, presented when the server asks.
    std::optional<TlsIdentity> identity;
    // The only anchor the peer's chain may lead to.
    std::optional<Certificate> peerAnchor;
    // Or any of these (a trust store's anchors for the peer's use, say); with peerAnchor, either.
    std::vector<Certificate> peerAnchors;
    PeerTrustCallback trustPeer;
    // Clients: sent as the server name, and matched against the server's certificate when
    // peerAnchor is set.
    std::string serverName;
    // Servers: whether to ask for a client certificate, and whether one is required.
    ClientCertificatePolicy clientCertificates = ClientCertificatePolicy::None;
    // Clients: offered in this order. Servers: accepted, the first in this list that the
    // client offers wins; no common protocol means none is negotiated.
    std::vector<std::string> applicationProtocols;
    TlsVersion minimumVersion = TlsVersion::Tls12;
};

enum class TlsProgress { Done, WantRead, WantWrite, Closed };

struct TlsTransfer {
    TlsProgress progress = TlsProgress::Done;
    std::size_t bytes = 0;
};

class TlsStream {
public:
    // Param for a configuration that could not check its peer (a client without anchor or
    // callback, a server asking for client certificates without either) or a server without
    // an identity.
    static common::Result<std::unique_ptr<TlsStream>> create(common::BorrowedFd socket, TlsConfiguration configuration);
    ~TlsStream();
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    // Done, WantRead or WantWrite. A refused peer chain fails with TlsBadCertificate, a chain
    // that does not lead to the anchor with TlsCertificateChainInvalid.
    common::Result<TlsProgress> handshake();
    // Done with bytes > 0; WantRead/WantWrite; Closed when the peer's close_notify arrived
    // (then the socket's further bytes are plain text). A peer gone without close_notify
    // fails with TlsClosedAbort.
    common::Result<TlsTransfer> read(std::span<std::uint8_t> buffer);
    // Done with every byte written, or WantRead/WantWrite with none (call again with the
    // same bytes).
    common::Result<TlsTransfer> write(std::span<const std::uint8_t> bytes);
    // Sends close_notify and does not wait for the peer's: Done, or WantWrite.
    common::Result<TlsProgress> shutdown();

    bool peerClosed() const { return peerClosed_; }
    std::optional<std::string> negotiatedProtocol() const;
    // "TLSv1.2" or "TLSv1.3".
    std::string protocolVersion() const;
    // The peer's chain, leaf first; empty before the handshake or when it sent none.
    std::vector<Certificate> peerCertificates() const;

private:
    struct Impl;
    explicit TlsStream(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    bool peerClosed_ = false;
};

}  // namespace platform::security

/*
 * Runs TLS over a borrowed socket with OpenSSL, one step per call. create checks the configuration
 * and has Impl::configure build the context and session; handshake, read, write and shutdown then
 * each make one SSL call and pass a failure to Impl::outcome, which sorts it into a want, a close
 * or an error. After a want the caller waits for the socket and calls again. The peer's chain is
 * judged by verifyPeer during the handshake, and its reason for refusing is kept in Impl until
 * outcome reports it.
 */
#include "platform/security/TlsStream.h"

#include <openssl/err.h>

#include <cerrno>
#include <cstring>

#include "platform/security/OpenSsl.h"
#include "platform/security/SocketBio.h"
#include "platform/security/TrustEvaluation.h"

namespace platform::security {

namespace {

using common::Result;

// Each name is preceded by its length in one byte, hence the limit of 255. "h2" and "http/1.1"
// become 2 h2 8 http/1.1, 3 + 9 = 12 bytes. No names give no bytes.
Result<common::Bytes> alpnWireFormat(const std::vector<std::string>& protocols) {
    common::Bytes wire;
    for (const std::string& p : protocols) {
        if (p.empty() || p.size() > 255)
            return securityFailure(SecurityStatus::Param, "an application protocol name must have 1 to 255 bytes");
        wire.push_back(static_cast<std::uint8_t>(p.size()));
        wire.insert(wire.end(), p.begin(), p.end());
    }
    return wire;
}

// A failed parse leaves an entry in OpenSSL's error queue, which is cleared so that no later call
// takes it for its own.
bool isIpAddress(const std::string& name) {
    ASN1_OCTET_STRING* ip = a2i_IPADDRESS(name.c_str());
    ERR_clear_error();
    if (!ip) return false;
    ASN1_OCTET_STRING_free(ip);
    return true;
}

}  // namespace

// OpenSSL's callbacks hold a raw pointer to this object, so it must stay at one address while the
// session lives. TlsStream keeps it on the heap and moves only the pointer.
struct TlsStream::Impl {
    TlsConfiguration configuration;
    common::Bytes alpnWire;
    openssl::SslCtxPtr context;
    openssl::SslPtr ssl;
    // Why the peer's chain was refused, for the handshake's error.
    std::optional<common::Error> refusal;

    // OpenSSL's own chain building is replaced by this: the one anchor, then the caller.
    static int verifyPeer(X509_STORE_CTX* store, void* arg) {
        auto* self = static_cast<Impl*>(arg);
        const std::vector<Certificate> chain = openssl::peerChain(store);
        if (chain.empty()) return self->refuse(store, SecurityStatus::TlsBadCertificate, "the peer sent no certificate");
        const TlsConfiguration& config = self->configuration;
        // The single anchor goes in front of the list. One anchor that the chain satisfies is
        // enough; if none does, the reason reported is that of the last one tried.
        std::vector<Certificate> anchors = config.peerAnchors;
        if (config.peerAnchor) anchors.insert(anchors.begin(), *config.peerAnchor);
        if (!anchors.empty()) {
            TrustOutcome outcome;
            for (const Certificate& anchor : anchors) {
                TrustEvaluation trust(chain, anchor);
                // A client checks the chain against the name it meant to reach; a server has no
                // name to expect from its clients.
                if (config.role == TlsRole::Client) trust.setPolicy(TrustPolicy::SslServer, config.serverName);
                else trust.setPolicy(TrustPolicy::SslClient);
                outcome = trust.evaluate();
                if (outcome.trusted()) break;
            }
            if (!outcome.trusted())
                return self->refuse(store, SecurityStatus::TlsCertificateChainInvalid, "untrusted peer: " + outcome.reason);
        }
        // Runs after the anchors have passed, or alone when there are none. With both configured,
        // both must accept.
        if (config.trustPeer) {
            bool accepted = false;
            // An exception must not unwind through OpenSSL's C frames, so a throwing callback
            // counts as a refusal.
            try {
                accepted = config.trustPeer(chain);
            } catch (...) {
                accepted = false;
            }
            if (!accepted) return self->refuse(store, SecurityStatus::TlsBadCertificate, "untrusted peer: refused by the caller");
        }
        return 1;
    }

    // Returns the 0 that makes OpenSSL fail the handshake. OpenSSL itself would report just a
    // general verification error, so the precise one is stored for outcome.
    int refuse(X509_STORE_CTX* store, SecurityStatus status, std::string reason) {
        refusal = securityError(status, std::move(reason));
        X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
        return 0;
    }

    // The server's order decides, not the client's. With "http/1.1" wanted and 2 h2 8 http/1.1
    // offered, i = 0 has length 2 and does not match; i = 3 has length 8, 3 + 1 + 8 = 12 fits the
    // 12 bytes, and the name starts at 4.
    static int selectProtocol(SSL*, const unsigned char** out, unsigned char* outLength, const unsigned char* offered,
                              unsigned int offeredLength, void* arg) {
        auto* self = static_cast<Impl*>(arg);
        for (const std::string& wanted : self->configuration.applicationProtocols) {
            for (unsigned int i = 0; i < offeredLength;) {
                unsigned int length = offered[i];
                // A length that runs past the offer ends the scan before memcmp could read beyond
                // it.
                if (i + 1 + length > offeredLength) break;
                if (length == wanted.size() && std::memcmp(offered + i + 1, wanted.data(), length) == 0) {
                    *out = offered + i + 1;
                    *outLength = static_cast<unsigned char>(length);
                    return SSL_TLSEXT_ERR_OK;
                }
                i += 1 + length;
            }
        }
        // No common name is not fatal: the handshake goes on without an application protocol.
        return SSL_TLSEXT_ERR_NOACK;
    }

    // Before each SSL call: stale errors would be taken for its own.
    void beginCall() {
        ERR_clear_error();
        errno = 0;
    }

    // The answer of an SSL call that did not succeed: a want, the peer's end, or an error.
    Result<TlsProgress> outcome(int ret, SecurityStatus status, const char* what) {
        // SSL_get_error looks at the error queue as well as at `ret`, so it must come before
        // anything that clears the queue.
        int error = SSL_get_error(ssl.get(), ret);
        switch (error) {
        case SSL_ERROR_WANT_READ:
            return TlsProgress::WantRead;
        case SSL_ERROR_WANT_WRITE:
            return TlsProgress::WantWrite;
        case SSL_ERROR_ZERO_RETURN:
            return TlsProgress::Closed;
        case SSL_ERROR_SYSCALL:
            // A plain socket error: errno is set and OpenSSL queued nothing. A broken pipe or
            // reset means that the peer is gone; others take the caller's status.
            if (errno != 0 && ERR_peek_error() == 0) {
                int saved = errno;
                ERR_clear_error();
                return securityFailure(saved == EPIPE || saved == ECONNRESET ? SecurityStatus::TlsClosedAbort : status,
                                       std::string(what) + ": " + std::strerror(saved));
            }
            break;
        default:
            break;
        }
        // Checked ahead of the queue, whose entry for a refused peer lacks the reason.
        if (refusal) {
            ERR_clear_error();
            return common::Unexpected(*refusal);
        }
        // An end of stream without a TLS close shows up either as this reason or as a system error
        // with errno still 0. Both are an abort, not a graceful close, since data may have been
        // cut off.
        if (ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING || error == SSL_ERROR_SYSCALL)
            return openssl::fail(SecurityStatus::TlsClosedAbort, std::string(what) + ": the peer went away");
        return openssl::fail(status, what);
    }

    Result<void> configure(common::BorrowedFd socket) {
        const bool server = configuration.role == TlsRole::Server;
        context.reset(SSL_CTX_new(server ? TLS_server_method() : TLS_client_method()));
        if (!context) return openssl::fail(SecurityStatus::Allocate, "TLS context");
        SSL_CTX* ctx = context.get();
        int floor = configuration.minimumVersion == TlsVersion::Tls13 ? TLS1_3_VERSION : TLS1_2_VERSION;
        if (SSL_CTX_set_min_proto_version(ctx, floor) != 1) return openssl::fail(SecurityStatus::Param, "minimum TLS version");
        // No resumption: each connection authenticates in full, and no ticket record trails
        // the handshake where plain text may follow.
        SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
        SSL_CTX_set_num_tickets(ctx, 0);
        SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
        // Keeps OpenSSL from asking the socket for bytes beyond the current record.
        SSL_CTX_set_read_ahead(ctx, 0);
        // Lets a write repeated after a want come from another address; the bytes must still be
        // the same.
        SSL_CTX_set_mode(ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);

        if (configuration.identity) {
            const TlsIdentity& id = *configuration.identity;
            if (SSL_CTX_use_certificate(ctx, id.certificate.native()) != 1 ||
                SSL_CTX_use_PrivateKey(ctx, id.key.native()) != 1 || SSL_CTX_check_private_key(ctx) != 1)
                return openssl::fail(SecurityStatus::Param, "TLS identity");
            // add1 takes a reference of its own, so the configuration keeps its certificates.
            for (const Certificate& c : id.intermediates)
                if (SSL_CTX_add1_chain_cert(ctx, c.native()) != 1) return openssl::fail(SecurityStatus::Param, "TLS chain");
        }

        // On a server, SSL_VERIFY_PEER asks for a certificate but lets a client send none; the
        // second flag makes that an error. On a client it makes a refused chain end the handshake.
        int verifyMode = SSL_VERIFY_NONE;
        if (!server) verifyMode = SSL_VERIFY_PEER;
        else if (configuration.clientCertificates == ClientCertificatePolicy::Request) verifyMode = SSL_VERIFY_PEER;
        else if (configuration.clientCertificates == ClientCertificatePolicy::Require)
            verifyMode = SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
        SSL_CTX_set_verify(ctx, verifyMode, nullptr);
        SSL_CTX_set_cert_verify_callback(ctx, verifyPeer, this);

        // Built for a server too, so that bad names are refused in either role, though only a
        // client sends these bytes.
        alpnWire = TRY(alpnWireFormat(configuration.applicationProtocols));
        if (server && !configuration.applicationProtocols.empty()) SSL_CTX_set_alpn_select_cb(ctx, selectProtocol, this);

        ssl.reset(SSL_new(ctx));
        BIO* bio = openssl::newSocketBio(socket);
        if (!ssl || !bio) {
            // Until SSL_set_bio takes it over, the BIO is still ours to free. BIO_free accepts
            // null.
            BIO_free(bio);
            return openssl::fail(SecurityStatus::Allocate, "TLS session");
        }
        SSL_set_bio(ssl.get(), bio, bio);
        if (server) {
            SSL_set_accept_state(ssl.get());
            return {};
        }
        SSL_set_connect_state(ssl.get());
        // The ALPN call answers 0 on success.
        if (!alpnWire.empty() && SSL_set_alpn_protos(ssl.get(), alpnWire.data(), static_cast<unsigned>(alpnWire.size())) != 0)
            return openssl::fail(SecurityStatus::Param, "application protocols");
        if (!configuration.serverName.empty() && !isIpAddress(configuration.serverName) &&
            SSL_set_tlsext_host_name(ssl.get(), configuration.serverName.c_str()) != 1)
            return openssl::fail(SecurityStatus::Param, "server name");
        return {};
    }
};

Result<std::unique_ptr<TlsStream>> TlsStream::create(common::BorrowedFd socket, TlsConfiguration configuration) {
    if (!socket.valid()) return securityFailure(SecurityStatus::Param, "no socket");
    const bool server = configuration.role == TlsRole::Server;
    // verifyPeer accepts any chain when it has neither anchors nor a callback, so the checks below
    // refuse every setup that would ask for a certificate with no means to judge it.
    const bool checksPeer = configuration.peerAnchor || !configuration.peerAnchors.empty() || configuration.trustPeer;
    if (server && !configuration.identity) return securityFailure(SecurityStatus::Param, "a TLS server needs an identity");
    if (!server && !checksPeer)
        return securityFailure(SecurityStatus::Param, "a TLS client needs an anchor or a trust callback");
    if (server && configuration.clientCertificates != ClientCertificatePolicy::None && !checksPeer)
        return securityFailure(SecurityStatus::Param, "client certificates need an anchor or a trust callback");
    auto impl = std::make_unique<Impl>();
    impl->configuration = std::move(configuration);
    TRY(impl->configure(socket));
    return std::unique_ptr<TlsStream>(new TlsStream(std::move(impl)));
}

TlsStream::TlsStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Defined here because destroying the unique_ptr needs the complete Impl.
TlsStream::~TlsStream() = default;

Result<TlsProgress> TlsStream::handshake() {
    impl_->beginCall();
    int ret = SSL_do_handshake(impl_->ssl.get());
    if (ret == 1) return TlsProgress::Done;
    auto progress = TRY(impl_->outcome(ret, SecurityStatus::TlsProtocol, "TLS handshake"));
    // A close is no progress for a handshake, so it becomes an error; the caller sees only Done or
    // a want.
    if (progress == TlsProgress::Closed)
        return securityFailure(SecurityStatus::TlsClosedGraceful, "the peer closed TLS during the handshake");
    return progress;
}

Result<TlsTransfer> TlsStream::read(std::span<std::uint8_t> buffer) {
    // Once the peer has closed, later reads answer Closed without calling OpenSSL.
    if (peerClosed_) return TlsTransfer{TlsProgress::Closed, 0};
    if (buffer.empty()) return TlsTransfer{};
    impl_->beginCall();
    std::size_t count = 0;
    if (SSL_read_ex(impl_->ssl.get(), buffer.data(), buffer.size(), &count) == 1) return TlsTransfer{TlsProgress::Done, count};
    // SSL_read_ex returns 0 for every failure, so 0 is what SSL_get_error must be given.
    auto progress = TRY(impl_->outcome(0, SecurityStatus::TlsProtocol, "TLS read"));
    if (progress == TlsProgress::Closed) peerClosed_ = true;
    return TlsTransfer{progress, 0};
}

Result<TlsTransfer> TlsStream::write(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return TlsTransfer{};
    impl_->beginCall();
    std::size_t count = 0;
    // Partial writes are not enabled, so success means that all the bytes were taken. After a
    // want, none count as written and the same bytes must be passed again.
    if (SSL_write_ex(impl_->ssl.get(), bytes.data(), bytes.size(), &count) == 1) return TlsTransfer{TlsProgress::Done, count};
    auto progress = TRY(impl_->outcome(0, SecurityStatus::TlsProtocol, "TLS write"));
    if (progress == TlsProgress::Closed)
        return securityFailure(SecurityStatus::TlsClosedGraceful, "the peer closed TLS");
    return TlsTransfer{progress, 0};
}

Result<TlsProgress> TlsStream::shutdown() {
    impl_->beginCall();
    int ret = SSL_shutdown(impl_->ssl.get());
    // 0: ours is sent and the peer's not yet seen, which is all this stream waits for.
    if (ret >= 0) return TlsProgress::Done;
    auto progress = TRY(impl_->outcome(ret, SecurityStatus::TlsProtocol, "TLS shutdown"));
    // A peer that has closed already is as good as done here.
    return progress == TlsProgress::Closed ? TlsProgress::Done : progress;
}

std::optional<std::string> TlsStream::negotiatedProtocol() const {
    const unsigned char* data = nullptr;
    unsigned int length = 0;
    SSL_get0_alpn_selected(impl_->ssl.get(), &data, &length);
    if (!data || length == 0) return std::nullopt;
    // The name has no terminating null, so its length must be given.
    return std::string(reinterpret_cast<const char*>(data), length);
}

std::string TlsStream::protocolVersion() const { return SSL_get_version(impl_->ssl.get()); }

std::vector<Certificate> TlsStream::peerCertificates() const {
    std::vector<Certificate> chain;
    X509* leaf = SSL_get0_peer_certificate(impl_->ssl.get());
    if (!leaf) return chain;
    chain.push_back(Certificate::fromNative(leaf));
    // On a client OpenSSL's list includes the leaf, on a server it does not. Putting the leaf
    // first and skipping its equal gives leaf, intermediate from both [leaf, intermediate] and
    // [intermediate].
    if (STACK_OF(X509)* sent = SSL_get_peer_cert_chain(impl_->ssl.get())) {
        for (int i = 0; i < sk_X509_num(sent); ++i) {
            X509* c = sk_X509_value(sent, i);
            if (X509_cmp(c, leaf) != 0) chain.push_back(Certificate::fromNative(c));
        }
    }
    return chain;
}

}  // namespace platform::security

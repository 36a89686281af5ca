/*
 * Sets up an SSL_CTX owned by another library so that server certificates are judged by
 * TrustEvaluation. configureForeignClientContext installs verifyServer with the caller's
 * ClientTrust as its argument; OpenSSL calls it in each handshake that has a server chain to
 * verify, long after configuration returned.
 */
#include "platform/security/ForeignTlsContext.h"

#include "platform/security/OpenSsl.h"
#include "platform/security/TrustEvaluation.h"

namespace platform::security {

namespace {

// Replaces OpenSSL's own chain building (and with it the default store).
int verifyServer(X509_STORE_CTX* store, void* arg) {
    const auto* trust = static_cast<const ClientTrust*>(arg);
    const std::vector<Certificate> chain = openssl::peerChain(store);
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    // The name comes from the connection's own SNI; without one, the policy gets an empty name.
    const char* serverName = ssl ? SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name) : nullptr;
    if (!chain.empty()) {
        for (const Certificate& anchor : trust->anchors) {
            // Each anchor gets a fresh evaluation, and the first that trusts the chain ends the
            // search.
            TrustEvaluation evaluation(chain, anchor);
            evaluation.setPolicy(TrustPolicy::SslServer, serverName ? serverName : "");
            if (evaluation.evaluate().trusted()) return 1;
        }
    }
    // Reached for an empty chain, no anchors, or no anchor that fits.
    X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
    return 0;
}

}  // namespace

common::Result<void> configureForeignClientContext(void* context, const ClientTrust& trust) {
    auto* ctx = static_cast<SSL_CTX*>(context);
    if (!ctx) return securityFailure(SecurityStatus::Param, "no TLS context");
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1)
        return openssl::fail(SecurityStatus::Param, "minimum TLS version");
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    // OpenSSL keeps this address, not a copy.
    SSL_CTX_set_cert_verify_callback(ctx, verifyServer, const_cast<ClientTrust*>(&trust));
    if (trust.identity) {
        const TlsIdentity& id = *trust.identity;
        // The last check catches a key that does not belong to the certificate now, not during a
        // handshake.
        if (SSL_CTX_use_certificate(ctx, id.certificate.native()) != 1 ||
            SSL_CTX_use_PrivateKey(ctx, id.key.native()) != 1 || SSL_CTX_check_private_key(ctx) != 1)
            return openssl::fail(SecurityStatus::Param, "TLS client identity");
        for (const Certificate& c : id.intermediates)
            if (SSL_CTX_add1_chain_cert(ctx, c.native()) != 1) return openssl::fail(SecurityStatus::Param, "TLS chain");
    }
    return {};
}

}  // namespace platform::security

#pragma once
// Trust for a TLS client context that another library makes (the URL loader's libcurl, over the
// same OpenSSL): the server's chain is evaluated by TrustEvaluation against the caller's anchors
// only (the server policy, with the name the client asked for), never against the host's store;
// a client identity is presented when the server asks; TLS 1.2 at least, no plain-text
// renegotiation. The library keeps checking the server's name itself.

#include <optional>
#include <vector>

#include "common/core/Result.h"
#include "platform/security/Certificate.h"
#include "platform/security/TlsStream.h"

namespace platform::security {

struct ClientTrust {
    // The server's chain must lead to one of these; none trusts no server.
    std::vector<Certificate> anchors;
    std::optional<TlsIdentity> identity;
};

// `context` is the library's OpenSSL SSL_CTX. `trust` must outlive every connection made with it.
common::Result<void> configureForeignClientContext(void* context, const ClientTrust& trust);

}  // namespace platform::security

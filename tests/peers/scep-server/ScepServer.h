#pragma once
// A SCEP service (RFC 8894) on a loopback HTTP or HTTPS server, for tests: its authority signs
// whatever request carries the expected challenge password. In RA mode GetCACert answers the CA
// with a signing and an encryption RA certificate (or one RA certificate for both); otherwise
// the CA certificate alone. A request may be answered pending a scripted number of times (polls
// included) before the certificate is issued, or refused. Every request is recorded. Tests only;
// thread-safe.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/security/Certificate.h"
#include "platform/security/Scep.h"
#include "platform/testkit/tls/TestCertificateAuthority.h"
#include "tests/peers/http/TestServer.h"

namespace peers::scep {

inline constexpr std::string_view kScepPath = "/scep";

enum class AuthorityMode { CA, SeparateRA, SingleRA };

struct ScepServerOptions {
    bool tls = false;
    AuthorityMode mode = AuthorityMode::SeparateRA;
    // The GetCACaps body; empty answers an empty body.
    std::string capabilities = "POSTPKIOperation\nAES\nSHA-256";
    std::string challenge = "let-me-in";
    // Answers PENDING this many times before issuing.
    int pendingReplies = 0;
    // Refuses every request (FAILURE, badRequest).
    bool refuse = false;
    // Replaces GetCACert's Content-Type and body (an HTML error page, say).
    std::optional<std::string> caCertContentTypeOverride{};
};

// One PKIOperation as the server read it.
struct ReceivedOperation {
    std::string method{};  // "GET" or "POST"
    std::optional<std::string> contentType{};
    platform::security::scep::MessageType messageType{};
    std::optional<std::string> challenge{};  // of a PKCSReq
    platform::security::DistinguishedName subject{};
    std::optional<std::uint32_t> keyUsage{};
    std::vector<std::string> dnsNames{};
    bool decrypted = false;
};

class ScepServer {
public:
    static common::Result<std::unique_ptr<ScepServer>> start(ScepServerOptions options);

    // The service's base URL.
    std::string url() const { return http_->url(kScepPath); }
    peers::http::TestServer& http() { return *http_; }
    const platform::security::Certificate& caCertificate() const { return authority_.root(); }
    // The TLS root of an HTTPS server.
    const platform::security::Certificate& serverRoot() { return http_->authority().root(); }

    // The "operation" of every request, in order.
    std::vector<std::string> operations() const;
    std::vector<ReceivedOperation> pkiOperations() const;
    // The certificates issued, in order.
    std::vector<platform::security::Certificate> issued() const;

private:
    ScepServer(ScepServerOptions options, std::unique_ptr<peers::http::TestServer> http);
    peers::http::Reply answer(const peers::http::RecordedRequest& request);
    peers::http::Reply caCertificates() const;
    peers::http::Reply pkiOperation(const common::Bytes& message, const peers::http::RecordedRequest& request);

    ScepServerOptions options_;
    platform::testkit::TestCertificateAuthority authority_{"SCEP Test CA", platform::security::KeyType::Rsa};
    std::unique_ptr<peers::http::TestServer> http_;
    // The CA itself signs and decrypts when the mode has no RA.
    platform::security::TlsIdentity raSigning_, raEncryption_;
    mutable std::mutex mutex_;
    std::vector<std::string> operations_;
    std::vector<ReceivedOperation> received_;
    std::vector<platform::security::Certificate> issued_;
    // The pending request of each transaction, issued once the pending count is spent.
    std::map<std::string, platform::security::scep::CertificateRequest> pending_;
    int pendingLeft_ = 0;
    std::uint64_t nextSerial_ = 100;
};

}  // namespace peers::scep

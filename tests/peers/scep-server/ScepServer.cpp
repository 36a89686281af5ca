#include "tests/peers/scep-server/ScepServer.h"

#include "common/core/Time.h"
#include "common/plist/Base64.h"
#include "platform/security/Random.h"
#include "platform/url/URLParts.h"

namespace peers::scep {

namespace {

namespace security = platform::security;
namespace scep = platform::security::scep;
using peers::http::Reply;

constexpr int kBadRequest = 2;

Reply bytesReply(std::string contentType, common::Bytes body) {
    return {.status = 200, .headers = {{"Content-Type", std::move(contentType)}}, .body = std::move(body)};
}

security::CertificateProfile validForADay(security::DistinguishedName subject, std::uint32_t usage) {
    const common::Date now = common::now();
    security::CertificateProfile profile;
    profile.subject = std::move(subject);
    profile.notBefore = {now.seconds - 3600};
    profile.notAfter = {now.seconds + 24 * 3600};
    profile.keyUsage = usage;
    return profile;
}

security::TlsIdentity issueRA(platform::testkit::TestCertificateAuthority& authority, const char* name, std::uint32_t usage) {
    return authority.issue(validForADay({{"CN", name}}, usage), security::KeyType::Rsa);
}

security::TlsIdentity raOf(platform::testkit::TestCertificateAuthority& authority, AuthorityMode mode, bool signing) {
    if (mode == AuthorityMode::CA) return {authority.root(), authority.rootKey(), {}};
    if (mode == AuthorityMode::SingleRA) return issueRA(authority, "SCEP Test RA", security::kKeyUsageDigitalSignature | security::kKeyUsageKeyEncipherment);
    return signing ? issueRA(authority, "SCEP Test RA Signing", security::kKeyUsageDigitalSignature)
                   : issueRA(authority, "SCEP Test RA Encryption", security::kKeyUsageKeyEncipherment);
}

// Request key-usage bits (X.509 order) as the certificate profile spells them.
std::uint32_t profileKeyUsage(std::optional<std::uint32_t> requested) {
    std::uint32_t usage = 0;
    if (requested && (*requested & 1)) usage |= security::kKeyUsageDigitalSignature;
    if (requested && (*requested & 4)) usage |= security::kKeyUsageKeyEncipherment;
    return usage;
}

}  // namespace

common::Result<std::unique_ptr<ScepServer>> ScepServer::start(ScepServerOptions options) {
    TRY_ASSIGN(auto http, peers::http::TestServer::start({.tls = options.tls}));
    std::unique_ptr<ScepServer> server(new ScepServer(std::move(options), std::move(http)));
    server->http_->route(std::string(kScepPath), [raw = server.get()](const peers::http::RecordedRequest& request) { return raw->answer(request); });
    return server;
}

ScepServer::ScepServer(ScepServerOptions options, std::unique_ptr<peers::http::TestServer> http)
    : options_(std::move(options)), http_(std::move(http)), raSigning_(raOf(authority_, options_.mode, true)),
      raEncryption_(options_.mode == AuthorityMode::SeparateRA ? raOf(authority_, options_.mode, false) : raSigning_),
      pendingLeft_(options_.pendingReplies) {}

std::vector<std::string> ScepServer::operations() const {
    std::lock_guard lock(mutex_);
    return operations_;
}

std::vector<ReceivedOperation> ScepServer::pkiOperations() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<security::Certificate> ScepServer::issued() const {
    std::lock_guard lock(mutex_);
    return issued_;
}

Reply ScepServer::answer(const peers::http::RecordedRequest& request) {
    const std::string operation = platform::url::queryValue(request.target, "operation").value_or("");
    {
        std::lock_guard lock(mutex_);
        operations_.push_back(operation);
    }
    if (operation == "GetCACaps") return bytesReply("text/plain", peers::http::bytes(options_.capabilities));
    if (operation == "GetCACert") return caCertificates();
    if (operation != "PKIOperation") return {.status = 400};
    if (request.method == "POST") return pkiOperation(request.body, request);
    auto message = platform::url::queryValue(request.target, "message");
    auto decoded = message ? common::plist::base64Decode(*message) : std::nullopt;
    if (!decoded) return {.status = 400};
    return pkiOperation(*decoded, request);
}

Reply ScepServer::caCertificates() const {
    if (options_.caCertContentTypeOverride)
        return bytesReply(*options_.caCertContentTypeOverride, peers::http::bytes("<html><body>Service unavailable</body></html>"));
    if (options_.mode == AuthorityMode::CA) return bytesReply("application/x-x509-ca-cert", authority_.root().toDer());
    std::vector<security::Certificate> certificates{authority_.root(), raSigning_.certificate};
    if (options_.mode == AuthorityMode::SeparateRA) certificates.push_back(raEncryption_.certificate);
    auto message = scep::certificatesOnlyMessage(certificates);
    if (!message) return {.status = 500};
    return bytesReply("application/x-x509-ca-ra-cert", *message);
}

Reply ScepServer::pkiOperation(const common::Bytes& message, const peers::http::RecordedRequest& request) {
    auto read = scep::readPkiMessage(message);
    if (!read) return {.status = 400};
    ReceivedOperation received;
    received.method = request.method;
    received.contentType = request.header("Content-Type");
    received.messageType = read->attributes.messageType;
    auto inner = scep::openEnvelope(read->content, raEncryption_.certificate, raEncryption_.key);
    received.decrypted = bool(inner);

    std::lock_guard lock(mutex_);
    scep::Attributes reply{.messageType = scep::MessageType::CertRep, .transactionID = read->attributes.transactionID,
                           .senderNonce = security::randomBytes(16), .recipientNonce = read->attributes.senderNonce};
    std::optional<scep::CertificateRequest> csr;
    if (inner && read->attributes.messageType == scep::MessageType::PKCSReq) {
        if (auto parsed = scep::readCertificateRequest(*inner)) csr = std::move(*parsed);
    } else if (inner && read->attributes.messageType == scep::MessageType::CertPoll) {
        if (auto it = pending_.find(read->attributes.transactionID); it != pending_.end()) csr = it->second;
    }
    if (csr && read->attributes.messageType == scep::MessageType::PKCSReq) {
        received.challenge = csr->challenge;
        received.subject = csr->subject;
        received.keyUsage = csr->keyUsage;
        received.dnsNames = csr->dnsNames;
    }
    received_.push_back(received);
    common::Bytes content;
    const bool wrongChallenge = read->attributes.messageType == scep::MessageType::PKCSReq && csr && csr->challenge.value_or("") != options_.challenge;
    if (options_.refuse || !csr || wrongChallenge) {
        reply.pkiStatus = scep::PkiStatus::Failure;
        reply.failInfo = kBadRequest;
    } else if (pendingLeft_ > 0) {
        --pendingLeft_;
        pending_.insert_or_assign(read->attributes.transactionID, *csr);
        reply.pkiStatus = scep::PkiStatus::Pending;
    } else {
        security::CertificateProfile profile = validForADay(csr->subject, profileKeyUsage(csr->keyUsage));
        profile.serialNumber = nextSerial_++;
        profile.subjectAltNames = csr->dnsNames;
        auto certificate = security::Certificate::issue(profile, csr->publicKey, authority_.root(), authority_.rootKey());
        auto degenerate = certificate ? scep::certificatesOnlyMessage({*certificate}) : common::Result<common::Bytes>(common::Unexpected(certificate.error()));
        auto enveloped = degenerate ? scep::envelope(*degenerate, read->signer, scep::BulkEncryption::Aes128Cbc) : degenerate;
        if (!enveloped) return {.status = 500};
        pending_.erase(read->attributes.transactionID);
        issued_.push_back(*certificate);
        reply.pkiStatus = scep::PkiStatus::Success;
        content = std::move(*enveloped);
    }
    auto signed_ = scep::signPkiMessage(reply, content, raSigning_.certificate, raSigning_.key, security::DigestAlgorithm::Sha256);
    if (!signed_) return {.status = 500};
    return bytesReply("application/x-pki-message", *signed_);
}

}  // namespace peers::scep

#include "daemons/tavrind/NewHandlers/TGNewSCEPPayloadHandler.h"

#include <algorithm>

#include "common/plist/Base64.h"
#include "daemons/tavrind/Connection/TGInteractionClient.h"
#include "daemons/tavrind/NewHandlers/TGPayloadHandlerSupport.h"
#include "daemons/tavrind/tavrind/TGProfileHandler.h"
#include "daemons/tavrind/writers/TGKeychain.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/profiles/CertificatePayloads.h"
#include "platform/profiles/HTTPTransaction.h"
#include "platform/profiles/ProfileLog.h"
#include "platform/security/Scep.h"
#include "platform/url/URLParts.h"

namespace tavrind {

namespace {

namespace profiles = platform::profiles;
namespace security = platform::security;
namespace scep = platform::security::scep;
using common::Value;
using profiles::kGeneralLog;

constexpr std::string_view kChallengeKey = "challenge";
constexpr std::int64_t kChallengeFieldType = 3;
// Outside these the payload is refused before any work: a poll loop of more would hold the
// worker queue for hours, and keys outside them are either weak or impractically slow.
constexpr std::int64_t kMinimumKeySize = 1024, kMaximumKeySize = 4096;
constexpr std::int64_t kMaximumRetries = 30, kMaximumRetryDelay = 600;
constexpr std::chrono::seconds kRequestTimeout{60};

// The payload's content, as the enrolment reads it.
struct Settings {
    std::string url;
    std::optional<std::string> caInstanceName;
    std::optional<common::Bytes> caFingerprint;
    std::optional<std::vector<std::string>> caCaps;
    std::optional<std::string> challenge;
    std::int64_t keySize = 1024;
    std::int64_t retries = 3;
    std::int64_t retryDelay = 10;
    security::DistinguishedName subject;
    scep::SubjectAltNames subjectAltNames;
    std::uint32_t usageFlags = 0;
};

std::vector<std::string> strings(const Value* value) {
    std::vector<std::string> out;
    if (!value) return out;
    if (const std::string* one = value->string()) out.push_back(*one);
    if (const common::Array* many = value->array())
        for (const Value& item : *many)
            if (item.string()) out.push_back(*item.string());
    return out;
}

// "Subject": an array of relative names, each an array of [type, value] pairs.
security::DistinguishedName subjectOf(const Value* value) {
    security::DistinguishedName name;
    if (!value || !value->array()) return name;
    for (const Value& rdn : *value->array()) {
        if (!rdn.array()) continue;
        for (const Value& pair : *rdn.array()) {
            const common::Array* entry = pair.array();
            if (entry && entry->size() == 2 && (*entry)[0].string() && (*entry)[1].string()) name.push_back({*(*entry)[0].string(), *(*entry)[1].string()});
        }
    }
    return name;
}

Settings settingsOf(const profiles::Payload& payload) {
    Settings settings;
    const common::Dictionary* content = payload::dictionary(payload, "PayloadContent");
    if (!content) return settings;
    const auto find = [&](std::string_view key) -> const Value* {
        auto it = content->find(key);
        return it == content->end() ? nullptr : &it->second;
    };
    const auto text = [&](std::string_view key) -> std::optional<std::string> {
        const Value* v = find(key);
        return v && v->string() ? std::optional(*v->string()) : std::nullopt;
    };
    const auto number = [&](std::string_view key, std::int64_t fallback) {
        const Value* v = find(key);
        return v ? v->asInt64().value_or(fallback) : fallback;
    };
    settings.url = text("URL").value_or("");
    settings.caInstanceName = text("Name");
    if (const Value* fingerprint = find("CAFingerprint"); fingerprint && fingerprint->data()) settings.caFingerprint = *fingerprint->data();
    if (const Value* caps = find("CACaps"); caps && caps->array()) settings.caCaps = strings(caps);
    settings.challenge = text("Challenge");
    settings.keySize = number("Keysize", settings.keySize);
    settings.retries = number("Retries", settings.retries);
    settings.retryDelay = number("RetryDelay", settings.retryDelay);
    settings.subject = subjectOf(find("Subject"));
    settings.usageFlags = static_cast<std::uint32_t>(number("Key Usage", 0));
    if (const Value* alt = find("SubjectAltName"); alt && alt->dictionary()) {
        const common::Dictionary& names = *alt->dictionary();
        const auto of = [&](const char* key) {
            auto it = names.find(key);
            return strings(it == names.end() ? nullptr : &it->second);
        };
        settings.subjectAltNames = {.dnsNames = of("dNSName"), .emails = of("rfc822Name"), .uris = of("uniformResourceIdentifier")};
    }
    return settings;
}

common::Error scepError(std::int64_t code, std::string_view key) { return handlerError(profiles::kSCEPErrorDomain, code, key); }
common::Unexpected scepFailure(std::int64_t code, std::string_view key) { return common::Unexpected(scepError(code, key)); }

struct Answer {
    common::Bytes body;
    std::optional<std::string> contentType;
};

// One blocking request. Only transport errors fail it: the status is not consulted. Plain http is
// allowed to the SCEP host for this request alone.
common::Result<Answer> transaction(const std::string& url, const std::string& method, std::optional<common::Bytes> content,
                                   std::optional<std::string> contentType) {
    kGeneralLog.debug("Performing synchronous URL request: %@", url);
    profiles::HTTPTransaction request(url, method);
    request.setTimeout(kRequestTimeout);
    request.setAllowsInsecureHTTPToHost(true);
    request.setAcceptsAnyStatus(true);
    if (content) request.setData(std::move(*content));
    if (contentType) request.setContentType(std::move(*contentType));
    request.performSynchronously();
    if (const auto& error = request.error()) {
        kGeneralLog.error("URL request to %@ failed. Error: %@", url, *error);
        common::Error network = scepError(22005, "SCEP_ERROR_NETWORK");
        network.setUnderlying(*error);
        kGeneralLog.debug("URL request failed. Status code: %ld", static_cast<long>(request.statusCode()));
        return common::Unexpected(network);
    }
    kGeneralLog.debug("URL request succeeded.");
    return Answer{request.responseData(), request.responseContentType()};
}

// The base URL with its query replaced by "operation" and, when given, "message".
std::string operationURL(const std::string& base, std::string_view operation, const std::optional<std::string>& message) {
    std::string query = "operation=" + platform::url::percentEncodeQueryValue(operation);
    if (message) query += "&message=" + platform::url::percentEncodeQueryValue(*message);
    return platform::url::urlReplacingQuery(base, query).value_or(base);
}

// The media type without its parameters.
std::optional<std::string> mediaType(const std::optional<std::string>& contentType) {
    if (!contentType) return std::nullopt;
    std::string type = contentType->substr(0, contentType->find(';'));
    type.erase(std::remove(type.begin(), type.end(), ' '), type.end());
    return type;
}

// Sleeps on the device's uptime clock, so a device whose clock moves ahead polls sooner.
void pauseFor(std::chrono::seconds delay) {
    auto done = std::make_shared<platform::Semaphore>(0);
    platform::Queue::serial("TGNewSCEPPayloadHandler poll queue").after(delay, [done] { done->signal(); });
    done->wait();
}

bool sendsProgress(const InteractionClientRef& client, std::optional<std::string> text) { return !client || client->didUpdateStatus(std::move(text)); }

}  // namespace

common::Array TGNewSCEPPayloadHandler::userInputFields() {
    if (settingsOf(payload()).challenge) return {};
    profiles::PromptField field;
    field.key = std::string(kChallengeKey);
    field.title = profiles::localizedString("SCEP_CHALLENGE_TITLE");
    field.description = profiles::localizedFormat("SCEP_CHALLENGE_P_NAME", {Value(payload().friendlyName)});
    field.fieldType = kChallengeFieldType;
    return {Value(promptDictionaryForKey(field))};
}

common::Result<TGNewPayloadHandler::IdentityRef> TGNewSCEPPayloadHandler::copyIdentityImmediatelyWithInteractionClient(const InteractionClientRef& client) {
    if (identity_) return identity_;
    auto enrolled = enrol(client);
    if (client) (void)client->didUpdateStatus(std::nullopt);
    if (!enrolled) {
        kGeneralLog.error("Cannot retrieve SCEP identity: %@", enrolled.error());
        return enrolled;
    }
    identity_ = std::move(*enrolled);
    return identity_;
}

common::Result<TGNewPayloadHandler::IdentityRef> TGNewSCEPPayloadHandler::enrol(const InteractionClientRef& client) {
    const Settings settings = settingsOf(payload());
    const std::string& uuid = payload().uuid;
    const bool system = isInstalledForSystem();
    std::optional<std::string> challenge = settings.challenge;
    if (auto answer = prioritizeUserInput(userInputResponses(), kChallengeKey, std::nullopt); answer && answer->string()) challenge = *answer->string();
    const auto cancelled = [&]() -> common::Error {
        auto owner = profileHandler();
        return owner ? owner->userCancelledError() : TGProfileHandler::classUserCancelledError();
    };

    if (!sendsProgress(client, profiles::localizedString("PROGRESS_GENERATING_KEY"))) return common::Unexpected(cancelled());
    if (settings.keySize < kMinimumKeySize || settings.keySize > kMaximumKeySize || settings.retries < 0 || settings.retries > kMaximumRetries ||
        settings.retryDelay < 0 || settings.retryDelay > kMaximumRetryDelay)
        return scepFailure(22001, "SCEP_ERROR_CANNOT_GENERATE_KEY_PAIR");
    auto key = security::PrivateKey::generateRsa(static_cast<int>(settings.keySize));
    if (!key) return scepFailure(22001, "SCEP_ERROR_CANNOT_GENERATE_KEY_PAIR");
    if (!sendsProgress(client, profiles::localizedString("PROGRESS_ENROLLING_CERTIFICATE"))) return common::Unexpected(cancelled());
    if (settings.url.starts_with("http:") && !settings.caFingerprint)
        kGeneralLog.error("The SCEP service at %@ is reached over plain http without a CA fingerprint: its CA certificate cannot be checked.", settings.url);

    // The authority's certificates: the signing certificate and the request's recipients.
    TRY_ASSIGN(const Answer caCert, transaction(operationURL(settings.url, "GetCACert", settings.caInstanceName), "GET", std::nullopt, std::nullopt));
    std::optional<security::Certificate> signing;
    std::vector<security::Certificate> recipients;
    const std::optional<std::string> type = mediaType(caCert.contentType);
    if (type == "application/x-x509-ca-cert") {
        kGeneralLog.debug("GetCACert returned a CA certificate.");
        auto certificate = security::Certificate::fromDer(caCert.body);
        if (!certificate || (settings.caFingerprint && !scep::matchesFingerprint(*certificate, *settings.caFingerprint)))
            return scepFailure(22002, "SCEP_ERROR_INVALID_CA_RESPONSE");
        signing = *certificate;
        recipients = {*certificate};
    } else if (type == "application/x-x509-ca-ra-cert") {
        auto certificates = scep::certificatesOfCertificatesOnlyMessage(caCert.body);
        auto ra = certificates ? scep::validateCACertMessage(*certificates, settings.caFingerprint) : common::Result<scep::RaCertificates>(common::Unexpected(certificates.error()));
        if (!ra) return common::Unexpected(scepError(22003, "SCEP_ERROR_INVALID_RA_RESPONSE"));
        if (ra->signing && ra->encryption) {
            kGeneralLog.debug("GetCACert returned separate signing and encryption certificates for RA.");
            recipients = {*ra->encryption, *ra->signing};
        } else if (ra->signing) {
            kGeneralLog.debug("GetCACert returned an RA certificate.");
            recipients = {*ra->signing};
        }
        signing = ra->signing;
    }
    if (!signing || recipients.empty()) return scepFailure(22004, "SCEP_ERROR_UNSUPPORTED_SERVER_CONFIGURATION");
    const auto signingID = saveCertificate(*signing, uuid + "-signing", profiles::kTamsorCertificatesKeychainGroup, system);
    if (!signingID) return scepFailure(22012, "SCEP_ERROR_CANNOT_STORE_CA_CERT");
    touchDependencyBetweenPersistentID(*signingID, uuid);

    std::vector<std::string> caps;
    if (settings.caCaps) {
        caps = *settings.caCaps;
    } else {
        TRY_ASSIGN(const Answer answer, transaction(operationURL(settings.url, "GetCACaps", settings.caInstanceName), "GET", std::nullopt, std::nullopt));
        const std::string text(answer.body.begin(), answer.body.end());
        for (std::size_t at = 0; at <= text.size();) {
            const std::size_t end = std::min(text.find_first_of("\r\n", at), text.size());
            if (end > at) caps.push_back(text.substr(at, end - at));
            at = end + 1;
        }
    }
    if (caps.empty()) {
        kGeneralLog.notice("Did not receive GetCACaps information from SCEP server. Assuming support for SHA-1 only.");
        caps = {"SHA-1"};
    }
    const auto supports = [&](std::string_view capability) { return std::find(caps.begin(), caps.end(), capability) != caps.end(); };

    scep::RequestParameters parameters{.keyUsage = settings.usageFlags, .challenge = challenge, .subjectAltNames = settings.subjectAltNames};
    if (supports("AES")) {
        parameters.encryption = scep::BulkEncryption::Aes128Cbc;
        kGeneralLog.info("SCEP: AES is supported.");
    } else if (!supports("DES3")) {
        kGeneralLog.error("Insufficient required capability from Certificate Authority. AES, 3DES not supported. Falling back to 3DES anyway.");
    }
    if (supports("SHA-512")) {
        parameters.signatureDigest = security::DigestAlgorithm::Sha512;
        kGeneralLog.info("SHA-512 is supported.");
    } else if (supports("SHA-256")) {
        parameters.signatureDigest = security::DigestAlgorithm::Sha256;
        kGeneralLog.info("SHA-512 not supported. Falling back to SHA-256 hash.");
    } else if (supports("SHA-1")) {
        kGeneralLog.info("SHA-512 & SHA-256 not supported. Falling back to SHA-1 hash.");
    } else {
        kGeneralLog.error("Insufficient required capability from Certificate Authority. SHA-512, SHA-256, and SHA-1 not supported.");
        return scepFailure(22006, "SCEP_ERROR_INSUFFICIENT_CA_CAPS");
    }

    auto temporary = scep::createTemporaryIdentity(*key, settings.subject);
    if (!temporary) return scepFailure(22009, "SCEP_ERROR_CANNOT_CREATE_TEMP_IDENTITY");
    const auto temporaryID = saveIdentity(*temporary, uuid + "-tempID", profiles::kTamsorCertificatesKeychainGroup, system);
    if (!temporaryID) return scepFailure(22010, "SCEP_ERROR_CANNOT_STORE_TEMP_IDENTITY");
    touchDependencyBetweenPersistentID(*temporaryID, uuid);
    auto request = scep::generateCertificateRequest(settings.subject, parameters, *key, *temporary, recipients);
    if (!request) return scepFailure(22011, "SCEP_ERROR_CANNOT_CREATE_CSR");

    const bool post = supports("POSTPKIOperation");
    common::Bytes message = *request;
    common::Result<std::vector<security::Certificate>> issued = scepFailure(22013, "SCEP_ERROR_INVALID_PKI_RESPONSE");
    for (std::int64_t attempt = 0; attempt <= settings.retries; ++attempt) {
        kGeneralLog.notice("Attempting to retrieve issued certificate...");
        kGeneralLog.debug("Sending CSR via %@.", std::string(post ? "POST" : "GET"));
        auto reply = post ? transaction(operationURL(settings.url, "PKIOperation", std::nullopt), "POST", message, "application/x-pki-message")
                          : transaction(operationURL(settings.url, "PKIOperation", common::plist::base64Encode(message)), "GET", std::nullopt,
                                        "application/x-pki-message");
        if (!reply) return common::Unexpected(reply.error());
        // Against the message just sent: a poll's reply echoes the poll's nonce, not the request's.
        issued = scep::verifyReply(message, reply->body, recipients, *temporary);
        if (issued) {
            kGeneralLog.notice("Issued certificate received.");
            break;
        }
        // Kept as a fatal error of the same domain and code; only a pending reply carries on.
        common::Error error(issued.error().domain(), issued.error().code(), issued.error().details());
        error.details()[std::string(profiles::kErrorTypeKey)] = Value(std::string(profiles::errorTypeName(profiles::ErrorType::Fatal)));
        kGeneralLog.error("Certificate retrieval reported error: %@", error);
        bool pending = false;
        if (error.domain() == scep::kPendingErrorDomain && !issued.error().details().empty()) {
            auto poll = scep::getCertInitial(*signing, settings.subject, issued.error().details(), parameters, *temporary, recipients);
            if (poll) {
                message = std::move(*poll);
                pending = true;
            }
        }
        if (!pending) error = scepError(22013, "SCEP_ERROR_INVALID_PKI_RESPONSE");
        issued = common::Unexpected(error);
        kGeneralLog.notice("Could not retrieve issued certificate: %@", error);
        if (!pending) break;
        // The first poll follows the first pending reply at once; later ones wait.
        if (attempt > 0 && attempt < settings.retries) {
            kGeneralLog.notice("Sleeping before polling SCEP server again.");
            pauseFor(std::chrono::seconds(settings.retryDelay));
        }
    }
    if (!issued) return common::Unexpected(issued.error());
    if (issued->empty()) return scepFailure(22007, "SCEP_ERROR_INVALID_CSR_RESPONSE");
    const security::Certificate& certificate = issued->front();
    auto certificateKey = certificate.publicKey();
    if (!certificateKey || certificateKey->toDer() != key->publicKey().toDer()) return scepFailure(22008, "SCEP_ERROR_INVALID_IDENTITY");
    return std::make_shared<const security::TlsIdentity>(security::TlsIdentity{.certificate = certificate, .key = *key, .intermediates = {}});
}

common::Result<void> TGNewSCEPPayloadHandler::installWithInstaller(TGInstaller&, const common::Dictionary&, const InteractionClientRef& client) {
    auto installed = [&]() -> common::Result<void> {
        TRY_ASSIGN(const IdentityRef identity, copyIdentityImmediatelyWithInteractionClient(client));
        const auto persistentID = saveIdentity(*identity, payload().uuid, profiles::kTamsorIdentitiesKeychainGroup, isInstalledForSystem());
        if (!persistentID)
            return common::Unexpected(handlerError(profiles::kCertificateErrorDomain, profiles::kCertificateErrorCannotStore, "ERROR_CERTIFICATE_CANNOT_STORE"));
        touchDependencyBetweenPersistentID(*persistentID, payload().uuid);
        const bool going = sendsProgress(client, std::nullopt);
        setCertificatePersistentID(*persistentID);
        retainDependencyBetweenPersistentID(*persistentID, payload().uuid);
        kGeneralLog.debug("Successfully installed certificate.");
        if (!going) {
            auto owner = profileHandler();
            return common::Unexpected(owner ? owner->userCancelledError() : TGProfileHandler::classUserCancelledError());
        }
        return {};
    }();
    if (!installed) return common::Unexpected(primaryError(installed.error()));
    return installed;
}

}  // namespace tavrind

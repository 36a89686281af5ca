/*
 * Reads certificate fields out of a payload's content dictionary, treating a value of the wrong
 * type much like a missing one. The encoding decides whether the bytes may be parsed as a single
 * certificate, and the root check builds on that parse. Nothing here opens an archive or reaches
 * the keychain.
 */
#include "platform/profiles/CertificatePayloads.h"

#include "platform/security/Certificate.h"

namespace platform::profiles {

// The WAPI identity type is left out, though it does count as secret; PKCS #12 belongs to both
// groups.
bool isPlainCertificatePayloadType(std::string_view type) {
    return type == kRootCertificatePayloadType || type == kPkcs1CertificatePayloadType || type == kPemCertificatePayloadType ||
           type == kPkcs12CertificatePayloadType;
}

bool isSecretCertificatePayloadType(std::string_view type) {
    return type == kPkcs12CertificatePayloadType || type == kWAPIIdentityCertificatePayloadType;
}

std::int64_t certificateDataEncoding(const Payload& payload) {
    auto it = payload.content.find(std::string(kCertificateDataEncodingKey));
    // An explicit encoding wins over the payload type, so a PKCS #12 type marked 0 is parsed as a
    // certificate. A value that is no integer becomes -1, which matches neither encoding.
    if (it != payload.content.end()) return it->second.asInt64().value_or(-1);
    return payload.type == kPkcs12CertificatePayloadType ? kCertificateEncodingPkcs12 : kCertificateEncodingCertificate;
}

common::Bytes certificateData(const Payload& payload) {
    auto it = payload.content.find(std::string(kCertificateDataKey));
    const common::Bytes* data = it == payload.content.end() ? nullptr : it->second.data();
    return data ? *data : common::Bytes{};
}

std::optional<std::string> certificatePassword(const Payload& payload) {
    auto it = payload.content.find(std::string(kCertificatePasswordPayloadKey));
    const std::string* text = it == payload.content.end() ? nullptr : it->second.string();
    return text ? std::optional(*text) : std::nullopt;
}

std::string certificateFileName(const Payload& payload) {
    auto it = payload.content.find(std::string(kCertificateFileNameKey));
    const std::string* text = it == payload.content.end() ? nullptr : it->second.string();
    // An empty file name falls back to the friendly name, just as a missing one does.
    return text && !text->empty() ? *text : payload.friendlyName;
}

std::optional<common::Bytes> certificatePersistentID(const Payload& payload) {
    auto it = payload.content.find(std::string(kCertificatePersistentIDKey));
    const common::Bytes* data = it == payload.content.end() ? nullptr : it->second.data();
    // Empty data counts as no ID, so the hexadecimal form is never built from zero bytes.
    return data && !data->empty() ? std::optional(*data) : std::nullopt;
}

std::optional<std::string> certificatePersistentResourceID(const Payload& payload) {
    auto id = certificatePersistentID(payload);
    return id ? std::optional(hexString(*id)) : std::nullopt;
}

std::optional<security::Certificate> copyCertificateOfPayload(const Payload& payload) {
    // Turns away archives and unknown encodings before their bytes reach a certificate parser.
    if (certificateDataEncoding(payload) != kCertificateEncodingCertificate) return std::nullopt;
    const common::Bytes data = certificateData(payload);
    if (auto der = security::Certificate::fromDer(data)) return std::move(*der);
    if (auto pem = security::Certificate::fromPem(data)) return std::move(*pem);
    return std::nullopt;
}

bool isRootCertificatePayload(const Payload& payload) {
    auto certificate = copyCertificateOfPayload(payload);
    // A payload without a readable certificate is simply not a root; the caller cannot tell the
    // two apart.
    return certificate && certificate->isSelfSignedCertificateAuthority();
}

}  // namespace platform::profiles

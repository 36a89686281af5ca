/*
 * Recognises a bare certificate file by trying each format in turn, then builds a configuration
 * profile around it with a single payload holding the original bytes. The format found sets the
 * payload type and, for a certificate, the display name. Every identifier is derived from the
 * digest of the bytes, so no state or randomness is involved.
 */
#include "platform/profiles/CertificateWrapper.h"

#include "platform/profiles/CertificatePayloads.h"
#include "platform/profiles/Profile.h"
#include "platform/profiles/ProfileErrors.h"
#include "platform/security/Certificate.h"
#include "platform/security/Digest.h"
#include "platform/security/Pkcs12.h"
#include "platform/security/SecurityStatus.h"

namespace platform::profiles {

namespace {

using common::Dictionary;
using common::Value;

// Whether the bytes are an archive at all: a wrong (empty) password still says so.
bool isPkcs12Archive(std::span<const std::uint8_t> data) {
    // Only a decode error means the bytes are no archive. Any other failure, such as a refused
    // password, still shows that the archive's structure was recognised.
    auto opened = security::importPkcs12(data, "");
    return opened || opened.error().code() != static_cast<std::int64_t>(security::SecurityStatus::Decode);
}

}  // namespace

std::optional<Dictionary> certificateWrapperProfileDictionary(std::span<const std::uint8_t> data) {
    if (data.empty()) return std::nullopt;
    std::string_view type;
    std::optional<std::string> name;
    if (auto der = security::Certificate::fromDer(data)) {
        type = kPkcs1CertificatePayloadType;
        name = der->subjectSummary();
    } else if (auto pem = security::Certificate::fromPem(data)) {
        type = kPemCertificatePayloadType;
        name = pem->subjectSummary();
    } else if (isPkcs12Archive(data)) {
        // No name is set here, as the identity inside cannot be relied on to open without its
        // password; the localized generic name is used below.
        type = kPkcs12CertificatePayloadType;
    } else {
        return std::nullopt;
    }
    // Taken over the file's bytes as given, so the same certificate in DER and in PEM yields two
    // different profiles.
    const std::string digest = hexString(security::digest(security::DigestAlgorithm::Sha256, data));
    const std::string identifier = std::string(kCertificateWrapperIdentifierPrefix) + digest;
    const std::string displayName = name ? *name : localizedString("CERTIFICATE_WRAPPER_IDENTITY_NAME");
    // The payload needs identifiers distinct from its profile's: for a digest D the profile has
    // UUID D and the payload D-payload, while the payload's identifier adds ".payload" to the
    // profile's.
    const Dictionary payload{{"PayloadType", std::string(type)},
                             {"PayloadIdentifier", identifier + ".payload"},
                             {"PayloadUUID", digest + "-payload"},
                             {"PayloadVersion", Value::int64(1)},
                             {"PayloadDisplayName", displayName},
                             {std::string(kCertificateDataKey), Value(common::Bytes(data.begin(), data.end()))}};
    return Dictionary{{"PayloadType", std::string(kConfigurationPayloadType)},
                      {"PayloadIdentifier", identifier},
                      {"PayloadUUID", digest},
                      {"PayloadVersion", Value::int64(1)},
                      {"PayloadDisplayName", displayName},
                      {std::string(kCertificateWrapperKey), Value(true)},
                      {"PayloadContent", Value(common::Array{Value(payload)})}};
}

}  // namespace platform::profiles

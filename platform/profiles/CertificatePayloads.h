#pragma once
// The certificate payloads of a profile: a plain certificate payload holds one certificate (DER or
// PEM) or a PKCS #12 archive of one identity; a WAPI identity payload holds a PEM blob for the
// Wi-Fi service. What they put into the keychain is found again by the persistent ID the payload
// records. An archive's bytes and a WAPI blob hold private keys: stubs leave them out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/value/Value.h"
#include "platform/profiles/Profile.h"

namespace platform::security {
class Certificate;
}

namespace platform::profiles {

inline constexpr std::string_view kRootCertificatePayloadType = "com.tamsor.security.root";
inline constexpr std::string_view kPkcs1CertificatePayloadType = "com.tamsor.security.pkcs1";
inline constexpr std::string_view kPemCertificatePayloadType = "com.tamsor.security.pem";
inline constexpr std::string_view kPkcs12CertificatePayloadType = "com.tamsor.security.pkcs12";
inline constexpr std::string_view kWAPIIdentityCertificatePayloadType = "com.tamsor.security.wapi";

inline constexpr std::string_view kCertificateErrorDomain = "TGCertificateErrorDomain";
inline constexpr std::int64_t kCertificateErrorWrongPassword = 9000;
inline constexpr std::int64_t kCertificateErrorTooManyCertificates = 9001;
inline constexpr std::int64_t kCertificateErrorCannotStore = 9002;
inline constexpr std::int64_t kCertificateErrorCannotStorePEMData = 9003;
inline constexpr std::int64_t kCertificateErrorMalformed = 9005;
inline constexpr std::int64_t kCertificateErrorNotIdentity = 9006;

// Keychain access groups and the WAPI blob's service.
inline constexpr std::string_view kTamsorCertificatesKeychainGroup = "com.tamsor.certificates";
inline constexpr std::string_view kTamsorIdentitiesKeychainGroup = "com.tamsor.identities";
inline constexpr std::string_view kWAPIIdentityKeychainService = "com.tamsor.tavrin.wapi-identity";

// Payload keys: the bytes, the archive's password, the file name shown, an explicit encoding (0:
// one certificate, 1: a PKCS #12 archive; absent: the payload type's own) and, once installed, the
// keychain item's persistent ID.
inline constexpr std::string_view kCertificateDataKey = "PayloadContent";
inline constexpr std::string_view kCertificatePasswordPayloadKey = "Password";
inline constexpr std::string_view kCertificateFileNameKey = "PayloadCertificateFileName";
inline constexpr std::string_view kCertificateDataEncodingKey = "PayloadCertificateEncoding";
inline constexpr std::string_view kCertificatePersistentIDKey = "TGCertificatePersistentID";
// The prompt field of an archive without its password.
inline constexpr std::string_view kCertificatePasswordPromptKey = "certificatePassword";

inline constexpr std::int64_t kCertificateEncodingCertificate = 0;
inline constexpr std::int64_t kCertificateEncodingPkcs12 = 1;

bool isPlainCertificatePayloadType(std::string_view type);
// The payload types whose content is key material.
bool isSecretCertificatePayloadType(std::string_view type);

std::int64_t certificateDataEncoding(const Payload& payload);
common::Bytes certificateData(const Payload& payload);
// The archive's password in the payload; none when absent or not text.
std::optional<std::string> certificatePassword(const Payload& payload);
// The file name, else the payload's friendly name.
std::string certificateFileName(const Payload& payload);
std::optional<common::Bytes> certificatePersistentID(const Payload& payload);
// The hexadecimal persistent ID: the parent name its dependents are recorded under.
std::optional<std::string> certificatePersistentResourceID(const Payload& payload);

// The payload's one certificate (DER, else the first of PEM); none for an archive or bad bytes.
std::optional<security::Certificate> copyCertificateOfPayload(const Payload& payload);
// Whether the payload's certificate is a self-signed certificate authority.
bool isRootCertificatePayload(const Payload& payload);

}  // namespace platform::profiles

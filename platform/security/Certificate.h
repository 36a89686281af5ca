#pragma once
// An X.509 certificate: import, export, the fields callers read, and creation of a self-signed
// root or of a certificate issued under one (test authorities and pairing records). Immutable;
// copies share the underlying certificate.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/security/Digest.h"
#include "platform/security/PrivateKey.h"
#include "platform/security/PublicKey.h"

struct x509_st;

namespace platform::security {

// One attribute of a distinguished name: a short field name ("CN", "O", "OU", "C", ...).
struct NameEntry {
    std::string field;
    std::string value;
    friend bool operator==(const NameEntry&, const NameEntry&) = default;
};
using DistinguishedName = std::vector<NameEntry>;

// Bits of the key-usage extension.
enum KeyUsage : std::uint32_t {
    kKeyUsageDigitalSignature = 1u << 0,
    kKeyUsageKeyEncipherment = 1u << 1,
    kKeyUsageKeyAgreement = 1u << 2,
    kKeyUsageKeyCertSign = 1u << 3,
    kKeyUsageCrlSign = 1u << 4,
};

enum class ExtendedKeyUsage { ServerAuth, ClientAuth };

// What a new certificate says. Absent key usage or extended key usage leaves the extension out.
struct CertificateProfile {
    DistinguishedName subject;
    std::uint64_t serialNumber = 1;
    common::Date notBefore;
    common::Date notAfter;
    bool isCertificateAuthority = false;
    std::optional<int> pathLength;  // CAs only
    std::uint32_t keyUsage = 0;     // KeyUsage bits
    std::vector<ExtendedKeyUsage> extendedKeyUsage;
    // DNS names, IP addresses when they parse as one, e-mail addresses when they hold an "@".
    std::vector<std::string> subjectAltNames;
    DigestAlgorithm signatureDigest = DigestAlgorithm::Sha256;
};

class Certificate {
public:
    static common::Result<Certificate> createSelfSigned(const CertificateProfile& profile, const PrivateKey& key);
    static common::Result<Certificate> issue(const CertificateProfile& profile, const PublicKey& subjectKey,
                                             const Certificate& issuer, const PrivateKey& issuerKey);

    static common::Result<Certificate> fromDer(std::span<const std::uint8_t> der);
    // The first "CERTIFICATE" block of the text.
    static common::Result<Certificate> fromPem(std::span<const std::uint8_t> pem);
    // Every "CERTIFICATE" block of the text, in order; fails when a block does not decode.
    static common::Result<std::vector<Certificate>> allFromPem(std::span<const std::uint8_t> pem);

    common::Bytes toDer() const;
    common::Bytes toPem() const;

    DistinguishedName subject() const;
    DistinguishedName issuer() const;
    // The subject's first common name, or empty.
    std::string commonName() const;
    // How a signer is shown: the common name, else the e-mail address, else the first
    // organization; none when the subject has none of them.
    std::optional<std::string> subjectSummary() const;
    // The e-mail addresses it names: its alternative names' first, then the subject's; each once.
    std::vector<std::string> emailAddresses() const;
    // The subject's organizations, in order.
    std::vector<std::string> organizations() const;
    // Big-endian magnitude of the serial number.
    common::Bytes serialNumber() const;
    common::Date notBefore() const;
    common::Date notAfter() const;
    bool isCertificateAuthority() const;
    // A certificate authority whose subject issued it, with a signature its own key verifies.
    bool isSelfSignedCertificateAuthority() const;
    // KeyUsage bits; none when the extension is absent.
    std::optional<std::uint32_t> keyUsage() const;
    // Fails for a key algorithm this library does not handle.
    common::Result<PublicKey> publicKey() const;

    friend bool operator==(const Certificate& a, const Certificate& b);

    x509_st* native() const { return cert_.get(); }
    // Takes a reference of its own on `cert`.
    static Certificate fromNative(x509_st* cert);

private:
    explicit Certificate(std::shared_ptr<x509_st> cert) : cert_(std::move(cert)) {}
    std::shared_ptr<x509_st> cert_;
};

}  // namespace platform::security

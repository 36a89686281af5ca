#pragma once
// Certificate enrolment messages of SCEP (RFC 8894) over OpenSSL's PKCS #7: the signed and
// enveloped pkiMessage with its authenticated attributes, certificates-only messages, the
// device's side of an enrolment (CA/RA validation by fingerprint, the temporary identity, the
// PKCS #10 request, the GetCertInitial poll, the verification of a CertRep) and the pieces a
// certificate authority needs to answer them. Nothing here logs or keeps key material.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/security/Certificate.h"
#include "platform/security/Digest.h"
#include "platform/security/PrivateKey.h"
#include "platform/security/TlsStream.h"

namespace platform::security::scep {

enum class MessageType : int { CertRep = 3, PKCSReq = 19, CertPoll = 20 };
enum class PkiStatus : int { Success = 0, Failure = 2, Pending = 3 };
enum class BulkEncryption { TripleDesCbc, Aes128Cbc };

// A pending CertRep fails verifyReply with an error of this domain; its details carry what the
// poll needs (kTransactionIDKey).
inline constexpr std::string_view kPendingErrorDomain = "PENDING";
// A failed CertRep: the error's code is the failInfo (badAlg 0, badMessageCheck 1, badRequest 2,
// badTime 3, badCertId 4), no details.
inline constexpr std::string_view kFailureErrorDomain = "SCEPFailure";
inline constexpr std::string_view kTransactionIDKey = "TransactionID";

// The authenticated attributes of a pkiMessage.
struct Attributes {
    MessageType messageType = MessageType::PKCSReq;
    std::string transactionID{};
    common::Bytes senderNonce{};
    std::optional<common::Bytes> recipientNonce{};
    std::optional<PkiStatus> pkiStatus{};
    std::optional<int> failInfo{};
};

struct PkiMessage {
    Attributes attributes;
    common::Bytes content;  // the signed content: an EnvelopedData's DER, or empty
    Certificate signer;
};

// ---- building blocks, shared by both ends ----
common::Result<common::Bytes> envelope(std::span<const std::uint8_t> content, const Certificate& recipient, BulkEncryption encryption);
common::Result<common::Bytes> openEnvelope(std::span<const std::uint8_t> der, const Certificate& certificate, const PrivateKey& key);
// A degenerate SignedData: certificates, no signer.
common::Result<common::Bytes> certificatesOnlyMessage(const std::vector<Certificate>& certificates);
// Fails (Decode) for anything but a SignedData without signers that carries certificates.
common::Result<std::vector<Certificate>> certificatesOfCertificatesOnlyMessage(std::span<const std::uint8_t> der);
common::Result<common::Bytes> signPkiMessage(const Attributes& attributes, std::span<const std::uint8_t> content, const Certificate& signer,
                                             const PrivateKey& key, DigestAlgorithm digest);
// Verifies the signature: by one of `signers` when given (a reply must come from the CA or RA),
// else by the certificate the message carries (a request's temporary identity).
common::Result<PkiMessage> readPkiMessage(std::span<const std::uint8_t> der, const std::vector<Certificate>& signers = {});

// ---- the device's enrolment ----
// The fingerprint's length picks the digest: 16 bytes MD5, 20 SHA-1, 32 SHA-256.
bool matchesFingerprint(const Certificate& certificate, std::span<const std::uint8_t> fingerprint);

struct RaCertificates {
    std::optional<Certificate> signing;
    std::optional<Certificate> encryption;
};
// The RA certificates of a GetCACert answer: issued by a CA certificate of the message, which must
// match `fingerprint` when one is given. An RA certificate without a key usage serves both roles.
common::Result<RaCertificates> validateCACertMessage(const std::vector<Certificate>& certificates,
                                                     const std::optional<common::Bytes>& fingerprint);
// The self-signed identity that signs the request, for the enrolment's key pair.
common::Result<TlsIdentity> createTemporaryIdentity(const PrivateKey& key, const DistinguishedName& subject);

struct SubjectAltNames {
    std::vector<std::string> dnsNames{};
    std::vector<std::string> emails{};
    std::vector<std::string> uris{};
};
struct RequestParameters {
    // X.509 key-usage bits: 1 digitalSignature, 2 nonRepudiation, 4 keyEncipherment, ...; 0 leaves it out.
    std::uint32_t keyUsage = 0;
    std::optional<std::string> challenge{};
    SubjectAltNames subjectAltNames{};
    BulkEncryption encryption = BulkEncryption::TripleDesCbc;
    DigestAlgorithm signatureDigest = DigestAlgorithm::Sha1;
};
// A PKCSReq: the PKCS #10 request enveloped for the first recipient and signed by `temporary`.
common::Result<common::Bytes> generateCertificateRequest(const DistinguishedName& subject, const RequestParameters& parameters,
                                                         const PrivateKey& key, const TlsIdentity& temporary,
                                                         const std::vector<Certificate>& recipients);
// A CertPoll (GetCertInitial) for the pending transaction in `pendingDetails`.
common::Result<common::Bytes> getCertInitial(const Certificate& authority, const DistinguishedName& subject,
                                             const common::Dictionary& pendingDetails, const RequestParameters& parameters,
                                             const TlsIdentity& temporary, const std::vector<Certificate>& recipients);
// The issued certificates of a CertRep to `request` (transaction and nonce must match), signed by
// one of `recipients`; a pending or failed reply fails with the domains above.
common::Result<std::vector<Certificate>> verifyReply(std::span<const std::uint8_t> request, std::span<const std::uint8_t> reply,
                                                     const std::vector<Certificate>& recipients, const TlsIdentity& temporary);

// ---- what a certificate authority reads ----
struct CertificateRequest {
    DistinguishedName subject;
    PublicKey publicKey;
    std::optional<std::string> challenge{};
    std::optional<std::uint32_t> keyUsage{};  // the bits of RequestParameters
    std::vector<std::string> dnsNames{};
};
// Fails (Decode) for a request whose self-signature does not verify.
common::Result<CertificateRequest> readCertificateRequest(std::span<const std::uint8_t> der);

}  // namespace platform::security::scep

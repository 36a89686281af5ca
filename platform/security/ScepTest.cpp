// SCEP messages end to end between the device's side and an authority built from the same
// pieces: a request the authority can open and read, the replies it signs (issued, pending,
// refused) as the device verifies them, and the checks on the authority's certificates.

#include <gtest/gtest.h>

#include "common/core/Time.h"
#include "platform/security/Scep.h"
#include "platform/testkit/tls/TestCertificateAuthority.h"

namespace platform::security::scep {
namespace {

// Validity begins 60 seconds in the past, so a certificate checked in the second it was made, or
// against a slightly earlier clock reading, already counts as valid. The serial number is fixed,
// so tests must not tell certificates apart by it.
CertificateProfile validForAnHour(DistinguishedName subject, std::uint32_t usage) {
    CertificateProfile profile;
    profile.subject = std::move(subject);
    profile.serialNumber = 9;
    profile.notBefore = {common::now().seconds - 60};
    profile.notAfter = {common::now().seconds + 3600};
    profile.keyUsage = usage;
    return profile;
}

// The root only issues certificates; the RA opens requests and signs replies, which is why its
// certificate has both the signature and the key encipherment usage. `ra` is issued by `ca` in its
// initializer, so `ca` must stay declared first.
struct Authority {
    testkit::TestCertificateAuthority ca{"SCEP Unit CA", KeyType::Rsa};
    TlsIdentity ra = ca.issue(validForAnHour({{"CN", "SCEP Unit RA"}}, kKeyUsageDigitalSignature | kKeyUsageKeyEncipherment), KeyType::Rsa);

    // Answers `request` as `status` says, issuing for its key when it succeeds.
    common::Bytes reply(const common::Bytes& request, PkiStatus status) {
        // With no signers given, the signature is checked against the certificate inside the
        // request, which comes back as `signer`.
        auto read = readPkiMessage(request);
        EXPECT_TRUE(read);
        // verifyReply matches a reply by these two values: the transaction ID is echoed, and the
        // request's sender nonce returns as the recipient nonce.
        Attributes attributes{.messageType = MessageType::CertRep, .transactionID = read->attributes.transactionID,
                              .senderNonce = common::Bytes(16, 7), .recipientNonce = read->attributes.senderNonce, .pkiStatus = status, .failInfo = {}};
        common::Bytes content;
        // 2 is badRequest; the refusal test expects it as the error's code.
        if (status == PkiStatus::Failure) attributes.failInfo = 2;
        if (status == PkiStatus::Success) {
            // The request was enveloped for the RA certificate, so only the RA's key opens it, not
            // the root's.
            auto inner = openEnvelope(read->content, ra.certificate, ra.key);
            EXPECT_TRUE(inner);
            received = readCertificateRequest(*inner).value();
            auto issued = Certificate::issue(validForAnHour(received->subject, 0), received->publicKey, ca.root(), ca.rootKey()).value();
            // The reply is encrypted for the temporary certificate that signed the request, since
            // the device holds that key. It is AES whatever cipher the request used, so the Triple
            // DES round also covers a reply in the other cipher.
            content = envelope(certificatesOnlyMessage({issued}).value(), read->signer, BulkEncryption::Aes128Cbc).value();
        }
        return signPkiMessage(attributes, content, ra.certificate, ra.key, DigestAlgorithm::Sha256).value();
    }
    // Filled only by a successful reply; pending and failed ones never open the envelope and leave
    // the previous value.
    std::optional<CertificateRequest> received;
};

class ScepTest : public ::testing::Test {
protected:
    const DistinguishedName subject_{{"O", "Example"}, {"CN", "enrolled device"}};
    PrivateKey key_ = PrivateKey::generateRsa(2048).value();
    // Built from `key_` and `subject_`, so both must be declared before it.
    TlsIdentity temporary_ = createTemporaryIdentity(key_, subject_).value();
    Authority authority_;
    // The same list serves two purposes: requests are encrypted for its first entry, and replies
    // must be signed by one of its entries.
    std::vector<Certificate> recipients() const { return {authority_.ra.certificate}; }
};

TEST_F(ScepTest, AnIssuedCertificateReachesTheDeviceWithWhatTheRequestAskedFor) {
    for (const auto encryption : {BulkEncryption::TripleDesCbc, BulkEncryption::Aes128Cbc}) {
        // Key usage 5 is 1 + 4, digitalSignature and keyEncipherment.
        const RequestParameters parameters{.keyUsage = 5, .challenge = "let-me-in", .subjectAltNames = {.dnsNames = {"device.example"}},
                                           .encryption = encryption, .signatureDigest = DigestAlgorithm::Sha512};
        const common::Bytes request = generateCertificateRequest(subject_, parameters, key_, temporary_, recipients()).value();
        auto certificates = verifyReply(request, authority_.reply(request, PkiStatus::Success), recipients(), temporary_);
        ASSERT_TRUE(certificates) << certificates.error().description();
        ASSERT_EQ(certificates->size(), 1u);
        // Equal public keys show that the certificate was issued for the enrolment key.
        EXPECT_EQ(certificates->front().publicKey()->toDer().value(), key_.publicKey().toDer().value());
        ASSERT_TRUE(authority_.received);
        EXPECT_EQ(authority_.received->subject, subject_);
        EXPECT_EQ(authority_.received->challenge, std::optional<std::string>("let-me-in"));
        EXPECT_EQ(authority_.received->keyUsage, std::optional<std::uint32_t>(5u));
        EXPECT_EQ(authority_.received->dnsNames, std::vector<std::string>{"device.example"});
    }
}

TEST_F(ScepTest, PendingRepliesCarryTheTransactionForThePollAndRefusalsTheirReason) {
    const RequestParameters parameters{};
    const common::Bytes request = generateCertificateRequest(subject_, parameters, key_, temporary_, recipients()).value();
    auto pending = verifyReply(request, authority_.reply(request, PkiStatus::Pending), recipients(), temporary_);
    ASSERT_FALSE(pending);
    EXPECT_EQ(pending.error().domain(), kPendingErrorDomain);
    // The poll learns its transaction ID from the error's details, so these must be passed on
    // unchanged.
    auto poll = getCertInitial(authority_.ca.root(), subject_, pending.error().details(), parameters, temporary_, recipients());
    ASSERT_TRUE(poll);
    auto read = readPkiMessage(*poll);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->attributes.messageType, MessageType::CertPoll);
    EXPECT_EQ(read->attributes.transactionID, readPkiMessage(request)->attributes.transactionID);

    // The poll is now the request being answered, so the reply must echo the poll's nonce, not the
    // first request's.
    auto refused = verifyReply(*poll, authority_.reply(*poll, PkiStatus::Failure), recipients(), temporary_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().domain(), kFailureErrorDomain);
    EXPECT_EQ(refused.error().code(), 2);
    EXPECT_TRUE(refused.error().details().count(std::string(kTransactionIDKey)) == 0);
}

TEST_F(ScepTest, RepliesFromAnotherSignerOrToAnotherRequestAreRejected) {
    const common::Bytes request = generateCertificateRequest(subject_, {}, key_, temporary_, recipients()).value();
    const common::Bytes other = generateCertificateRequest(subject_, {}, key_, temporary_, recipients()).value();
    Authority stranger;
    // A reply to the same transaction but another nonce, and one signed by someone else's RA.
    EXPECT_FALSE(verifyReply(request, authority_.reply(other, PkiStatus::Success), recipients(), temporary_));
    // Pending is chosen because it needs no decryption: the stranger's RA key could not open an
    // envelope made for the other RA.
    auto forged = verifyReply(request, stranger.reply(request, PkiStatus::Pending), recipients(), temporary_);
    ASSERT_FALSE(forged);
    // The signer has to be checked before the status is believed, or a stranger could keep the
    // device polling.
    EXPECT_NE(forged.error().domain(), kPendingErrorDomain);
    EXPECT_FALSE(verifyReply(request, common::Bytes{'<', 'h', 't', 'm', 'l', '>'}, recipients(), temporary_));
}

TEST_F(ScepTest, CACertificatesAreCheckedByFingerprintAndTheRACertificatesFound) {
    const Certificate& ca = authority_.ca.root();
    const auto der = ca.toDer();
    for (const DigestAlgorithm algorithm : {DigestAlgorithm::Md5, DigestAlgorithm::Sha1, DigestAlgorithm::Sha256}) {
        common::Bytes fingerprint = digest(algorithm, der);
        EXPECT_TRUE(matchesFingerprint(ca, fingerprint));
        // Flipping one bit keeps the length, so the same digest is still picked and the comparison
        // itself must fail.
        fingerprint.back() ^= 1;
        EXPECT_FALSE(matchesFingerprint(ca, fingerprint));
    }
    // A SHA-512 fingerprint is 64 bytes, a length that picks no digest.
    EXPECT_FALSE(matchesFingerprint(ca, digest(DigestAlgorithm::Sha512, der)));

    auto certificates = certificatesOfCertificatesOnlyMessage(certificatesOnlyMessage({ca, authority_.ra.certificate}).value());
    ASSERT_TRUE(certificates);
    auto ra = validateCACertMessage(*certificates, digest(DigestAlgorithm::Sha256, der));
    ASSERT_TRUE(ra);
    EXPECT_EQ(ra->signing, std::optional<Certificate>(authority_.ra.certificate));
    // A CA message may yield a signing certificate and no encryption one, so callers must check
    // each separately.
    EXPECT_FALSE(ra->encryption);
    EXPECT_FALSE(validateCACertMessage(*certificates, common::Bytes(32, 0)));
    // An RA certificate some other authority issued is not the RA.
    Authority stranger;
    // Both authorities are created with the same CA name, so the name cannot tell the stranger's
    // RA apart. The call still succeeds, with the roles left empty.
    auto mixed = validateCACertMessage({ca, stranger.ra.certificate}, std::nullopt);
    ASSERT_TRUE(mixed);
    EXPECT_FALSE(mixed->signing);
    // A pending reply is a SignedData too, but it has a signer, so it must not pass for a
    // certificates-only message.
    EXPECT_FALSE(certificatesOfCertificatesOnlyMessage(authority_.reply(
        generateCertificateRequest(subject_, {}, key_, temporary_, recipients()).value(), PkiStatus::Pending)));
}

}  // namespace
}  // namespace platform::security::scep

/*
 * Builds a three-level certificate chain in memory and checks both the certificates themselves and
 * the verdicts TrustEvaluation gives on them. SetUp() issues the root, the intermediate and the
 * leaf, and the evaluate() helper runs a chain against an anchor with a chosen date, policy and
 * host. The table tests vary one circumstance at a time, so a wrong verdict points to its cause.
 * The rest covers encoding round trips and input that issuing or parsing must refuse.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "common/core/Time.h"
#include "platform/security/Certificate.h"
#include "platform/security/SecurityTestSupport.h"
#include "platform/security/TrustEvaluation.h"

namespace platform::security {
namespace {

// In seconds, the unit of common::Date's seconds field.
constexpr double kDay = 86400;

// A root, an intermediate under it and a server leaf under that, all valid from `start_`.
class TrustEvaluationTest : public ::testing::Test {
protected:
    // The order matters: each certificate is signed with the key of the one before it. The keys
    // alternate between EC and RSA, so the chain holds an EC signature over an RSA key and an RSA
    // signature over an EC key.
    void SetUp() override {
        rootKey_ = PrivateKey::generateEcP256().value();
        root_ = Certificate::createSelfSigned(caProfile("Root", 1), *rootKey_).value();
        intermediateKey_ = PrivateKey::generateRsa(2048).value();
        intermediate_ = Certificate::issue(caProfile("Intermediate", 2), intermediateKey_->publicKey(), *root_, *rootKey_).value();
        leafKey_ = PrivateKey::generateEcP256().value();
        CertificateProfile leaf = profile("device.example", 3);
        leaf.keyUsage = kKeyUsageDigitalSignature;
        leaf.extendedKeyUsage = {ExtendedKeyUsage::ServerAuth};
        // The leaf carries both a name and an address, so the host name test can match either
        // kind.
        leaf.subjectAltNames = {"device.example", "127.0.0.1"};
        leaf_ = Certificate::issue(leaf, leafKey_->publicKey(), *intermediate_, *intermediateKey_).value();
    }

    // Valid for ten days from start_, which lies one day in the past.
    CertificateProfile profile(std::string name, std::uint64_t serial) const {
        CertificateProfile p;
        p.subject = {{"CN", std::move(name)}, {"O", "Trust Tests"}};
        p.serialNumber = serial;
        p.notBefore = start_;
        p.notAfter = common::Date{start_.seconds + 10 * kDay};
        return p;
    }
    // Adds to the plain profile what a certificate needs in order to sign others.
    CertificateProfile caProfile(std::string name, std::uint64_t serial) const {
        CertificateProfile p = profile(std::move(name), serial);
        p.isCertificateAuthority = true;
        p.keyUsage = kKeyUsageKeyCertSign | kKeyUsageCrlSign;
        return p;
    }
    // Without a date it evaluates at one day after start_, well inside the ten-day window, so a
    // test that omits the date cannot fail on validity.
    TrustOutcome evaluate(std::vector<Certificate> chain, const Certificate& anchor, std::optional<common::Date> at = {},
                          TrustPolicy policy = TrustPolicy::Basic, std::string host = {}) const {
        TrustEvaluation trust(std::move(chain), anchor);
        trust.setPolicy(policy, std::move(host));
        trust.setVerifyDate(at.value_or(common::Date{start_.seconds + kDay}));
        return trust.evaluate();
    }

    // Certificates keep whole seconds.
    common::Date start_ = common::Date{std::floor(common::now().seconds) - kDay};
    // Optional because they are empty until SetUp() fills them; the tests dereference them without
    // checking.
    std::optional<PrivateKey> rootKey_, intermediateKey_, leafKey_;
    std::optional<Certificate> root_, intermediate_, leaf_;
};

TEST_F(TrustEvaluationTest, CertificateKeepsWhatItWasMadeWith) {
    EXPECT_EQ(leaf_->commonName(), "device.example");
    EXPECT_EQ(leaf_->issuer(), intermediate_->subject());
    // The serial number comes back as bytes, so 3 is a single byte.
    EXPECT_EQ(leaf_->serialNumber(), common::Bytes{3});
    EXPECT_EQ(leaf_->notBefore(), start_);
    EXPECT_EQ(leaf_->notAfter().seconds, start_.seconds + 10 * kDay);
    EXPECT_FALSE(leaf_->isCertificateAuthority());
    EXPECT_EQ(leaf_->keyUsage(), std::optional<std::uint32_t>(kKeyUsageDigitalSignature));
    EXPECT_TRUE(root_->isCertificateAuthority());
    EXPECT_EQ(root_->keyUsage(), std::optional<std::uint32_t>(kKeyUsageKeyCertSign | kKeyUsageCrlSign));
    EXPECT_TRUE(*leaf_->publicKey() == leafKey_->publicKey());

    auto fromPem = Certificate::fromPem(leaf_->toPem());
    auto fromDer = Certificate::fromDer(leaf_->toDer());
    ASSERT_TRUE(fromPem && fromDer);
    EXPECT_TRUE(*fromPem == *leaf_);
    EXPECT_TRUE(*fromDer == *leaf_);
    EXPECT_FALSE(*root_ == *leaf_);
    // A result of 0 from rfind with position 0 means that the text starts with the marker.
    EXPECT_EQ(textOf(leaf_->toPem()).rfind("-----BEGIN CERTIFICATE-----", 0), 0u);

    // A bundle: every certificate in order; text around them is skipped; a broken block fails.
    common::Bytes bundle = bytesOf("roots\n");
    for (const auto& cert : {*root_, *leaf_}) {
        const common::Bytes pem = cert.toPem();
        bundle.insert(bundle.end(), pem.begin(), pem.end());
    }
    auto all = Certificate::allFromPem(bundle);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 2u);
    EXPECT_TRUE((*all)[0] == *root_);
    EXPECT_TRUE((*all)[1] == *leaf_);
    // Input without a block is an empty list here, not an error, whereas fromPem refuses such
    // input.
    EXPECT_EQ(Certificate::allFromPem(bytesOf("nothing"))->size(), 0u);
    EXPECT_FALSE(Certificate::allFromPem(bytesOf("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n")));
}

// Distinguishes failures that another date could cure from those that no date can. The
// intermediate passes as an anchor because partial chains are allowed, and then the leaf alone is
// a complete chain.
TEST_F(TrustEvaluationTest, ResultsAgainstOneAnchor) {
    auto otherKey = PrivateKey::generateEcP256().value();
    // Same name as the real root, different key: a look-alike must not pass.
    auto lookAlike = Certificate::createSelfSigned(caProfile("Root", 1), otherKey).value();
    struct Case {
        const char* what;
        std::vector<Certificate> chain;
        Certificate anchor;
        std::optional<common::Date> at;
        TrustResult expected;
    };
    // One minute before the window opens.
    const common::Date beforeStart{start_.seconds - 60};
    // The window closes at day 10, so day 11 is a full day past it.
    const common::Date afterEnd{start_.seconds + 11 * kDay};
    const Case cases[] = {
        {"full chain to the root", {*leaf_, *intermediate_}, *root_, {}, TrustResult::Valid},
        {"intermediate as the anchor", {*leaf_}, *intermediate_, {}, TrustResult::Valid},
        {"missing intermediate", {*leaf_}, *root_, {}, TrustResult::FatalFailure},
        {"look-alike root", {*leaf_, *intermediate_}, lookAlike, {}, TrustResult::FatalFailure},
        {"before notBefore", {*leaf_, *intermediate_}, *root_, beforeStart, TrustResult::RecoverableFailure},
        {"after notAfter", {*leaf_, *intermediate_}, *root_, afterEnd, TrustResult::RecoverableFailure},
        {"empty chain", {}, *root_, {}, TrustResult::Invalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TrustOutcome outcome = evaluate(c.chain, c.anchor, c.at);
        EXPECT_EQ(outcome.result, c.expected) << outcome.reason;
        // Valid is the one trusted result that these cases expect.
        EXPECT_EQ(outcome.trusted(), c.expected == TrustResult::Valid);
    }
}

TEST_F(TrustEvaluationTest, ServerPolicyChecksTheHostName) {
    struct Case {
        std::string host;
        bool trusted;
    };
    const Case cases[] = {{"device.example", true}, {"127.0.0.1", true}, {"", true},
                          {"other.example", false}, {"10.0.0.1", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        // The empty braces for the date select the helper's default.
        TrustOutcome outcome = evaluate({*leaf_, *intermediate_}, *root_, {}, TrustPolicy::SslServer, c.host);
        EXPECT_EQ(outcome.trusted(), c.trusted) << outcome.reason;
    }
    // A server-only leaf is not a client certificate.
    EXPECT_EQ(evaluate({*leaf_, *intermediate_}, *root_, {}, TrustPolicy::SslClient).result,
              TrustResult::RecoverableFailure);
}

TEST_F(TrustEvaluationTest, IssuingNeedsTheIssuersOwnKey) {
    // The intermediate's key does not belong to the root named as issuer, so issuing fails instead
    // of producing a certificate whose signature could not be verified.
    EXPECT_EQ(statusCodeOf(Certificate::issue(profile("x", 9), leafKey_->publicKey(), *root_, *intermediateKey_)), -50);
    CertificateProfile backwards = profile("x", 9);
    // Ends one second before it begins.
    backwards.notAfter = common::Date{backwards.notBefore.seconds - 1};
    EXPECT_EQ(statusCodeOf(Certificate::createSelfSigned(backwards, *leafKey_)), -50);
    // Unreadable DER and text without a PEM block give the same status.
    EXPECT_EQ(statusCodeOf(Certificate::fromDer(bytesOf("not a certificate"))), -26275);
    EXPECT_EQ(statusCodeOf(Certificate::fromPem(bytesOf("no pem here"))), -26275);
}

}  // namespace
}  // namespace platform::security

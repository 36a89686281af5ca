#include <set>

#include <gtest/gtest.h>

#include "platform/security/Digest.h"
#include "platform/security/PrivateKey.h"
#include "platform/security/Random.h"
#include "platform/security/SecurityTestSupport.h"

namespace platform::security {
namespace {

std::string hex(const common::Bytes& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

TEST(SecurityDigestTest, KnownAnswers) {
    struct Case {
        DigestAlgorithm algorithm;
        const char* expected;
    };
    const Case cases[] = {
        {DigestAlgorithm::Md5, "900150983cd24fb0d6963f7d28e17f72"},
        {DigestAlgorithm::Sha1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {DigestAlgorithm::Sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {DigestAlgorithm::Sha384,
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {DigestAlgorithm::Sha512,
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e"
         "2a9ac94fa54ca49f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        common::Bytes d = digest(c.algorithm, bytesOf("abc"));
        EXPECT_EQ(hex(d), c.expected);
        EXPECT_EQ(d.size(), digestLength(c.algorithm));
    }
}

TEST(SecurityDigestTest, HmacKnownAnswers) {
    // RFC 2202 / RFC 4231 test case 2.
    EXPECT_EQ(hex(hmac(DigestAlgorithm::Sha1, bytesOf("Jefe"), bytesOf("what do ya want for nothing?"))),
              "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
    EXPECT_EQ(hex(hmac(DigestAlgorithm::Sha256, bytesOf("Jefe"), bytesOf("what do ya want for nothing?"))),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(hmac(DigestAlgorithm::Sha256, {}, {}).size(), 32u);
}

TEST(SecurityDigestTest, IncrementalDigestsEqualOneShotOnesAndStartOverAfterFinishing) {
    auto sha1 = IncrementalDigest::named("SHA1");
    ASSERT_TRUE(sha1);
    sha1->update(bytesOf("a"));
    sha1->update(bytesOf("bc"));
    EXPECT_EQ(hex(sha1->finish()), "a9993e364706816aba3e25717850c26c9cd0d89d");
    sha1->update(bytesOf("abc"));
    EXPECT_EQ(hex(sha1->finish()), "a9993e364706816aba3e25717850c26c9cd0d89d");
    auto md5 = IncrementalDigest::named("MD5");
    ASSERT_TRUE(md5);
    md5->update(bytesOf("abc"));
    EXPECT_EQ(hex(md5->finish()), "900150983cd24fb0d6963f7d28e17f72");
    for (const char* absent : {"MD2", "MD4", "NOT-A-DIGEST"}) {
        auto missing = IncrementalDigest::named(absent);
        ASSERT_FALSE(missing) << absent;
        EXPECT_TRUE(missing.error().is(common::PlatformError::Unsupported));
    }
}

struct KeyCase {
    const char* name;
    KeyType type;
};
const KeyCase kKeyCases[] = {{"RSA", KeyType::Rsa}, {"EC", KeyType::EcP256}};

TEST(SecurityKeyTest, SignAndVerify) {
    for (const KeyCase& c : kKeyCases) {
        SCOPED_TRACE(c.name);
        auto key = PrivateKey::generate(c.type);
        auto other = PrivateKey::generate(c.type);
        ASSERT_TRUE(key && other);
        const common::Bytes message = bytesOf("pairing record 1");
        for (DigestAlgorithm d : {DigestAlgorithm::Sha1, DigestAlgorithm::Sha256, DigestAlgorithm::Sha512}) {
            auto signature = key->sign(d, message);
            ASSERT_TRUE(signature);
            EXPECT_TRUE(key->publicKey().verify(d, message, *signature));
            EXPECT_FALSE(key->publicKey().verify(d, bytesOf("pairing record 2"), *signature));
            EXPECT_FALSE(other->publicKey().verify(d, message, *signature));
            common::Bytes damaged = *signature;
            damaged[damaged.size() / 2] ^= 1;
            EXPECT_FALSE(key->publicKey().verify(d, message, damaged));
        }
    }
}

TEST(SecurityKeyTest, ExportAndImportInBothEncodings) {
    struct Case {
        KeyType type;
        KeyEncoding encoding;
        const char* privateLabel;
        const char* publicLabel;  // nullptr: no PEM form
    };
    const Case cases[] = {
        {KeyType::Rsa, KeyEncoding::Native, "-----BEGIN RSA PRIVATE KEY-----", "-----BEGIN RSA PUBLIC KEY-----"},
        {KeyType::Rsa, KeyEncoding::Standard, "-----BEGIN PRIVATE KEY-----", "-----BEGIN PUBLIC KEY-----"},
        {KeyType::EcP256, KeyEncoding::Native, "-----BEGIN EC PRIVATE KEY-----", nullptr},
        {KeyType::EcP256, KeyEncoding::Standard, "-----BEGIN PRIVATE KEY-----", "-----BEGIN PUBLIC KEY-----"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.privateLabel);
        auto key = PrivateKey::generate(c.type);
        ASSERT_TRUE(key);
        const common::Bytes message = bytesOf("m");
        auto signature = key->sign(DigestAlgorithm::Sha256, message);
        ASSERT_TRUE(signature);

        auto pem = key->toPem(c.encoding);
        ASSERT_TRUE(pem);
        EXPECT_EQ(textOf(*pem).rfind(c.privateLabel, 0), 0u);
        auto der = key->toDer(c.encoding);
        ASSERT_TRUE(der);
        for (auto imported : {PrivateKey::fromPem(*pem), PrivateKey::fromDer(*der)}) {
            ASSERT_TRUE(imported);
            EXPECT_EQ(imported->type(), c.type);
            EXPECT_TRUE(imported->publicKey() == key->publicKey());
        }

        auto publicDer = key->publicKey().toDer(c.encoding);
        ASSERT_TRUE(publicDer);
        auto publicBack = PublicKey::fromDer(*publicDer);
        ASSERT_TRUE(publicBack);
        EXPECT_TRUE(publicBack->verify(DigestAlgorithm::Sha256, message, *signature));
        auto publicPem = key->publicKey().toPem(c.encoding);
        if (!c.publicLabel) {
            EXPECT_FALSE(publicPem);
            continue;
        }
        ASSERT_TRUE(publicPem);
        EXPECT_EQ(textOf(*publicPem).rfind(c.publicLabel, 0), 0u);
        EXPECT_TRUE(PublicKey::fromPem(*publicPem));
    }
}

TEST(SecurityKeyTest, NativeFormsAreWhatPeersExpect) {
    auto rsa = PrivateKey::generateRsa(2048);
    ASSERT_TRUE(rsa);
    EXPECT_EQ(rsa->sizeInBits(), 2048);
    auto ec = PrivateKey::generateEcP256();
    ASSERT_TRUE(ec);
    auto point = ec->publicKey().toDer(KeyEncoding::Native);
    ASSERT_TRUE(point);
    ASSERT_EQ(point->size(), 65u);
    EXPECT_EQ((*point)[0], 0x04);
}

TEST(SecurityKeyTest, MalformedInputIsADecodeError) {
    const common::Bytes garbage = bytesOf("-----BEGIN RSA PRIVATE KEY-----\nnot base64\n-----END RSA PRIVATE KEY-----\n");
    EXPECT_EQ(statusCodeOf(PrivateKey::fromPem(garbage)), -26275);
    EXPECT_EQ(statusCodeOf(PrivateKey::fromDer(bytesOf("\x30\x03\x02\x01"))), -26275);
    EXPECT_EQ(statusCodeOf(PublicKey::fromDer({})), -26275);
    EXPECT_EQ(statusCodeOf(PrivateKey::generateRsa(512)), -50);
}

}  // namespace
}  // namespace platform::security

namespace platform::security {
namespace {

TEST(SecurityRandomTest, BoundedNumbersStayBelowTheirBoundAndSecretsCompareByContent) {
    std::set<std::uint32_t> seen;
    for (int i = 0; i < 2000; ++i) {
        const std::uint32_t n = randomBelow(10);
        ASSERT_LT(n, 10u);
        seen.insert(n);
    }
    EXPECT_EQ(seen.size(), 10u);  // every digit comes up
    EXPECT_EQ(randomBelow(1), 0u);
    EXPECT_TRUE(secretsEqual({1, 2, 3}, {1, 2, 3}));
    EXPECT_TRUE(secretsEqual({}, {}));
    EXPECT_FALSE(secretsEqual({1, 2, 3}, {1, 2, 4}));
    EXPECT_FALSE(secretsEqual({1, 2, 3}, {1, 2}));
}

}  // namespace
}  // namespace platform::security

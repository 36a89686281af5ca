#include "daemons/zepd/protocol/NonceSignature.h"

#include <gtest/gtest.h>

#include "common/log/Capture.h"

namespace zepd {
namespace {

using platform::security::DigestAlgorithm;

TEST(NonceSignatureTest, NonceCarriesTheTimeAndTheSignatureVerifies) {
    auto key = platform::security::PrivateKey::generateRsa(1024);
    ASSERT_TRUE(key);
    const auto publicKey = key->publicKey();
    common::log::Capture capture;
    auto made = ZEPGenerateNonceAndSignature(&publicKey, &*key, 0x0102030405060708ULL);
    ASSERT_TRUE(made);
    EXPECT_TRUE(capture.contains("Verified the nonce signature"));
    ASSERT_EQ(made->nonce.size(), 17u);
    EXPECT_EQ(made->nonce[0], 0);
    EXPECT_EQ(common::Bytes(made->nonce.begin() + 1, made->nonce.begin() + 9), (common::Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    ASSERT_EQ(made->signature.size(), 2u + 128u);
    EXPECT_EQ(made->signature[0], 1);
    EXPECT_EQ(made->signature[1], 1);

    // PKCS #1 v1.5 over the SHA-1 digest of the nonce, as the server checks it.
    const common::Bytes bare(made->signature.begin() + 2, made->signature.end());
    EXPECT_TRUE(publicKey.verify(DigestAlgorithm::Sha1, made->nonce, bare));
    EXPECT_FALSE(publicKey.verify(DigestAlgorithm::Sha256, made->nonce, bare));

    // A verify key of another pair only says so in the log: the signature still goes out.
    const auto otherKey = platform::security::PrivateKey::generateRsa(1024)->publicKey();
    EXPECT_TRUE(ZEPGenerateNonceAndSignature(&otherKey, &*key, std::nullopt));
    EXPECT_TRUE(capture.contains("Failed verifying signature for: "));

    auto current = ZEPGenerateNonceAndSignature(nullptr, &*key, std::nullopt);
    ASSERT_TRUE(current);
    EXPECT_NE(current->nonce, made->nonce);
    EXPECT_FALSE(ZEPGenerateNonceAndSignature(nullptr, nullptr, std::nullopt));
}

}  // namespace
}  // namespace zepd

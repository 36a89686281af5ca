#include "daemons/zepd/protocol/NonceSignature.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "daemons/zepd/protocol/TopicHash.h"

namespace zepd {
namespace {

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

TEST(NonceSignatureTest, NonceCarriesTheTimeAndTheSignatureVerifies) {
    std::unique_ptr<EVP_PKEY, KeyDeleter> key(EVP_RSA_gen(1024));
    ASSERT_TRUE(key);
    auto made = ZEPGenerateNonceAndSignature(key.get(), key.get(), 0x0102030405060708ULL);
    ASSERT_TRUE(made);
    ASSERT_EQ(made->nonce.size(), 17u);
    EXPECT_EQ(made->nonce[0], 0);
    EXPECT_EQ(common::Bytes(made->nonce.begin() + 1, made->nonce.begin() + 9), (common::Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    ASSERT_EQ(made->signature.size(), 2u + 128u);
    EXPECT_EQ(made->signature[0], 1);
    EXPECT_EQ(made->signature[1], 1);

    // PKCS #1 v1.5 over the SHA-1 digest of the nonce, as the server checks it.
    const common::Bytes digest = ZEPCopyHashForData(made->nonce);
    EVP_PKEY_CTX* verify = EVP_PKEY_CTX_new(key.get(), nullptr);
    ASSERT_GT(EVP_PKEY_verify_init(verify), 0);
    EVP_PKEY_CTX_set_rsa_padding(verify, RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(verify, EVP_sha1());
    EXPECT_EQ(EVP_PKEY_verify(verify, made->signature.data() + 2, made->signature.size() - 2, digest.data(), digest.size()), 1);
    EVP_PKEY_CTX_free(verify);

    auto current = ZEPGenerateNonceAndSignature(nullptr, key.get(), std::nullopt);
    ASSERT_TRUE(current);
    EXPECT_NE(current->nonce, made->nonce);
    EXPECT_FALSE(ZEPGenerateNonceAndSignature(nullptr, nullptr, std::nullopt));
}

}  // namespace
}  // namespace zepd

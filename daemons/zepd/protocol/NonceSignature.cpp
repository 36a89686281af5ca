#include "daemons/zepd/protocol/NonceSignature.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cmath>
#include <memory>

#include "common/core/Time.h"
#include "common/log/Log.h"
#include "daemons/zepd/protocol/TopicHash.h"

namespace zepd {
namespace {

const common::Log kLog{"com.tamsor.zepd", "identity"};

struct ContextDeleter {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_PKEY_CTX, ContextDeleter>;

Context makeContext(EVP_PKEY* key, int (*init)(EVP_PKEY_CTX*)) {
    Context context(EVP_PKEY_CTX_new(key, nullptr));
    if (!context || init(context.get()) <= 0 || EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha1()) <= 0)
        return nullptr;
    return context;
}

}  // namespace

std::optional<NonceAndSignature> ZEPGenerateNonceAndSignature(EVP_PKEY* verifyKey, EVP_PKEY* privateKey,
                                                              std::optional<std::uint64_t> timeOverride) {
    if (!privateKey) return std::nullopt;
    if (timeOverride) kLog.log("Generating nonce with time override.");
    const std::uint64_t milliseconds =
        timeOverride ? *timeOverride : static_cast<std::uint64_t>(std::floor(common::nowUnix())) * 1000;

    NonceAndSignature result;
    result.nonce.assign(17, 0);
    for (int i = 0; i < 8; ++i) result.nonce[1 + i] = static_cast<std::uint8_t>(milliseconds >> (56 - 8 * i));
    if (RAND_bytes(result.nonce.data() + 9, 8) != 1) return std::nullopt;
    const common::Bytes digest = ZEPCopyHashForData(result.nonce);

    Context signer = makeContext(privateKey, EVP_PKEY_sign_init);
    std::size_t signatureLength = static_cast<std::size_t>(EVP_PKEY_get_size(privateKey));
    result.signature.assign(2 + signatureLength, 0);
    result.signature[0] = 0x01;
    result.signature[1] = 0x01;
    if (!signer || EVP_PKEY_sign(signer.get(), result.signature.data() + 2, &signatureLength, digest.data(),
                                 digest.size()) <= 0) {
        kLog.error("Failed signing nonce");
        return std::nullopt;
    }
    result.signature.resize(2 + signatureLength);

    if (verifyKey) {
        // Diagnostic only: the signature is sent whatever this says.
        Context verifier = makeContext(verifyKey, EVP_PKEY_verify_init);
        const bool verified = verifier && EVP_PKEY_verify(verifier.get(), result.signature.data() + 2, signatureLength,
                                                          digest.data(), digest.size()) == 1;
        if (verified) kLog.log("Verified the nonce signature");
        else kLog.error("Failed verifying signature for the nonce");
    }
    if (signatureLength == 0) return std::nullopt;
    return result;
}

}  // namespace zepd

#include "daemons/zepd/protocol/NonceSignature.h"

#include <cmath>

#include "common/core/Time.h"
#include "common/log/Log.h"
#include "platform/security/Random.h"

namespace zepd {
namespace {

const common::Log kNonceSignatureLog{"com.tamsor.zepd", "identity"};

using platform::security::DigestAlgorithm;

}  // namespace

std::optional<NonceAndSignature> ZEPGenerateNonceAndSignature(const platform::security::PublicKey* verifyKey,
                                                              const platform::security::PrivateKey* privateKey,
                                                              std::optional<std::uint64_t> timeOverride) {
    if (!privateKey) return std::nullopt;
    if (timeOverride) kNonceSignatureLog.log("Generating nonce with time override.");
    const std::uint64_t milliseconds =
        timeOverride ? *timeOverride : static_cast<std::uint64_t>(std::floor(common::nowUnix())) * 1000;

    NonceAndSignature result;
    result.nonce.assign(9, 0);
    for (int i = 0; i < 8; ++i) result.nonce[1 + i] = static_cast<std::uint8_t>(milliseconds >> (56 - 8 * i));
    const common::Bytes random = platform::security::randomBytes(8);
    result.nonce.insert(result.nonce.end(), random.begin(), random.end());

    auto signature = privateKey->sign(DigestAlgorithm::Sha1, result.nonce);
    if (!signature || signature->empty()) {
        kNonceSignatureLog.error("Failed signing nonce: %@   with error: %d", common::Value(result.nonce),
                   signature ? 0 : static_cast<int>(signature.error().code()));
        return std::nullopt;
    }
    result.signature = {0x01, 0x01};
    result.signature.insert(result.signature.end(), signature->begin(), signature->end());

    if (verifyKey) {
        // Diagnostic only: the signature is sent whatever this says.
        if (verifyKey->verify(DigestAlgorithm::Sha1, result.nonce, *signature)) kNonceSignatureLog.log("Verified the nonce signature");
        else kNonceSignatureLog.error("Failed verifying signature for: %@   with error: %d", common::Value(result.nonce), -1);
    }
    return result;
}

}  // namespace zepd

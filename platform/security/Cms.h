#pragma once
// CMS SignedData (DER): the content a signed message carries and the certificates that signed
// it. A signer counts only once its signature over the content verified; whether to trust a
// signer is the caller's decision (TrustEvaluation).

#include <span>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/security/Certificate.h"
#include "platform/security/PrivateKey.h"

namespace platform::security {

struct SignedContent {
    common::Bytes content;
    std::vector<Certificate> signers;
};

// Fails (Decode) for bytes that are not SignedData with its content, and for a signature that
// does not verify.
common::Result<SignedContent> verifySignedData(std::span<const std::uint8_t> der);
// SignedData over `content` (attached), signed by `signer` with its certificate and the
// `additional` ones (the chain that issued it) included.
common::Result<common::Bytes> signData(std::span<const std::uint8_t> content, const Certificate& signer, const PrivateKey& key,
                                       const std::vector<Certificate>& additional = {});

}  // namespace platform::security

#pragma once
// CMS SignedData (DER): the content a signed message carries and the certificates that signed
// it. A signer counts only once its signature over the content verified; whether to trust a
// signer is the caller's decision (TrustEvaluation). CMS EnvelopedData (DER): content only the
// holders of the recipients' keys can read.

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

// EnvelopedData of `content` under a fresh AES-256 key, wrapped for each recipient's RSA key.
common::Result<common::Bytes> encryptData(std::span<const std::uint8_t> content, const std::vector<Certificate>& recipients);
// The content of EnvelopedData opened with one recipient's certificate and key. Decode for bytes
// that are not enveloped data; AuthFailed when it was not made for this recipient or does not
// decrypt.
common::Result<common::Bytes> decryptEnvelopedData(std::span<const std::uint8_t> der, const Certificate& recipient, const PrivateKey& key);

}  // namespace platform::security

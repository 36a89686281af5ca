#pragma once
// An RSA or P-256 private key: generation, import and export, signing. Immutable; copies share
// the underlying key. Nothing here prints or logs key bytes.

#include <memory>
#include <span>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/security/Digest.h"
#include "platform/security/KeyType.h"
#include "platform/security/PublicKey.h"

namespace platform::security {

class PrivateKey {
public:
    static common::Result<PrivateKey> generateRsa(int bits = 2048);
    static common::Result<PrivateKey> generateEcP256();
    static common::Result<PrivateKey> generate(KeyType type, int rsaBits = 2048);
    // DER or PEM in either encoding (PKCS #1, SEC 1 or PKCS #8).
    static common::Result<PrivateKey> fromDer(std::span<const std::uint8_t> der);
    static common::Result<PrivateKey> fromPem(std::span<const std::uint8_t> pem);

    KeyType type() const;
    int sizeInBits() const;
    common::Result<common::Bytes> toDer(KeyEncoding encoding = KeyEncoding::Native) const;
    common::Result<common::Bytes> toPem(KeyEncoding encoding = KeyEncoding::Native) const;
    PublicKey publicKey() const;

    // RSA PKCS #1 v1.5 or ECDSA (DER signature) over the digest of `data`.
    common::Result<common::Bytes> sign(DigestAlgorithm digest, std::span<const std::uint8_t> data) const;

    evp_pkey_st* native() const { return key_.get(); }

private:
    explicit PrivateKey(std::shared_ptr<evp_pkey_st> key) : key_(std::move(key)) {}
    std::shared_ptr<evp_pkey_st> key_;
};

}  // namespace platform::security

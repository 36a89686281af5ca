#pragma once
// The public half of an RSA or P-256 key: export and signature checks. Immutable; copies share
// the underlying key.

#include <memory>
#include <span>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/security/Digest.h"
#include "platform/security/KeyType.h"

struct evp_pkey_st;

namespace platform::security {

class PublicKey {
public:
    // DER in either encoding (for EC Native, the 65-byte uncompressed point).
    static common::Result<PublicKey> fromDer(std::span<const std::uint8_t> der);
    static common::Result<PublicKey> fromPem(std::span<const std::uint8_t> pem);

    KeyType type() const;
    int sizeInBits() const;
    common::Result<common::Bytes> toDer(KeyEncoding encoding = KeyEncoding::Native) const;
    common::Result<common::Bytes> toPem(KeyEncoding encoding = KeyEncoding::Native) const;

    // RSA PKCS #1 v1.5 or ECDSA (DER signature) over the digest of `data`.
    bool verify(DigestAlgorithm digest, std::span<const std::uint8_t> data,
                std::span<const std::uint8_t> signature) const;

    friend bool operator==(const PublicKey& a, const PublicKey& b);

    // For this library's own OpenSSL calls.
    evp_pkey_st* native() const { return key_.get(); }
    explicit PublicKey(std::shared_ptr<evp_pkey_st> key) : key_(std::move(key)) {}

private:
    std::shared_ptr<evp_pkey_st> key_;
};

}  // namespace platform::security

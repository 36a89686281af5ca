/*
 * Makes, loads, stores and uses RSA and P-256 private keys through OpenSSL. Each way in,
 * generation or decoding, ends with an EVP_PKEY passed to share(), so copies of a PrivateKey point
 * to one key that is freed with the last of them. The accessors and exports read that key without
 * changing it, and sign() uses a digest context of its own for each call.
 */
#include "platform/security/PrivateKey.h"

#include <openssl/rsa.h>

#include <new>

#include "platform/security/OpenSsl.h"

namespace platform::security {

common::Result<PrivateKey> PrivateKey::generateRsa(int bits) {
    // The range is checked before the cast below, where a negative size would turn into a huge
    // unsigned one.
    if (bits < 1024 || bits > 16384) return securityFailure(SecurityStatus::Param, "RSA key size out of range");
    EVP_PKEY* key = EVP_RSA_gen(static_cast<unsigned>(bits));
    if (!key) return openssl::fail(SecurityStatus::Allocate, "generating an RSA key");
    return PrivateKey(openssl::share(openssl::PkeyPtr(key)));
}

common::Result<PrivateKey> PrivateKey::generateEcP256() {
    EVP_PKEY* key = EVP_EC_gen("prime256v1");
    if (!key) return openssl::fail(SecurityStatus::Allocate, "generating an EC key");
    return PrivateKey(openssl::share(openssl::PkeyPtr(key)));
}

common::Result<PrivateKey> PrivateKey::generate(KeyType type, int rsaBits) {
    // rsaBits has no effect on an EC key, whose size is fixed by the curve.
    return type == KeyType::Rsa ? generateRsa(rsaBits) : generateEcP256();
}

common::Result<PrivateKey> PrivateKey::fromDer(std::span<const std::uint8_t> der) {
    auto key = TRY(openssl::decodeKey(der, EVP_PKEY_KEYPAIR, "DER"));
    return PrivateKey(openssl::share(std::move(key)));
}

common::Result<PrivateKey> PrivateKey::fromPem(std::span<const std::uint8_t> pem) {
    auto key = TRY(openssl::decodeKey(pem, EVP_PKEY_KEYPAIR, "PEM"));
    return PrivateKey(openssl::share(std::move(key)));
}

KeyType PrivateKey::type() const { return openssl::keyTypeOf(key_.get()); }

int PrivateKey::sizeInBits() const { return EVP_PKEY_get_bits(key_.get()); }

common::Result<common::Bytes> PrivateKey::toDer(KeyEncoding encoding) const {
    return openssl::encodeKey(key_.get(), EVP_PKEY_KEYPAIR, "DER", openssl::structureName(encoding, true));
}

common::Result<common::Bytes> PrivateKey::toPem(KeyEncoding encoding) const {
    return openssl::encodeKey(key_.get(), EVP_PKEY_KEYPAIR, "PEM", openssl::structureName(encoding, true));
}

PublicKey PrivateKey::publicKey() const {
    // Through the public encoding, so the public key holds no private material.
    auto der = openssl::encodeKey(key_.get(), EVP_PKEY_PUBLIC_KEY, "DER", "SubjectPublicKeyInfo");
    // The return type has no room for an error, so a failure in either step is thrown.
    if (!der) throw std::bad_alloc();
    auto key = PublicKey::fromDer(*der);
    if (!key) throw std::bad_alloc();
    return *key;
}

common::Result<common::Bytes> PrivateKey::sign(DigestAlgorithm digest, std::span<const std::uint8_t> data) const {
    openssl::MdCtxPtr ctx(EVP_MD_CTX_new());
    std::size_t length = 0;
    // The first EVP_DigestSign has no output buffer and only reports the largest size the
    // signature can take.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, openssl::messageDigest(digest), nullptr, key_.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &length, data.data(), data.size()) != 1)
        return openssl::fail(SecurityStatus::Param, "signing");
    common::Bytes signature(length);
    if (EVP_DigestSign(ctx.get(), signature.data(), &length, data.data(), data.size()) != 1)
        return openssl::fail(SecurityStatus::Param, "signing");
    // An ECDSA signature in DER varies in length: for P-256 up to 72 bytes are reserved and often
    // 70 or 71 are written. Without the resize the signature would end in stray zero bytes.
    signature.resize(length);
    return signature;
}

}  // namespace platform::security

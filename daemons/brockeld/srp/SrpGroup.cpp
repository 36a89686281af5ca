/*
 * Holds the arithmetic and hashing that the host and device ends of SRP share, so that both
 * compute the same x, u, M1 and M2. One immutable SrpGroup carries N, g and k. Numbers go through
 * pad before they are hashed, because both ends must hash identical bytes. Library failures come
 * back as errors, except in sha512, which aborts.
 */
#include "daemons/brockeld/srp/SrpGroup.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>

namespace brockeld::srp {

namespace {

// The SRP username both ends use; the PIN alone authenticates.
constexpr std::string_view kIdentity = "brockel-wireless";
// Far shorter than the 3072-bit modulus, which keeps the exponentiations with a and b cheap.
constexpr int kExponentBits = 256;

common::Bytes groupBytes(std::string_view text) { return common::Bytes(text.begin(), text.end()); }

}  // namespace

common::Error srpError(SrpError code, std::string description) {
    return common::Error(std::string(kSrpErrorDomain), static_cast<std::int64_t>(code), std::move(description));
}

// Hashes the parts back to back with nothing between them, so {"ab", "c"} and {"a", "bc"} give the
// same digest.
common::Bytes sha512(std::initializer_list<common::Bytes> parts) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    common::Bytes digest(64);
    // SHA-512 fails only when memory runs out; a made-up digest could become a key, so stop.
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha512(), nullptr) != 1) std::abort();
    for (const auto& part : parts) EVP_DigestUpdate(ctx.get(), part.data(), part.size());
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1) std::abort();
    return digest;
}

common::Result<Bignum> bignumFromBytes(const common::Bytes& bytes) {
    Bignum value(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
    if (!value) return common::fail(srpError(SrpError::CryptoFailure, "cannot make a big number"));
    return value;
}

// The sizes are compared first because CRYPTO_memcmp reads the same count from both buffers. Only
// the contents are compared in constant time; a difference in length returns at once.
bool equalInConstantTime(const common::Bytes& a, const common::Bytes& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

const SrpGroup& SrpGroup::shared() {
    // C++ initialises a function-local static once even when several threads arrive together.
    static const SrpGroup group;
    return group;
}

SrpGroup::SrpGroup()
    : n_(BN_get_rfc3526_prime_3072(nullptr)), g_(BN_new()) {
    BN_set_word(g_.get(), 5);
    // n_ must be set before this line, because pad takes its width from it. Here g becomes 383
    // zero bytes followed by 05, so 768 bytes are hashed.
    auto digest = sha512({pad(n_.get()), pad(g_.get())});
    k_.reset(BN_bin2bn(digest.data(), static_cast<int>(digest.size()), nullptr));
}

common::Bytes SrpGroup::pad(const BIGNUM* value) const {
    common::Bytes out(static_cast<size_t>(modulusBytes()));
    BN_bn2binpad(value, out.data(), static_cast<int>(out.size()));
    return out;
}

common::Result<Bignum> SrpGroup::passwordExponent(const common::Bytes& salt, std::string_view pin) const {
    auto inner = sha512({groupBytes(kIdentity), groupBytes(":"), groupBytes(pin)});
    auto x = bignumFromBytes(sha512({salt, inner}));
    // The inner digest depends on the PIN but not on the salt, so it is wiped as soon as x has
    // been made.
    OPENSSL_cleanse(inner.data(), inner.size());
    return x;
}

common::Result<Bignum> SrpGroup::scrambler(const BIGNUM* clientPublic, const BIGNUM* serverPublic) const {
    TRY_ASSIGN(auto u, bignumFromBytes(sha512({pad(clientPublic), pad(serverPublic)})));
    // With u = 0 the factor v^u would be 1, and the device's S would no longer depend on the PIN.
    if (BN_is_zero(u.get())) return common::fail(srpError(SrpError::BadPublicValue, "scrambler is zero"));
    return u;
}

common::Bytes SrpGroup::clientProof(const common::Bytes& salt, const BIGNUM* clientPublic,
                                    const BIGNUM* serverPublic, const common::Bytes& sharedKey) const {
    auto hashN = sha512({pad(n_.get())});
    auto hashG = sha512({pad(g_.get())});
    // Folds N and g into one 64-byte value, so ends using different groups get different proofs.
    for (size_t i = 0; i < hashN.size(); ++i) hashN[i] ^= hashG[i];
    return sha512({hashN, sha512({groupBytes(kIdentity)}), salt, pad(clientPublic), pad(serverPublic), sharedKey});
}

common::Bytes SrpGroup::serverProof(const BIGNUM* clientPublic, const common::Bytes& clientProof,
                                    const common::Bytes& sharedKey) const {
    return sha512({pad(clientPublic), clientProof, sharedKey});
}

common::Result<Bignum> SrpGroup::randomExponent() const {
    Bignum exponent(BN_secure_new());
    // BN_RAND_TOP_ONE sets the highest bit, so the exponent is at least 2^255 and never a short
    // number.
    if (!exponent || BN_priv_rand(exponent.get(), kExponentBits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) != 1)
        return common::fail(srpError(SrpError::CryptoFailure, "cannot make a secret exponent"));
    return exponent;
}

// Reduces first because N, 2N and so on are as degenerate as 0, and a plain test for zero would
// miss them.
common::Result<void> SrpGroup::checkPublicValue(const BIGNUM* value) const {
    BnCtx ctx(BN_CTX_new());
    Bignum remainder(BN_new());
    if (!ctx || !remainder || BN_nnmod(remainder.get(), value, n_.get(), ctx.get()) != 1)
        return common::fail(srpError(SrpError::CryptoFailure, "cannot reduce a public value"));
    if (BN_is_zero(remainder.get()))
        return common::fail(srpError(SrpError::BadPublicValue, "public value is 0 mod N"));
    return {};
}

}  // namespace brockeld::srp

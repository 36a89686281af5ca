#pragma once
// The SRP-6a parameters both ends of the wireless pairing use: the 3072-bit group of RFC 5054
// (N, g = 5), SHA-512 as H, and k = H(N | PAD(g)). Internal to the srp module.

#include <openssl/bn.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string_view>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace brockeld::srp {

inline constexpr std::string_view kSrpErrorDomain = "com.tamsor.brockeld.SRPErrorDomain";

enum class SrpError : std::int64_t {
    BadPublicValue = 1,  // the peer's public value is 0 mod N (or the scrambler u is 0)
    BadProof = 2,        // the peer's proof does not match: wrong PIN or tampered exchange
    CryptoFailure = 3,   // the crypto library failed
    BadState = 4,        // a step ran out of order
};

common::Error srpError(SrpError code, std::string description);

struct BignumFree {
    void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
using Bignum = std::unique_ptr<BIGNUM, BignumFree>;

struct BnCtxFree {
    void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;

// Fixed, immutable after first use; safe from any thread.
class SrpGroup {
public:
    static const SrpGroup& shared();

    const BIGNUM* modulus() const { return n_.get(); }
    const BIGNUM* generator() const { return g_.get(); }
    const BIGNUM* multiplier() const { return k_.get(); }
    int modulusBytes() const { return BN_num_bytes(n_.get()); }

    // PAD(x): big-endian, left-padded to the length of N.
    common::Bytes pad(const BIGNUM* value) const;
    // x = H(salt | H(identity ":" pin)).
    common::Result<Bignum> passwordExponent(const common::Bytes& salt, std::string_view pin) const;
    // u = H(PAD(A) | PAD(B)); fails when u is 0.
    common::Result<Bignum> scrambler(const BIGNUM* clientPublic, const BIGNUM* serverPublic) const;
    // M1 = H(H(N) xor H(g) | H(I) | salt | A | B | K).
    common::Bytes clientProof(const common::Bytes& salt, const BIGNUM* clientPublic,
                              const BIGNUM* serverPublic, const common::Bytes& sharedKey) const;
    // M2 = H(A | M1 | K).
    common::Bytes serverProof(const BIGNUM* clientPublic, const common::Bytes& clientProof,
                              const common::Bytes& sharedKey) const;
    // A secret exponent of 256 random bits.
    common::Result<Bignum> randomExponent() const;
    // Fails unless value mod N is non-zero (the check that stops a peer forcing S to 0).
    common::Result<void> checkPublicValue(const BIGNUM* value) const;

private:
    SrpGroup();

    Bignum n_;
    Bignum g_;
    Bignum k_;
};

common::Bytes sha512(std::initializer_list<common::Bytes> parts);
common::Result<Bignum> bignumFromBytes(const common::Bytes& bytes);
bool equalInConstantTime(const common::Bytes& a, const common::Bytes& b);

}  // namespace brockeld::srp

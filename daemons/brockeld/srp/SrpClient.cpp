/*
 * Computes the host's side of SRP. respond turns the device's challenge and the PIN into the proof
 * to send and a key that is still unconfirmed; confirm releases that key once the device's answer
 * matches. A wrong PIN does not make respond fail: it yields a different key, which shows only
 * when the proofs are compared.
 */
#include "daemons/brockeld/srp/SrpClient.h"

namespace brockeld::srp {

common::Result<SrpClient> SrpClient::respond(const SrpChallenge& challenge, std::string_view pin) {
    const auto& group = SrpGroup::shared();
    TRY_ASSIGN(auto serverPublic, bignumFromBytes(challenge.serverPublic));
    // Must precede all use of B, so that a degenerate value ends the exchange before a proof
    // exists.
    TRY(group.checkPublicValue(serverPublic.get()));
    TRY_ASSIGN(auto secret, group.randomExponent());
    BnCtx ctx(BN_CTX_new());
    Bignum clientPublic(BN_new());
    if (!ctx || !clientPublic ||
        BN_mod_exp(clientPublic.get(), group.generator(), secret.get(), group.modulus(), ctx.get()) != 1)
        return common::fail(srpError(SrpError::CryptoFailure, "cannot compute A"));
    TRY_ASSIGN(auto u, group.scrambler(clientPublic.get(), serverPublic.get()));
    TRY_ASSIGN(auto x, group.passwordExponent(challenge.salt, pin));
    // Toy numbers: N = 23, g = 5, k = 2, x = 3, a = 6, u = 2 and B = 1. Then g^x = 10, k*g^x = 20,
    // and 1 - 20 wraps to 4, which is g^b for b = 4. The exponent is 6 + 2*3 = 12, and S = 4^12
    // mod 23 = 4. The exponent is not reduced mod N, because exponents do not repeat with period
    // N.
    Bignum gx(BN_new()), kgx(BN_new()), base(BN_new()), exponent(BN_secure_new()), premaster(BN_secure_new());
    // S = (B - k*g^x)^(a + u*x) mod N
    if (!gx || !kgx || !base || !exponent || !premaster ||
        BN_mod_exp(gx.get(), group.generator(), x.get(), group.modulus(), ctx.get()) != 1 ||
        BN_mod_mul(kgx.get(), group.multiplier(), gx.get(), group.modulus(), ctx.get()) != 1 ||
        BN_mod_sub(base.get(), serverPublic.get(), kgx.get(), group.modulus(), ctx.get()) != 1 ||
        BN_mul(exponent.get(), u.get(), x.get(), ctx.get()) != 1 ||
        BN_add(exponent.get(), exponent.get(), secret.get()) != 1 ||
        BN_mod_exp(premaster.get(), base.get(), exponent.get(), group.modulus(), ctx.get()) != 1)
        return common::fail(srpError(SrpError::CryptoFailure, "cannot compute S"));
    auto padded = group.pad(premaster.get());
    SrpClient client;
    client.key_ = SharedKey(sha512({padded}));
    OPENSSL_cleanse(padded.data(), padded.size());
    client.proof_.clientPublic = group.pad(clientPublic.get());
    client.proof_.clientProof =
        group.clientProof(challenge.salt, clientPublic.get(), serverPublic.get(), client.key_.bytes());
    return client;
}

// Recomputes M2 from the stored A, M1 and key, so it can succeed only for the exchange that
// respond began.
common::Result<SharedKey> SrpClient::confirm(const common::Bytes& serverProof) const {
    const auto& group = SrpGroup::shared();
    TRY_ASSIGN(auto clientPublic, bignumFromBytes(proof_.clientPublic));
    if (!equalInConstantTime(group.serverProof(clientPublic.get(), proof_.clientProof, key_.bytes()), serverProof))
        return common::fail(srpError(SrpError::BadProof, "device proof does not match"));
    return key_;
}

}  // namespace brockeld::srp

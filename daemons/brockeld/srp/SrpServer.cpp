/*
 * Computes the device's side of SRP for one exchange. start makes the challenge from the PIN,
 * verify checks the host's proof and answers with the device's own, and sharedKey hands out the
 * key after that. The flags verified_ and failed_ enforce this order and allow a single call of
 * verify to do any work.
 */
#include "daemons/brockeld/srp/SrpServer.h"

#include <openssl/rand.h>

namespace brockeld::srp {

namespace {
constexpr size_t kSaltBytes = 16;
}

common::Result<SrpServer> SrpServer::start(std::string_view pin) {
    const auto& group = SrpGroup::shared();
    SrpServer server;
    server.challenge_.salt.resize(kSaltBytes);
    // The salt is sent to the host in the clear, so it needs no private generator as the exponent
    // does.
    if (RAND_bytes(server.challenge_.salt.data(), static_cast<int>(kSaltBytes)) != 1)
        return common::fail(srpError(SrpError::CryptoFailure, "cannot make a salt"));
    TRY_ASSIGN(auto x, group.passwordExponent(server.challenge_.salt, pin));
    TRY_ASSIGN(server.secret_, group.randomExponent());
    BnCtx ctx(BN_CTX_new());
    server.verifier_.reset(BN_new());
    server.serverPublic_.reset(BN_new());
    Bignum kv(BN_new()), gb(BN_new());
    // B = (k*v + g^b) mod N
    if (!ctx || !server.verifier_ || !server.serverPublic_ || !kv || !gb ||
        BN_mod_exp(server.verifier_.get(), group.generator(), x.get(), group.modulus(), ctx.get()) != 1 ||
        BN_mod_mul(kv.get(), group.multiplier(), server.verifier_.get(), group.modulus(), ctx.get()) != 1 ||
        BN_mod_exp(gb.get(), group.generator(), server.secret_.get(), group.modulus(), ctx.get()) != 1 ||
        BN_mod_add(server.serverPublic_.get(), kv.get(), gb.get(), group.modulus(), ctx.get()) != 1)
        return common::fail(srpError(SrpError::CryptoFailure, "cannot compute B"));
    server.challenge_.serverPublic = group.pad(server.serverPublic_.get());
    return server;
}

common::Result<common::Bytes> SrpServer::verify(const SrpProof& proof) {
    // Also refuses a second call after a success, so a verified key cannot be replaced.
    if (verified_ || failed_) return common::fail(srpError(SrpError::BadState, "exchange already ended"));
    failed_ = true;  // cleared only by success: one guess per exchange
    const auto& group = SrpGroup::shared();
    // From here each early return leaves failed_ set, so a malformed A uses up the exchange just
    // as a wrong proof does.
    TRY_ASSIGN(auto clientPublic, bignumFromBytes(proof.clientPublic));
    TRY(group.checkPublicValue(clientPublic.get()));
    TRY_ASSIGN(auto u, group.scrambler(clientPublic.get(), serverPublic_.get()));
    BnCtx ctx(BN_CTX_new());
    // Toy numbers: N = 23, v = 10, u = 2, A = 8 and b = 4. Then v^u = 8, A * 8 = 64 = 18 mod 23,
    // and S = 18^4 mod 23 = 4. The host reaches the same 4 from (B - k*g^x)^(a + u*x).
    Bignum vu(BN_new()), base(BN_new()), premaster(BN_secure_new());
    // S = (A * v^u)^b mod N
    if (!ctx || !vu || !base || !premaster ||
        BN_mod_exp(vu.get(), verifier_.get(), u.get(), group.modulus(), ctx.get()) != 1 ||
        BN_mod_mul(base.get(), clientPublic.get(), vu.get(), group.modulus(), ctx.get()) != 1 ||
        BN_mod_exp(premaster.get(), base.get(), secret_.get(), group.modulus(), ctx.get()) != 1)
        return common::fail(srpError(SrpError::CryptoFailure, "cannot compute S"));
    auto padded = group.pad(premaster.get());
    SharedKey key(sha512({padded}));
    OPENSSL_cleanse(padded.data(), padded.size());
    // Built from the salt and B kept here, so a proof made for another challenge does not match.
    auto expected = group.clientProof(challenge_.salt, clientPublic.get(), serverPublic_.get(), key.bytes());
    if (!equalInConstantTime(expected, proof.clientProof))
        return common::fail(srpError(SrpError::BadProof, "host proof does not match"));
    // The key is stored only after the proof matches. SharedKey declares no move operations, so
    // this copies, and the local key is wiped by its destructor.
    key_ = std::move(key);
    verified_ = true;
    failed_ = false;
    return group.serverProof(clientPublic.get(), proof.clientProof, key_.bytes());
}

common::Result<SharedKey> SrpServer::sharedKey() const {
    if (!verified_) return common::fail(srpError(SrpError::BadState, "exchange not verified"));
    return key_;
}

}  // namespace brockeld::srp

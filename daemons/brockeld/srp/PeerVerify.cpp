/*
 * Makes and uses the Ed25519 and X25519 keys with which two paired ends recognise each other and
 * agree on a fresh session key. Each end generates an EphemeralKey, swaps public halves, signs the
 * transcript for its role with its LongTermKey and checks the peer's signature with
 * verifySignature. Both then feed the output of agree into verifiedSessionKey. Nothing here links
 * these steps, so the caller must check the peer's signature before relying on the session key.
 * The key objects hold plain bytes, and OpenSSL handles are rebuilt for each operation.
 */
#include "daemons/brockeld/srp/PeerVerify.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <string_view>

#include "daemons/brockeld/srp/SrpGroup.h"

namespace brockeld::srp {

namespace {

using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

common::Bytes toBytes(std::string_view text) { return common::Bytes(text.begin(), text.end()); }

common::Error cryptoFailure(std::string what) { return srpError(SrpError::CryptoFailure, std::move(what)); }

Pkey privateKey(int type, const common::Bytes& secret) {
    return Pkey(EVP_PKEY_new_raw_private_key(type, nullptr, secret.data(), secret.size()), &EVP_PKEY_free);
}

// A wrong length gives a null handle, just as a key OpenSSL rejects does, so callers need only one
// null test.
Pkey publicKeyOf(int type, const common::Bytes& bytes) {
    if (bytes.size() != kPeerKeyBytes) return Pkey(nullptr, &EVP_PKEY_free);
    return Pkey(EVP_PKEY_new_raw_public_key(type, nullptr, bytes.data(), bytes.size()), &EVP_PKEY_free);
}

common::Result<common::Bytes> rawPublic(const EVP_PKEY* key) {
    common::Bytes out(kPeerKeyBytes);
    size_t length = out.size();
    // OpenSSL takes length as the buffer size and overwrites it with the number of bytes written,
    // hence the second check.
    if (EVP_PKEY_get_raw_public_key(key, out.data(), &length) != 1 || length != kPeerKeyBytes)
        return common::fail(cryptoFailure("cannot read a public key"));
    return out;
}

// Serves both as an Ed25519 seed and as an X25519 secret: each algorithm accepts any 32 bytes and
// does its own hashing or clamping.
common::Result<common::Bytes> randomSecret() {
    common::Bytes secret(kPeerKeyBytes);
    if (RAND_priv_bytes(secret.data(), static_cast<int>(secret.size())) != 1)
        return common::fail(cryptoFailure("cannot make a secret key"));
    return secret;
}

// Adds no separators or lengths, so a layout stays unambiguous only while at most one part can
// vary in size.
common::Bytes joined(std::initializer_list<common::Bytes> parts) {
    common::Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// OPENSSL_cleanse is used because a plain memset just before the memory is freed may be optimised
// away.
void wipe(common::Bytes& bytes) { OPENSSL_cleanse(bytes.data(), bytes.size()); }

}  // namespace

common::Result<LongTermKey> LongTermKey::generate() {
    TRY_ASSIGN(auto seed, randomSecret());
    // The result is held in key so that this copy of the seed is wiped whether fromSeed succeeds
    // or fails.
    auto key = fromSeed(seed);
    wipe(seed);
    return key;
}

common::Result<LongTermKey> LongTermKey::fromSeed(const common::Bytes& seed) {
    if (seed.size() != kPeerKeyBytes) return common::fail(srpError(SrpError::BadPublicValue, "a key seed has 32 bytes"));
    Pkey key = privateKey(EVP_PKEY_ED25519, seed);
    if (!key) return common::fail(cryptoFailure("cannot make a signing key"));
    LongTermKey made;
    TRY_ASSIGN(made.public_, rawPublic(key.get()));
    made.seed_ = seed;
    return made;
}

LongTermKey::~LongTermKey() { wipe(seed_); }

common::Result<common::Bytes> LongTermKey::sign(const common::Bytes& message) const {
    Pkey key = privateKey(EVP_PKEY_ED25519, seed_);
    MdCtx ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    common::Bytes signature(kPeerSignatureBytes);
    size_t length = signature.size();
    // The digest argument stays null because Ed25519 does its own hashing, and it takes the whole
    // message in one call. The pointer tests must come first, since the later calls use both
    // handles.
    if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()) != 1 ||
        length != kPeerSignatureBytes)
        return common::fail(cryptoFailure("cannot sign"));
    return signature;
}

bool verifySignature(const common::Bytes& publicKey, const common::Bytes& message, const common::Bytes& signature) {
    Pkey key = publicKeyOf(EVP_PKEY_ED25519, publicKey);
    MdCtx ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    return key && ctx && signature.size() == kPeerSignatureBytes &&
           EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
           EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

common::Result<EphemeralKey> EphemeralKey::generate() {
    EphemeralKey made;
    TRY_ASSIGN(made.secret_, randomSecret());
    Pkey key = privateKey(EVP_PKEY_X25519, made.secret_);
    if (!key) return common::fail(cryptoFailure("cannot make an agreement key"));
    TRY_ASSIGN(made.public_, rawPublic(key.get()));
    return made;
}

EphemeralKey::~EphemeralKey() { wipe(secret_); }

common::Result<common::Bytes> EphemeralKey::agree(const common::Bytes& peerPublic) const {
    Pkey own = privateKey(EVP_PKEY_X25519, secret_);
    Pkey peer = publicKeyOf(EVP_PKEY_X25519, peerPublic);
    if (!own || !peer) return common::fail(srpError(SrpError::BadPublicValue, "not an agreement key"));
    PkeyCtx ctx(EVP_PKEY_CTX_new(own.get(), nullptr), &EVP_PKEY_CTX_free);
    common::Bytes agreed(kPeerKeyBytes);
    size_t length = agreed.size();
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), agreed.data(), &length) != 1 || length != kPeerKeyBytes)
        return common::fail(srpError(SrpError::BadPublicValue, "cannot agree on a secret"));
    // A low-order peer key gives the all-zero secret, which anyone can compute.
    if (equalInConstantTime(agreed, common::Bytes(kPeerKeyBytes, 0)))
        return common::fail(srpError(SrpError::BadPublicValue, "the agreed secret is zero"));
    return agreed;
}

// With 32-byte keys this is 21 + 32 + 32 = 85 bytes. The signer's own key comes first and the
// label names the role, so a signature made by one end cannot pass as the other's.
common::Bytes deviceVerifyTranscript(const common::Bytes& deviceEphemeral, const common::Bytes& hostEphemeral) {
    return joined({toBytes("brockel-verify-device"), deviceEphemeral, hostEphemeral});
}

// The identifier is the one part of free length, so it goes last: the label and the two keys
// before it always fill the same 19 + 32 + 32 = 83 bytes.
common::Bytes hostVerifyTranscript(const common::Bytes& hostEphemeral, const common::Bytes& deviceEphemeral,
                                   std::string_view peerIdentifier) {
    return joined({toBytes("brockel-verify-host"), hostEphemeral, deviceEphemeral, toBytes(peerIdentifier)});
}

// Both ends must pass the host's key first, whichever end they are; swapping the two gives a
// different key.
SharedKey verifiedSessionKey(const common::Bytes& agreed, const common::Bytes& hostEphemeral,
                             const common::Bytes& deviceEphemeral) {
    return SharedKey(sha512({toBytes("brockel-verify-key"), agreed, hostEphemeral, deviceEphemeral}));
}

}  // namespace brockeld::srp

#pragma once
// What lets a PIN-paired peer come back without the PIN: each end's long-term Ed25519 key
// (exchanged once, under the SRP key, when the pair is made) and the verify step's ephemeral
// X25519 agreement, whose transcript both long-term keys sign. The byte layouts below are the
// protocol's (docs/SRP_PAIRING.md); both ends build them with these functions.

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "daemons/brockeld/srp/SrpMessages.h"

namespace brockeld::srp {

inline constexpr size_t kPeerKeyBytes = 32;        // Ed25519 seeds and public keys, X25519 public keys
inline constexpr size_t kPeerSignatureBytes = 64;  // Ed25519 signatures

// A long-term Ed25519 key pair. The seed is the secret: wiped on destruction, never logged.
class LongTermKey {
public:
    static common::Result<LongTermKey> generate();
    static common::Result<LongTermKey> fromSeed(const common::Bytes& seed);
    ~LongTermKey();
    LongTermKey(const LongTermKey&) = default;
    LongTermKey& operator=(const LongTermKey&) = default;
    LongTermKey(LongTermKey&&) = default;
    LongTermKey& operator=(LongTermKey&&) = default;

    const common::Bytes& seed() const { return seed_; }
    const common::Bytes& publicKey() const { return public_; }
    common::Result<common::Bytes> sign(const common::Bytes& message) const;

private:
    LongTermKey() = default;
    common::Bytes seed_;
    common::Bytes public_;
};

// False for a malformed key or signature as for a wrong one.
bool verifySignature(const common::Bytes& publicKey, const common::Bytes& message, const common::Bytes& signature);

// One end's X25519 key for a single verify step.
class EphemeralKey {
public:
    static common::Result<EphemeralKey> generate();
    ~EphemeralKey();
    EphemeralKey(EphemeralKey&&) = default;
    EphemeralKey& operator=(EphemeralKey&&) = default;

    const common::Bytes& publicKey() const { return public_; }
    // The raw shared secret with the peer's key; fails for a key of the wrong length or one
    // that forces an all-zero secret (a low-order point).
    common::Result<common::Bytes> agree(const common::Bytes& peerPublic) const;

private:
    EphemeralKey() = default;
    common::Bytes secret_;
    common::Bytes public_;
};

// What the device signs: "brockel-verify-device" | device ephemeral | host ephemeral.
common::Bytes deviceVerifyTranscript(const common::Bytes& deviceEphemeral, const common::Bytes& hostEphemeral);
// What the host signs: "brockel-verify-host" | host ephemeral | device ephemeral | peer identifier.
common::Bytes hostVerifyTranscript(const common::Bytes& hostEphemeral, const common::Bytes& deviceEphemeral,
                                   std::string_view peerIdentifier);
// The verified session's key: SHA-512("brockel-verify-key" | Z | host ephemeral | device ephemeral).
SharedKey verifiedSessionKey(const common::Bytes& agreed, const common::Bytes& hostEphemeral,
                             const common::Bytes& deviceEphemeral);

}  // namespace brockeld::srp

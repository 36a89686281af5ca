#pragma once
// The encrypted one-shot messages after SRP pairing: ChaCha20-Poly1305 (RFC 8439, no AAD) under
// two 32-byte keys derived from the shared key with HKDF-SHA512, one per direction, so a message
// can never be reflected back to its sender. The handshake messages that carry pairing
// identities and verify proofs use keys of their own, so neither kind opens as the other. Nonces: 12 fresh random bytes per sealed message;
// the per-direction keys keep the two ends' nonces apart. Keys are wiped on destruction.
// Not thread-safe; owned by the connection's SRP state.

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "daemons/brockeld/srp/SrpMessages.h"

namespace brockeld::srp {

inline constexpr size_t kOneShotKeyBytes = 32;
inline constexpr size_t kOneShotNonceBytes = 12;
inline constexpr size_t kOneShotTagBytes = 16;

enum class ChannelEnd { Device, Host };
enum class ChannelPurpose { Messages, Handshake };

struct SealedMessage {
    common::Bytes payload;  // ciphertext followed by the 16-byte tag
    common::Bytes nonce;
};

class OneShotChannel {
public:
    static common::Result<OneShotChannel> create(const SharedKey& sharedKey, ChannelEnd end,
                                                 ChannelPurpose purpose = ChannelPurpose::Messages);
    ~OneShotChannel();
    OneShotChannel(OneShotChannel&&) = default;
    OneShotChannel& operator=(OneShotChannel&&) = default;

    common::Result<SealedMessage> seal(const common::Bytes& plaintext) const;
    // Fails alike for a short payload, a bad nonce length and a wrong tag; callers answer the
    // peer without saying which.
    common::Result<common::Bytes> open(const common::Bytes& payload, const common::Bytes& nonce) const;

private:
    OneShotChannel() = default;

    common::Bytes readKey_;
    common::Bytes writeKey_;
};

}  // namespace brockeld::srp

#pragma once
// Escrow key bags: a bag key wrapped under a key derived from an escrow secret, so whoever holds
// the bag data and the secret can unlock the bag, and neither alone reveals the key.
//
// Bag data: "EBAG", version 1, PBKDF2-HMAC-SHA256 iterations (4 bytes, big-endian), a 16-byte
// salt, then the 32-byte bag key wrapped with AES-256 key wrap (40 bytes). The wrap's integrity
// check is what tells a wrong secret (or altered data) from the right one.

#include <span>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::keybag {

inline constexpr std::string_view kEscrowBagErrorDomain = "com.tamsor.keybag.EscrowBag";
enum EscrowBagError : std::int64_t {
    kEscrowBagBadFormat = 1,    // not bag data of this library
    kEscrowBagWrongSecret = 2,  // the secret does not open the bag, or the bag was altered
};

inline constexpr std::size_t kEscrowBagKeySize = 32;

class EscrowBag {
public:
    // Bag data around a fresh bag key that `secret` opens (the escrowing side).
    static common::Bytes create(std::span<const std::uint8_t> secret);
    // Bag data around `key` (kEscrowBagKeySize bytes); empty for a key of another size.
    static common::Bytes createWithKey(std::span<const std::uint8_t> secret, std::span<const std::uint8_t> key);
    // A locked bag from its data.
    static common::Result<EscrowBag> fromData(std::span<const std::uint8_t> data);

    EscrowBag(EscrowBag&& other) noexcept;
    EscrowBag& operator=(EscrowBag&& other) noexcept;
    EscrowBag(const EscrowBag&) = delete;
    EscrowBag& operator=(const EscrowBag&) = delete;
    ~EscrowBag();

    common::Result<void> unlock(std::span<const std::uint8_t> secret);
    bool unlocked() const { return !key_.empty(); }
    // The bag key; empty while locked.
    const common::Bytes& key() const { return key_; }

private:
    EscrowBag() = default;
    void wipe();

    std::uint32_t iterations_ = 0;
    common::Bytes salt_;
    common::Bytes wrapped_;
    common::Bytes key_;  // empty while locked
};

}  // namespace platform::keybag

#pragma once
// The nonce and signature of the connect message: a zero byte, a big-endian time in
// milliseconds since 1970 and 8 random bytes; signed (PKCS #1 v1.5, SHA-1) with the device
// identity's private key and prefixed with 0x01 0x01.

#include <cstdint>
#include <optional>

#include "common/value/Value.h"
#include "platform/security/PrivateKey.h"
#include "platform/security/PublicKey.h"

namespace zepd {

struct NonceAndSignature {
    common::Bytes nonce;
    common::Bytes signature;
};

// None when there is no private key or signing fails. With a verify key the signature is
// checked too; the outcome is only logged. `timeOverride` (the server's time after a rejected
// nonce) replaces the current time.
std::optional<NonceAndSignature> ZEPGenerateNonceAndSignature(const platform::security::PublicKey* verifyKey,
                                                              const platform::security::PrivateKey* privateKey,
                                                              std::optional<std::uint64_t> timeOverride);

}  // namespace zepd

#pragma once
// Message digests and HMAC over OpenSSL.

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::security {

// Md5 only where a peer's format fixes it (summaries compared with the phone), never for security.
enum class DigestAlgorithm { Md5, Sha1, Sha256, Sha384, Sha512 };

std::size_t digestLength(DigestAlgorithm algorithm);
common::Bytes digest(DigestAlgorithm algorithm, std::span<const std::uint8_t> data);
common::Bytes hmac(DigestAlgorithm algorithm, std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

// PBKDF2 over HMAC of `algorithm`: `length` bytes derived from a password and a salt.
common::Bytes pbkdf2(DigestAlgorithm algorithm, std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                     std::uint32_t iterations, std::size_t length);
// The iteration count whose derivation, for a password, salt and result of these lengths, takes
// about `target` on this machine (at least 1).
std::uint32_t calibratePbkdf2(DigestAlgorithm algorithm, std::size_t passwordLength, std::size_t saltLength, std::size_t length,
                              std::chrono::milliseconds target);

// A digest computed piece by piece, of an algorithm named as OpenSSL names it ("SHA1",
// "SHA256", "MD5", ...). Naming one this OpenSSL does not provide (MD2 and MD4 are gone from
// OpenSSL 3's default provider) fails with PlatformError::Unsupported. One thread at a time.
class IncrementalDigest {
public:
    static common::Result<IncrementalDigest> named(std::string_view name);
    IncrementalDigest(IncrementalDigest&&) noexcept;
    IncrementalDigest& operator=(IncrementalDigest&&) noexcept;
    ~IncrementalDigest();

    void update(std::span<const std::uint8_t> data);
    // The digest of everything given since the last finish; starts over.
    common::Bytes finish();

private:
    struct State;
    explicit IncrementalDigest(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace platform::security

#pragma once
// Seals keychain secrets at rest (XChaCha20-Poly1305), with a key kept in its own 0600 file
// outside the keychain store, so a copy of the store alone reveals no secret. The associated
// data binds a sealed secret to the attributes it was sealed with.

#include <array>
#include <filesystem>
#include <span>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::security {

class SecretSealer {
public:
    // Reads the key at `keyPath`, or makes one there when the file does not exist.
    static common::Result<SecretSealer> openOrCreate(const std::filesystem::path& keyPath);

    SecretSealer(SecretSealer&& other) noexcept;
    SecretSealer& operator=(SecretSealer&&) = delete;
    SecretSealer(const SecretSealer&) = delete;
    ~SecretSealer();

    common::Bytes seal(std::span<const std::uint8_t> secret, std::span<const std::uint8_t> associated) const;
    // AuthFailed when the bytes or the associated data were altered.
    common::Result<common::Bytes> open(std::span<const std::uint8_t> sealed,
                                       std::span<const std::uint8_t> associated) const;

private:
    static constexpr std::size_t kKeySize = 32;
    SecretSealer() = default;
    std::array<std::uint8_t, kKeySize> key_{};
};

}  // namespace platform::security

#pragma once
// Message digests and HMAC over OpenSSL.

#include <span>

#include "common/value/Value.h"

namespace platform::security {

enum class DigestAlgorithm { Sha1, Sha256, Sha384, Sha512 };

std::size_t digestLength(DigestAlgorithm algorithm);
common::Bytes digest(DigestAlgorithm algorithm, std::span<const std::uint8_t> data);
common::Bytes hmac(DigestAlgorithm algorithm, std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

}  // namespace platform::security

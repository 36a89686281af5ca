#pragma once
// Cryptographically secure random bytes (the kernel's generator, through libsodium), and the
// comparisons secrets need.

#include <cstddef>
#include <cstdint>

#include "common/value/Value.h"

namespace platform::security {

common::Bytes randomBytes(std::size_t count);
// Uniform in [0, bound) (bound > 0), without modulo bias.
std::uint32_t randomBelow(std::uint32_t bound);
// Equal contents, compared in time that depends on the length alone.
bool secretsEqual(const common::Bytes& a, const common::Bytes& b);

}  // namespace platform::security

#pragma once
// Cryptographically secure random bytes (the kernel's generator, through libsodium).

#include <cstddef>
#include <cstdint>

#include "common/value/Value.h"

namespace platform::security {

common::Bytes randomBytes(std::size_t count);

}  // namespace platform::security

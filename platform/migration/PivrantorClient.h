#pragma once
// The framework's client calls of the data-migration daemon.

#include <cstdint>

#include "common/core/Result.h"

namespace platform::migration {

// Why the data was migrated: the disposition bits of PivrantorProtocol.h (request 6). Waits for
// the answer.
common::Result<std::uint64_t> getUserDataDisposition();

}  // namespace platform::migration

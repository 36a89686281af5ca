#pragma once
// A rendered image. The stand-in renderer does not decode: it keeps the icon's PNG bytes and the
// size its header gives.

#include <cstdint>

#include "common/value/Value.h"

namespace platform::icons {

struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    common::Bytes png;
};

}  // namespace platform::icons

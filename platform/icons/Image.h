#pragma once
// A rendered image. The stand-in renderer does not decode: it keeps the icon's PNG bytes and the
// size its header gives.

#include <cstdint>

#include "common/value/Value.h"

namespace platform::icons {

// The largest width or height of an icon: the renderer and the encoder refuse larger ones, so a
// small, highly compressible file cannot make a process allocate gigabytes of pixels.
inline constexpr std::uint32_t kMaxIconDimension = 1024;

struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    common::Bytes png;
};

}  // namespace platform::icons

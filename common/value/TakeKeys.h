#pragma once
// Taking named entries (secrets, say) out of a nested value before it is written somewhere.

#include <span>
#include <string_view>

#include "common/value/Value.h"

namespace common {

// Takes the entries named by `keys` out of `dictionary` and out of every dictionary nested in
// it, through arrays too, so that no copy stays behind at any depth. Answers them by path: the
// key alone at the top, "Section.Key" below, an array's index as a step ("Items.0.Key").
Dictionary takeKeysAtAnyDepth(Dictionary& dictionary, std::span<const std::string_view> keys);

}  // namespace common

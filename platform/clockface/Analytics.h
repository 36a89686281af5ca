#pragma once
// The framework's analytics submissions of the clock-face daemon.

#include <cstdint>

namespace platform::clockface {

// The style of the face the wearer settled on.
void submitSelectedFace(std::int32_t style);

}  // namespace platform::clockface

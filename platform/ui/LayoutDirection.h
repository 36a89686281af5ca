#pragma once
// Whether the app lays out right to left: by the first of the device's preferred languages
// (Arabic, Hebrew, Persian, Urdu and the like), read once per process, unless a test fixes it.

#include <optional>

namespace platform::ui {

bool isRightToLeftLayout();
void setRightToLeftLayoutForTesting(std::optional<bool> rightToLeft);

}  // namespace platform::ui

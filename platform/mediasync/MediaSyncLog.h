#pragma once
// The media-sync framework's log categories, by number.

#include "common/log/Log.h"

namespace platform::mediasync {

inline constexpr int kLogCategoryDefault = 0;

// The handle of `category`; an unknown number gets the default category's.
const common::Log& logCategory(int category);

}  // namespace platform::mediasync

#pragma once
// Helpers shared by this folder's tests.

#include <gtest/gtest.h>

#include <string_view>

#include "platform/security/SecurityStatus.h"

namespace platform::security {

inline common::Bytes bytesOf(std::string_view text) { return common::Bytes(text.begin(), text.end()); }

inline std::string textOf(const common::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace platform::security

#pragma once
// Helpers shared by this folder's tests.

#include <gtest/gtest.h>

#include <string_view>

#include "platform/security/SecurityStatus.h"

namespace platform::security {

// The status of a result, 0 on success: tests compare against the platform's numbers.
template <class T>
std::int32_t statusOf(const common::Result<T>& result) {
    return statusCodeOf(result);
}

inline common::Bytes bytesOf(std::string_view text) { return common::Bytes(text.begin(), text.end()); }

inline std::string textOf(const common::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace platform::security

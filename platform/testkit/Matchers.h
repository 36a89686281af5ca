/*
 * Checks a Result for success or for one particular error and, on a mismatch, adds what it held to
 * gtest's message. The shorter HasError form hands over to the one taking a domain and a code.
 */
#pragma once
// Matchers for common::Result: EXPECT_THAT(result, Succeeded());
// EXPECT_THAT(result, HasError(kPlatformErrorDomain, 6)); EXPECT_THAT(result, HasError(PlatformError::NotEntitled)).

#include <cstdint>
#include <string>

#include <gmock/gmock.h>

#include "common/core/Error.h"

namespace platform::testkit {

MATCHER(Succeeded, "succeeded") {
    if (arg) return true;
    *result_listener << "failed with " << arg.error().description();
    return false;
}

MATCHER_P2(HasError, domain, code,
           "fails with " + std::string(domain) + " " + std::to_string(static_cast<std::int64_t>(code))) {
    // A success holds no error, so it is turned away before error() is read.
    if (arg) {
        *result_listener << "succeeded";
        return false;
    }
    *result_listener << "failed with " << arg.error().domain() << " " << arg.error().code() << " ("
                     << arg.error().description() << ")";
    // Both must agree: the same code in another domain does not match.
    return arg.error().domain() == std::string(domain) && arg.error().code() == static_cast<std::int64_t>(code);
}

inline auto HasError(common::PlatformError code) {
    return HasError(std::string(common::kPlatformErrorDomain), static_cast<std::int64_t>(code));
}

}  // namespace platform::testkit

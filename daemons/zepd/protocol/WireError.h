#pragma once
// Errors of the push wire formats, in one domain so callers can tell a message that could not
// be encoded from a failure elsewhere.

#include <cstdint>
#include <string>

#include "common/core/Error.h"

namespace zepd {

inline constexpr std::string_view kWireErrorDomain = "com.tamsor.zepd.WireErrorDomain";

enum class WireError : std::int64_t {
    ValueTooLong = 1,   // a serial item value above 65,535 bytes: it cannot be encoded
    PackedEncoder = 2,  // the packed encoder failed; details carry its code and message
};

inline common::Error wireError(WireError code, std::string description) {
    return common::Error(std::string(kWireErrorDomain), static_cast<std::int64_t>(code), std::move(description));
}

}  // namespace zepd

#pragma once
// Helpers shared by the tests of the push daemon's libraries.

#include <cctype>
#include <string>
#include <string_view>

#include "common/value/Value.h"

namespace zepd::testing {

// "0a 1b ff" or "0a1bff" to bytes; spaces are ignored.
inline common::Bytes hex(std::string_view text) {
    common::Bytes out;
    int pending = -1;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
        if (pending < 0) {
            pending = digit;
        } else {
            out.push_back(static_cast<std::uint8_t>(pending << 4 | digit));
            pending = -1;
        }
    }
    return out;
}

inline std::string toHex(const common::Bytes& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
    }
    return out;
}

inline common::Bytes repeated(std::uint8_t byte, std::size_t count) { return common::Bytes(count, byte); }

}  // namespace zepd::testing

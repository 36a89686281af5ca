/*
 * Converts between bytes and hexadecimal text; what hexString prints, hexBytes reads back to the
 * same bytes.
 */
#pragma once
// Encodings in tests are written as hexadecimal text, "08 00 1D 00 00 80 3F".

#include <cstdio>
#include <string>
#include <string_view>

#include "common/value/Value.h"

namespace pbtest {

inline common::Bytes hexBytes(std::string_view text) {
    common::Bytes bytes;
    // Holds the high digit until its partner arrives, -1 meaning none. Other characters are
    // skipped even between the two, so "0 8" is one byte, and an unpaired last digit adds nothing.
    int pending = -1;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            continue;
        if (pending < 0) {
            pending = digit;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(pending << 4 | digit));
            pending = -1;
        }
    }
    return bytes;
}

inline std::string hexString(const common::Bytes& bytes) {
    std::string text;
    // Room for a space, two digits and the terminator.
    char byte[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(byte, sizeof byte, text.empty() ? "%02X" : " %02X", b);
        text += byte;
    }
    return text;
}

}  // namespace pbtest

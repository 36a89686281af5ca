/*
 * Checks UTF-8 and converts it to and from big-endian UTF-16. One strict decoder serves both
 * validation and the conversion to UTF-16, so the two accept exactly the same text. The opposite
 * conversion encodes in place and checks surrogate pairs as it goes. The conversions append to the
 * caller's buffer but differ on failure: the one to UTF-8 restores the buffer, the one to UTF-16
 * leaves what it had appended.
 */
#include "common/plist/Unicode.h"

#include <cstring>

namespace common::plist {

namespace {

// Decodes one UTF-8 sequence at text[i], advancing i; false when it is not well formed
// (overlong forms, surrogates and values past U+10FFFF included).
bool nextCodePoint(std::string_view text, std::size_t& i, char32_t& cp) {
    // Reads without a bounds check, so i must be below text.size() on entry; both callers test
    // that in their loops.
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char b = byte(i);
    if (b < 0x80) {
        cp = b;
        ++i;
        return true;
    }
    std::size_t length;
    char32_t min;
    // The lead byte's high bits give the length and its low bits start the value; min is the
    // smallest value that needs that length. For c3 a9, cp starts as 3 and becomes (3 << 6) | 0x29
    // = 0xe9.
    if ((b & 0xe0) == 0xc0) {
        length = 2;
        cp = b & 0x1f;
        min = 0x80;
    } else if ((b & 0xf0) == 0xe0) {
        length = 3;
        cp = b & 0x0f;
        min = 0x800;
    } else if ((b & 0xf8) == 0xf0) {
        length = 4;
        cp = b & 0x07;
        min = 0x10000;
    } else {
        // Left over are continuation bytes without a lead (0x80 to 0xbf) and 0xf8 to 0xff.
        return false;
    }
    // Must precede the loop, which would otherwise read past the end of a cut-off sequence.
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
        unsigned char c = byte(i + k);
        if ((c & 0xc0) != 0x80) return false;
        cp = (cp << 6) | (c & 0x3f);
    }
    // c0 80 decodes to 0, below min 0x80, and is refused as overlong; ed a0 80 decodes to 0xd800,
    // a surrogate.
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    // i moves only on success, so after a failure it still points at the bad sequence.
    i += length;
    return true;
}

}  // namespace

bool isAscii(std::string_view text) {
    // Whole words, overlapping at the end: most strings of a property list are short plain text,
    // and a byte loop over their tails costs more than the words do.
    constexpr std::uint64_t kHigh8 = 0x8080808080808080ULL;
    const char* p = text.data();
    const std::size_t n = text.size();
    if (n >= 8) {
        std::uint64_t any = 0, word;
        // Strictly less, because the last eight bytes belong to the load after the loop. With n =
        // 8 the loop does not run; with n = 11 it covers bytes 0 to 7 and the last load covers 3
        // to 10.
        for (std::size_t i = 0; i + 8 < n; i += 8) {
            // memcpy because p + i need not be aligned for a 64-bit load.
            std::memcpy(&word, p + i, 8);
            any |= word;
        }
        std::memcpy(&word, p + n - 8, 8);
        return ((any | word) & kHigh8) == 0;
    }
    if (n >= 4) {
        // Two loads cover 4 to 7 bytes: for n = 5 they take bytes 0 to 3 and 1 to 4.
        std::uint32_t a, b;
        std::memcpy(&a, p, 4);
        std::memcpy(&b, p + n - 4, 4);
        return ((a | b) & 0x80808080u) == 0;
    }
    unsigned char any = 0;
    for (std::size_t i = 0; i < n; ++i) any |= static_cast<unsigned char>(p[i]);
    // One byte with its top bit set keeps the combined value at 0x80 or more. Empty text leaves it
    // 0 and counts as ASCII.
    return any < 0x80;
}

bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    char32_t cp;
    while (i < text.size()) {
        // A shortcut for plain text; nextCodePoint would give the same answer.
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        if (!nextCodePoint(text, i, cp)) return false;
    }
    return true;
}

// cp is not checked. Each branch splits it into six-bit groups under a lead byte: 0x20ac becomes
// e2 82 ac.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

bool appendUtf8FromUtf16BE(std::string& out, const std::uint8_t* bytes, std::size_t units) {
    // Written through a pointer into room for the longest result (three bytes a unit), then cut
    // to what was written: appending byte by byte costs more than the conversion.
    const std::size_t start = out.size();
    out.resize(start + units * 3);
    char* to = out.data() + start;
    // Cuts off everything this call added, so the caller's string is as it was before.
    auto refuse = [&] {
        out.resize(start);
        return false;
    };
    for (std::size_t k = 0; k < units; ++k) {
        // Two bytes a unit, high byte first, so bytes must hold 2 * units bytes.
        char32_t u = static_cast<char32_t>(bytes[2 * k] << 8 | bytes[2 * k + 1]);
        if (u < 0x80) {
            *to++ = static_cast<char>(u);
            continue;
        }
        if (u < 0x800) {
            *to++ = static_cast<char>(0xc0 | (u >> 6));
            *to++ = static_cast<char>(0x80 | (u & 0x3f));
            continue;
        }
        // A low surrogate seen here has no partner, since a valid pair is consumed whole below.
        if (u >= 0xdc00 && u <= 0xdfff) return refuse();
        if (u >= 0xd800 && u <= 0xdbff) {
            // Must come before the next unit is read, which would lie past the end of the input.
            if (k + 1 == units) return refuse();
            char32_t low = static_cast<char32_t>(bytes[2 * k + 2] << 8 | bytes[2 * k + 3]);
            if (low < 0xdc00 || low > 0xdfff) return refuse();
            // Each surrogate carries ten bits: d83d de00 gives 0x10000 + (0x3d << 10) + 0x200 =
            // 0x1f600.
            u = 0x10000 + ((u - 0xd800) << 10) + (low - 0xdc00);
            ++k;
            // Two units in, four bytes out: within the room of six.
            *to++ = static_cast<char>(0xf0 | (u >> 18));
            *to++ = static_cast<char>(0x80 | ((u >> 12) & 0x3f));
            *to++ = static_cast<char>(0x80 | ((u >> 6) & 0x3f));
            *to++ = static_cast<char>(0x80 | (u & 0x3f));
            continue;
        }
        *to++ = static_cast<char>(0xe0 | (u >> 12));
        *to++ = static_cast<char>(0x80 | ((u >> 6) & 0x3f));
        *to++ = static_cast<char>(0x80 | (u & 0x3f));
    }
    out.resize(static_cast<std::size_t>(to - out.data()));
    return true;
}

bool appendUtf16BE(Bytes& out, std::string_view text, std::size_t& units) {
    // Counts this call's units only, whatever out held before.
    units = 0;
    auto put = [&](char32_t unit) {
        out.push_back(static_cast<std::uint8_t>(unit >> 8));
        out.push_back(static_cast<std::uint8_t>(unit));
        ++units;
    };
    std::size_t i = 0;
    char32_t cp;
    while (i < text.size()) {
        if (!nextCodePoint(text, i, cp)) return false;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            // The reverse split: 0x1f600 less 0x10000 is 0xf600, whose upper ten bits are 0x3d and
            // lower ten 0x200, giving d83d de00.
            put(0xd800 + (cp >> 10));
            put(0xdc00 + (cp & 0x3ff));
        } else {
            // Cannot emit a lone surrogate, because nextCodePoint refuses surrogate code points.
            put(cp);
        }
    }
    return true;
}

}  // namespace common::plist

/*
 * Both directions derive the same mask from prefixBits, so encoder and decoder must agree on the
 * width for each field. The length function repeats the encoder's loop with the mask fixed at 255;
 * a change to the grouping has to be made in all three functions.
 */
#include "daemons/zepd/packed/PrefixInteger.h"

namespace zepnpack {

void encodePrefixInteger(common::Bytes& out, std::uint8_t flags, std::uint64_t value, int prefixBits) {
    const std::uint64_t mask = (std::uint64_t{1} << prefixBits) - 1;
    // The mask itself cannot use the short form, since all ones announces continuation bytes: with
    // 4 bits and flags 0x10, 14 gives 1e but 15 gives 1f 00.
    if (value < mask) {
        out.push_back(static_cast<std::uint8_t>(flags | value));
        return;
    }
    out.push_back(static_cast<std::uint8_t>(flags | mask));
    std::uint64_t rest = value - mask;
    while (rest >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(0x80 | (rest & 0x7F)));
        rest >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(rest));
}

PrefixRead decodePrefixInteger(Cursor& cursor, std::uint8_t first, int prefixBits, std::uint64_t& value) {
    const std::uint64_t mask = (std::uint64_t{1} << prefixBits) - 1;
    const std::uint64_t prefix = first & mask;
    if (prefix < mask) {
        value = prefix;
        return PrefixRead::Ok;
    }
    // Ten 7-bit groups cover 64 bits; the tenth is shifted by 63, so only its lowest bit survives.
    constexpr int kMaxContinuationBytes = 10;
    const std::uint8_t* bytes = cursor.current();
    const std::size_t available = cursor.remaining();
    std::uint64_t rest = 0;
    for (int i = 0; i < kMaxContinuationBytes; ++i) {
        if (static_cast<std::size_t>(i) >= available) return PrefixRead::NeedMore;
        const std::uint8_t byte = bytes[i];
        rest |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
        if ((byte & 0x80) == 0) {
            cursor.skip(static_cast<std::size_t>(i) + 1);
            value = mask + rest;  // modulo 2^64, as the format says
            return PrefixRead::Ok;
        }
    }
    return PrefixRead::Overflow;
}

std::size_t getPrefixIntegerLength(std::uint64_t value) {
    if (value < 255) return 1;
    std::size_t length = 2;
    for (std::uint64_t rest = value - 255; rest >= 0x80; rest >>= 7) ++length;
    return length;
}

}  // namespace zepnpack

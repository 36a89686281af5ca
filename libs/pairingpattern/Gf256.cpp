/*
 * Fills the two product tables at compile time with a bitwise multiplication, then computes
 * inverses through the table-based multiply().
 */
#include "libs/pairingpattern/Gf256.h"

namespace pairingpattern::gf256 {

namespace {

constexpr std::uint8_t slowMultiply(unsigned a, unsigned b) {
    unsigned product = 0;
    while (b) {
        if (b & 1) product ^= a;
        a <<= 1;
        // Reducing at once keeps a below 256: 0x80 doubles to 0x100, and 0x100 ^ 0x11D = 0x1D.
        if (a & 0x100) a ^= 0x11D;
        b >>= 1;
    }
    return static_cast<std::uint8_t>(product);
}

constexpr NibbleTable nibbleTable(unsigned shift) {
    NibbleTable table{};
    for (unsigned n = 0; n < 16; ++n)
        for (unsigned c = 0; c < 256; ++c) table[n][c] = slowMultiply(n << shift, c);
    return table;
}

}  // namespace

constexpr NibbleTable kLowNibbleProducts = nibbleTable(0);
constexpr NibbleTable kHighNibbleProducts = nibbleTable(4);

std::uint8_t inverse(std::uint8_t a) {
    if (a == 0) return 0;
    // a^254 = a^-1 in a field of 256 elements.
    std::uint8_t result = 1, power = a;
    // 254 is 11111110 in binary, so the result collects a^2, a^4 and so on up to a^128.
    for (unsigned e = 254; e; e >>= 1) {
        if (e & 1) result = multiply(result, power);
        power = multiply(power, power);
    }
    return result;
}

}  // namespace pairingpattern::gf256

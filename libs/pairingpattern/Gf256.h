#pragma once
// Arithmetic in GF(2^8) with the field polynomial x^8 + x^4 + x^3 + x^2 + 1 (0x11D). A product
// is two lookups in the nibble tables and one XOR: n x c = low[n & 15][c] ^ high[n >> 4][c].

#include <array>
#include <cstdint>

namespace pairingpattern::gf256 {

using NibbleTable = std::array<std::array<std::uint8_t, 256>, 16>;

// low[n][c] = n x c and high[n][c] = (16 n) x c, for n < 16; read-only data.
extern const NibbleTable kLowNibbleProducts;
extern const NibbleTable kHighNibbleProducts;

inline std::uint8_t multiply(std::uint8_t a, std::uint8_t b) {
    return kLowNibbleProducts[a & 0x0F][b] ^ kHighNibbleProducts[a >> 4][b];
}

// The multiplicative inverse; 0 has none and gives 0.
std::uint8_t inverse(std::uint8_t a);

}  // namespace pairingpattern::gf256

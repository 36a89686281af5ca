#pragma once
// The pairing pattern's fixed tables, shared by the wrist device that draws the pattern and the
// phone that reads it. Frozen: docs/PAIRING_PATTERN.md gives the format and the generator
// (scripts/pairing-pattern-tables.py) that reproduces the data from its seed.

#include <cstddef>
#include <cstdint>

namespace pairingpattern {

inline constexpr std::size_t kGridSide = 128;
inline constexpr std::size_t kGridCells = kGridSide * kGridSide;
inline constexpr std::size_t kFrameBits = 1024;
inline constexpr std::size_t kWhiteningBytes = kFrameBits / 8;
inline constexpr std::size_t kCellsPerFrameBit = 16;

// Cell-map entries: bits 0-9 the frame bit a cell shows, bit 10 the inversion flag.
inline constexpr std::uint16_t kCellBitMask = 0x3FF;
inline constexpr std::uint16_t kCellInvertedFlag = 0x400;

// 1024 bits, most significant bit of each byte first; 499 of them are ones.
extern const std::uint8_t kWhitening[kWhiteningBytes];
// Row-major over the 128 x 128 grid; every frame bit appears on 16 cells, 8 of them inverted.
extern const std::uint16_t kCellMap[kGridCells];
// Zero-mean pilot (standard deviation 0.63, multiples of 0.01 within -2.59..2.58).
extern const float kPilot[kGridCells];

}  // namespace pairingpattern

#pragma once
// Bodies of the wire-format fuzz targets; the corpus test replays their corpora through them.

#include <cstddef>
#include <cstdint>

namespace zepd::fuzz {

// Parses every message of the input in the serial framing.
void parseSerial(const std::uint8_t* data, std::size_t size);
// Parses every frame of the input in the packed framing, with one decoder across the frames.
void parsePacked(const std::uint8_t* data, std::size_t size);

}  // namespace zepd::fuzz

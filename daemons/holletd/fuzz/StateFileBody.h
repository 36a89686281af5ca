#pragma once
// The body of the state-file fuzz target, shared with the test that replays its corpus: hostile
// bytes as one of the daemon's own state files (the first byte picks which), read in the
// current device root.

#include <cstddef>
#include <cstdint>

namespace hollet::fuzz {

void readStateFile(const std::uint8_t* data, std::size_t size);

}  // namespace hollet::fuzz

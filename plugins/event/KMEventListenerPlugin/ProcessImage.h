#pragma once
// Facts about a running process's executable image: its UUID and whether it is 64-bit.
// Either is none when it cannot be read (no such process, no right to look).

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>

namespace kmevents {

struct ProcessImage {
    std::optional<std::array<std::uint8_t, 16>> uuid;
    std::optional<bool> is64Bit;
};

ProcessImage readProcessImage(pid_t pid);

}  // namespace kmevents

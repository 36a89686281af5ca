#pragma once
// The trace runtime's view of executable images: the Mach-O slices of an image file (a thin
// file is one slice, a universal file one per architecture) and each slice's image
// information: its UUID and the three string sections log records point into. Every size and
// offset is checked against the bytes given. Other formats (ELF) have no slices.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace platform::traceruntime {

struct StringSection {
    std::uint32_t offset = 0;  // from the slice's Mach-O header
    std::uint32_t size = 0;    // 0: absent
};

// The sections, in order: __TEXT,__cstring, __TEXT,__oslogstring, __TEXT,__const.
struct ImageInformation {
    std::array<std::uint8_t, 16> uuid{};
    // Not 0: the strings cannot be taken from the file (bit 0: its text is encrypted).
    std::uint8_t flags = 0;
    std::array<StringSection, 3> sections{};
};

inline constexpr std::array<const char*, 3> kStringSectionNames = {"__cstring", "__oslogstring", "__const"};

// Visits the slices in file order until `visit` answers false.
void forEachMachSlice(std::span<const std::uint8_t> file, const std::function<bool(std::span<const std::uint8_t>)>& visit);
// None when the slice is no Mach-O image or names no UUID.
std::optional<ImageInformation> imageInformation(std::span<const std::uint8_t> slice);

}  // namespace platform::traceruntime

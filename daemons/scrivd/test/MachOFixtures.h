/*
 * Builds images as byte vectors by writing fields at fixed offsets into zeroed buffers, so
 * whatever is not written reads as 0. machImage works out the full size first and then fills in
 * header, commands and section contents; universalImage takes such finished images and appends
 * them behind a big-endian table. Offsets are not checked, so callers must choose section offsets
 * that clear the commands.
 */
#pragma once
// Small Mach-O images for the tests, made from the format alone: a 64-bit header, its UUID,
// one __TEXT segment with the sections asked for at the offsets asked for, optionally an
// encryption command; and universal files of such slices.

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace scrivd::testing {

struct FixtureSection {
    std::string name;  // "__cstring", "__oslogstring", "__const"
    // From the start of the image, also when it becomes a slice of a universal file.
    std::uint32_t offset = 0;
    std::vector<std::uint8_t> bytes;
};

// Copies the value in the host's byte order, which is little-endian on a little-endian host. `at +
// sizeof value` must lie within `out`, as nothing grows it.
template <class T>
void putLe(std::vector<std::uint8_t>& out, std::size_t at, T value) {
    std::memcpy(out.data() + at, &value, sizeof value);
}

inline std::vector<std::uint8_t> machImage(const std::array<std::uint8_t, 16>& uuid, const std::vector<FixtureSection>& sections,
                                           bool encrypted = false) {
    // With one section the segment command takes 72 + 80 = 152 bytes and the commands 24 + 152 =
    // 176, so the first free offset is 32 + 176 = 208, or 232 with the encryption command.
    const std::uint32_t segment = 72 + 80 * static_cast<std::uint32_t>(sections.size());
    const std::uint32_t commands = 24 + segment + (encrypted ? 24 : 0);
    std::size_t size = 32 + commands;
    // Grows the image to the end of its furthest section: one at 0x200 with 0x20 bytes gives
    // 0x220.
    for (const FixtureSection& s : sections) size = std::max<std::size_t>(size, s.offset + s.bytes.size());
    std::vector<std::uint8_t> out(size, 0);
    putLe<std::uint32_t>(out, 0, 0xfeedfacf);
    putLe<std::uint32_t>(out, 4, 0x0100000c);
    putLe<std::uint32_t>(out, 12, 2);
    putLe<std::uint32_t>(out, 16, encrypted ? 3 : 2);
    putLe<std::uint32_t>(out, 20, commands);
    std::size_t at = 32;
    putLe<std::uint32_t>(out, at, 0x1b);
    putLe<std::uint32_t>(out, at + 4, 24);
    std::memcpy(out.data() + at + 8, uuid.data(), 16);
    at += 24;
    putLe<std::uint32_t>(out, at, 0x19);
    putLe<std::uint32_t>(out, at + 4, segment);
    std::memcpy(out.data() + at + 8, "__TEXT", 6);
    putLe<std::uint32_t>(out, at + 64, static_cast<std::uint32_t>(sections.size()));
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const std::size_t s = at + 72 + 80 * i;
        // The name field is 16 bytes wide; a longer name is cut and a shorter one is followed by
        // zeros.
        std::memcpy(out.data() + s, sections[i].name.data(), std::min<std::size_t>(16, sections[i].name.size()));
        std::memcpy(out.data() + s + 16, "__TEXT", 6);
        putLe<std::uint64_t>(out, s + 40, sections[i].bytes.size());
        putLe<std::uint32_t>(out, s + 48, sections[i].offset);
        std::memcpy(out.data() + sections[i].offset, sections[i].bytes.data(), sections[i].bytes.size());
    }
    at += segment;
    if (encrypted) {
        putLe<std::uint32_t>(out, at, 0x2c);
        putLe<std::uint32_t>(out, at + 4, 24);
        putLe<std::uint32_t>(out, at + 16, 1);
    }
    return out;
}

inline void putBe(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    out[at] = static_cast<std::uint8_t>(v >> 24), out[at + 1] = static_cast<std::uint8_t>(v >> 16);
    out[at + 2] = static_cast<std::uint8_t>(v >> 8), out[at + 3] = static_cast<std::uint8_t>(v);
}

// Slices at 4 KiB boundaries.
inline std::vector<std::uint8_t> universalImage(const std::vector<std::vector<std::uint8_t>>& slices) {
    std::vector<std::uint8_t> out(4096, 0);
    putBe(out, 0, 0xcafebabe);
    putBe(out, 4, static_cast<std::uint32_t>(slices.size()));
    for (std::size_t i = 0; i < slices.size(); ++i) {
        // Taken before the slice is appended, while the size is still a multiple of 4096.
        const std::size_t offset = out.size();
        putBe(out, 8 + 20 * i, 0x0100000c);
        putBe(out, 8 + 20 * i + 8, static_cast<std::uint32_t>(offset));
        putBe(out, 8 + 20 * i + 12, static_cast<std::uint32_t>(slices[i].size()));
        // Goes with the padding below, as 2^12 = 4096; change the two together.
        putBe(out, 8 + 20 * i + 16, 12);
        out.insert(out.end(), slices[i].begin(), slices[i].end());
        // Rounds up to the next boundary: 4612 becomes 8192, and 8192 stays.
        out.resize((out.size() + 4095) & ~std::size_t(4095), 0);
    }
    return out;
}

}  // namespace scrivd::testing

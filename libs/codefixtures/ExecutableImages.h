#pragma once
// Executable images for fixtures, built byte by byte and never run: Mach-O slices with one knob
// per fault a reader must catch, fat files of them, and minimal ELF files of the host's class
// and machine. Used by the fixture tools (wrist-macho, wrist-mkapp) and by tests.

#include <cstdint>
#include <vector>

#include "common/value/Value.h"

namespace codefixtures {

struct MachOSlice {
    std::uint32_t cputype = 12, cpusubtype = 12, filetype = 2;
    bool withSignature = true, linkeditAfterSignature = false;
    const char* dataSection = nullptr;  // a section of a "__DATA" segment
    std::uint32_t padCommandsTo = 0;     // sizeofcmds (with a filler command) when not 0
    std::uint32_t signatureSize = 64, linkeditFileSize = 64;
    std::uint8_t codeByte = 0x90;        // the body's bytes
    std::uint32_t sdkVersion = 0;        // a build-version command's SDK when not 0
};

// A 64-bit thin executable: header, commands, a 4 KiB body, the signature range.
common::Bytes machOSlice(const MachOSlice& slice);
// A fat file of `slices` at 4 KiB-aligned offsets; `claimed` overrides the entry count.
common::Bytes fatFile(const std::vector<common::Bytes>& slices, std::uint32_t claimed = 0);
// The offsets fatFile places its slices at.
std::vector<std::uint32_t> fatSliceOffsets(const std::vector<common::Bytes>& slices);
// An ELF header of the host's class and machine, then `size` bytes of `fill` in all.
common::Bytes hostElfImage(std::uint8_t fill = 0x90, std::size_t size = 4096);

}  // namespace codefixtures

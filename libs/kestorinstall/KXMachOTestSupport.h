#pragma once
// Synthetic Mach-O executables for the readers' tests: built byte by byte, never run. One knob
// per fault a reader must catch.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/value/Value.h"

namespace kestor::testing {

struct MachOSlice {
    std::uint32_t cputype = 12, cpusubtype = 12, filetype = 2;
    bool withSignature = true, linkeditAfterSignature = false;
    const char* dataSection = nullptr;  // a section of a "__DATA" segment
    std::uint32_t padCommandsTo = 0;     // sizeofcmds (with a filler command) when not 0
    std::uint32_t signatureSize = 64, linkeditFileSize = 64;
    std::uint8_t codeByte = 0x90;        // the body's bytes
    std::uint32_t sdkVersion = 0;        // a build-version command's SDK when not 0
};

inline void put32(common::Bytes& b, std::size_t at, std::uint32_t v) { std::memcpy(&b[at], &v, 4); }
inline void append32(common::Bytes& b, std::uint32_t v) {
    b.resize(b.size() + 4);
    put32(b, b.size() - 4, v);
}
inline void append64(common::Bytes& b, std::uint64_t v) {
    append32(b, static_cast<std::uint32_t>(v));
    append32(b, static_cast<std::uint32_t>(v >> 32));
}
inline void appendName(common::Bytes& b, const char* name) {
    char field[16] = {};
    std::strncpy(field, name, 16);
    b.insert(b.end(), field, field + 16);
}

// A 64-bit thin executable: header, commands, a 4 KiB body, the signature data.
inline common::Bytes machOSlice(const MachOSlice& s) {
    common::Bytes commands;
    const auto segment = [&](const char* name, std::uint64_t filesize, const char* section) {
        const std::uint32_t sections = section ? 1 : 0;
        append32(commands, 0x19);
        append32(commands, 72 + 80 * sections);
        appendName(commands, name);
        append64(commands, 0);         // vmaddr
        append64(commands, filesize);  // vmsize
        append64(commands, 0);         // fileoff
        append64(commands, filesize);  // filesize
        append32(commands, 7);
        append32(commands, 3);
        append32(commands, sections);
        append32(commands, 0);
        if (section) {
            appendName(commands, section);
            appendName(commands, name);
            commands.resize(commands.size() + 48, 0);
        }
    };
    std::uint32_t ncmds = 0;
    std::size_t signatureCommand = 0;
    segment("__TEXT", 4096, nullptr), ++ncmds;
    segment("__DATA", 16, s.dataSection), ++ncmds;
    const auto linkedit = [&] { segment("__LINKEDIT", s.linkeditFileSize, nullptr), ++ncmds; };
    const auto signature = [&] {
        if (!s.withSignature) return;
        signatureCommand = commands.size();
        append32(commands, 0x1D), append32(commands, 16), append32(commands, 0), append32(commands, s.signatureSize);
        ++ncmds;
    };
    if (s.linkeditAfterSignature) signature(), linkedit();
    else linkedit(), signature();
    if (s.sdkVersion) {
        append32(commands, 0x32), append32(commands, 24), append32(commands, 1), append32(commands, 0x00090000);
        append32(commands, s.sdkVersion), append32(commands, 0), ++ncmds;
    }
    if (s.padCommandsTo > commands.size() + 8) {
        const std::uint32_t filler = s.padCommandsTo - static_cast<std::uint32_t>(commands.size());
        append32(commands, 0x1234), append32(commands, filler);
        commands.resize(s.padCommandsTo, 0);
        ++ncmds;
    }
    common::Bytes out;
    append32(out, 0xFEEDFACF), append32(out, s.cputype), append32(out, s.cpusubtype), append32(out, s.filetype);
    append32(out, ncmds), append32(out, static_cast<std::uint32_t>(commands.size())), append32(out, 0), append32(out, 0);
    out.insert(out.end(), commands.begin(), commands.end());
    out.resize(out.size() + 4096, s.codeByte);
    if (s.withSignature) {
        put32(out, 32 + signatureCommand + 8, static_cast<std::uint32_t>(out.size()));
        out.resize(out.size() + s.signatureSize, 0xEE);
    }
    return out;
}

inline void appendBigEndian32(common::Bytes& b, std::uint32_t v) { append32(b, __builtin_bswap32(v)); }

// A fat file of `slices` at 4 KiB-aligned offsets; `claimed` overrides the entry count.
inline common::Bytes fatFile(const std::vector<common::Bytes>& slices, std::uint32_t claimed = 0) {
    common::Bytes out;
    appendBigEndian32(out, 0xCAFEBABE);
    appendBigEndian32(out, claimed ? claimed : static_cast<std::uint32_t>(slices.size()));
    std::uint32_t offset = 4096;
    std::vector<std::uint32_t> offsets;
    for (const auto& slice : slices) {
        offsets.push_back(offset);
        offset += (static_cast<std::uint32_t>(slice.size()) + 4095) / 4096 * 4096;
    }
    for (std::size_t i = 0; i < slices.size(); ++i) {
        std::uint32_t type, subtype;
        std::memcpy(&type, &slices[i][4], 4);
        std::memcpy(&subtype, &slices[i][8], 4);
        appendBigEndian32(out, type), appendBigEndian32(out, subtype), appendBigEndian32(out, offsets[i]);
        appendBigEndian32(out, static_cast<std::uint32_t>(slices[i].size())), appendBigEndian32(out, 12);
    }
    for (std::size_t i = 0; i < slices.size(); ++i) {
        out.resize(offsets[i], 0);
        out.insert(out.end(), slices[i].begin(), slices[i].end());
    }
    return out;
}

}  // namespace kestor::testing

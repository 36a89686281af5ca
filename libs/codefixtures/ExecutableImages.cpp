#include "libs/codefixtures/ExecutableImages.h"

#include <elf.h>

#include <cstring>

namespace codefixtures {

namespace {

void put32(common::Bytes& b, std::size_t at, std::uint32_t v) { std::memcpy(&b[at], &v, 4); }
void append32(common::Bytes& b, std::uint32_t v) {
    b.resize(b.size() + 4);
    put32(b, b.size() - 4, v);
}
void append64(common::Bytes& b, std::uint64_t v) {
    append32(b, static_cast<std::uint32_t>(v));
    append32(b, static_cast<std::uint32_t>(v >> 32));
}
void appendName(common::Bytes& b, const char* name) {
    char field[16] = {};
    std::memcpy(field, name, strnlen(name, sizeof field));
    b.insert(b.end(), field, field + 16);
}
void appendBigEndian32(common::Bytes& b, std::uint32_t v) { append32(b, __builtin_bswap32(v)); }

}  // namespace

common::Bytes machOSlice(const MachOSlice& s) {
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

std::vector<std::uint32_t> fatSliceOffsets(const std::vector<common::Bytes>& slices) {
    std::vector<std::uint32_t> offsets;
    std::uint32_t offset = 4096;
    for (const auto& slice : slices) {
        offsets.push_back(offset);
        offset += (static_cast<std::uint32_t>(slice.size()) + 4095) / 4096 * 4096;
    }
    return offsets;
}

common::Bytes fatFile(const std::vector<common::Bytes>& slices, std::uint32_t claimed) {
    common::Bytes out;
    appendBigEndian32(out, 0xCAFEBABE);
    appendBigEndian32(out, claimed ? claimed : static_cast<std::uint32_t>(slices.size()));
    const std::vector<std::uint32_t> offsets = fatSliceOffsets(slices);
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

common::Bytes hostElfImage(std::uint8_t fill, std::size_t size) {
    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_EXEC;
#if defined(__x86_64__)
    header.e_machine = EM_X86_64;
#elif defined(__aarch64__)
    header.e_machine = EM_AARCH64;
#else
#error "unknown host machine"
#endif
    header.e_version = EV_CURRENT;
    header.e_ehsize = sizeof header;
    common::Bytes out(reinterpret_cast<const std::uint8_t*>(&header), reinterpret_cast<const std::uint8_t*>(&header) + sizeof header);
    out.resize(std::max(size, out.size()), fill);
    return out;
}

}  // namespace codefixtures

#include "ProcessImage.h"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/core/Fd.h"

namespace kmevents {

namespace {

// The image's UUID is the first 16 bytes of its GNU build identifier, where it has one of that
// length at least; the linker gives every image of ours one.
std::optional<std::array<std::uint8_t, 16>> buildIdOf(int fd) {
    Elf64_Ehdr header;
    if (::pread(fd, &header, sizeof header, 0) != sizeof header || header.e_ident[EI_CLASS] != ELFCLASS64) return std::nullopt;
    if (header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum > 256) return std::nullopt;
    std::vector<Elf64_Phdr> segments(header.e_phnum);
    auto size = static_cast<ssize_t>(segments.size() * sizeof(Elf64_Phdr));
    if (::pread(fd, segments.data(), static_cast<std::size_t>(size), static_cast<off_t>(header.e_phoff)) != size) return std::nullopt;
    for (const Elf64_Phdr& segment : segments) {
        if (segment.p_type != PT_NOTE || segment.p_filesz > 4096) continue;
        std::vector<std::uint8_t> notes(segment.p_filesz);
        if (::pread(fd, notes.data(), notes.size(), static_cast<off_t>(segment.p_offset)) != static_cast<ssize_t>(notes.size())) continue;
        for (std::size_t at = 0; at + sizeof(Elf64_Nhdr) <= notes.size();) {
            Elf64_Nhdr note;
            std::memcpy(&note, notes.data() + at, sizeof note);
            std::size_t name = at + sizeof note;
            std::size_t desc = name + ((note.n_namesz + 3) & ~3u);
            std::size_t end = desc + ((note.n_descsz + 3) & ~3u);
            if (end > notes.size()) break;
            if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(notes.data() + name, "GNU", 4) == 0 &&
                note.n_descsz >= 16) {
                std::array<std::uint8_t, 16> uuid;
                std::memcpy(uuid.data(), notes.data() + desc, uuid.size());
                return uuid;
            }
            at = end;
        }
    }
    return std::nullopt;
}

}  // namespace

ProcessImage readProcessImage(pid_t pid) {
    ProcessImage image;
    if (pid <= 0) return image;
    common::UniqueFd fd(::open(("/proc/" + std::to_string(pid) + "/exe").c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return image;
    unsigned char ident[EI_NIDENT];
    if (::pread(fd.get(), ident, sizeof ident, 0) != sizeof ident || std::memcmp(ident, ELFMAG, SELFMAG) != 0) return image;
    image.is64Bit = ident[EI_CLASS] == ELFCLASS64;
    image.uuid = buildIdOf(fd.get());
    return image;
}

}  // namespace kmevents

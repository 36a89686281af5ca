/*
 * Reads a process's executable header and its threads' files under /proc, guarding both against
 * pid reuse. Each reader first takes a pidfd, then reads by pid, and returns what it found only if
 * the pidfd still accepts a signal. Failure shows as empty optionals or an empty list, not as an
 * error.
 */
#include "platform/procinfo/ProcessImage.h"

#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/core/Fd.h"

namespace platform::procinfo {

namespace {

// Zero and negative pids give an invalid descriptor, which the callers treat as no such process.
common::UniqueFd holdProcess(pid_t pid) {
    if (pid <= 0) return {};
    return common::UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

// The held process still runs: what was read under its pid was its own.
bool stillThere(const common::UniqueFd& held) {
    // Signal 0 delivers nothing; it only tests whether the held process can be signalled.
    return held.valid() && ::syscall(SYS_pidfd_send_signal, held.get(), 0, nullptr, 0) == 0;
}

std::string procPath(pid_t pid, const std::string& rest) { return "/proc/" + std::to_string(pid) + "/" + rest; }

// The image's UUID is the first 16 bytes of its GNU build identifier, where it has one of that
// length at least; the linker gives every image of ours one.
std::optional<std::array<std::uint8_t, 16>> buildIdOf(int fd) {
    Elf64_Ehdr header;
    if (::pread(fd, &header, sizeof header, 0) != sizeof header || header.e_ident[EI_CLASS] != ELFCLASS64) return std::nullopt;
    // The entry size must match the struct the table is read into, and the limit of 256 bounds the
    // allocation.
    if (header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum > 256) return std::nullopt;
    std::vector<Elf64_Phdr> segments(header.e_phnum);
    auto size = static_cast<ssize_t>(segments.size() * sizeof(Elf64_Phdr));
    if (::pread(fd, segments.data(), static_cast<std::size_t>(size), static_cast<off_t>(header.e_phoff)) != size) return std::nullopt;
    for (const Elf64_Phdr& segment : segments) {
        // Notes are read whole into memory, so larger segments are passed over.
        if (segment.p_type != PT_NOTE || segment.p_filesz > 4096) continue;
        std::vector<std::uint8_t> notes(segment.p_filesz);
        if (::pread(fd, notes.data(), notes.size(), static_cast<off_t>(segment.p_offset)) != static_cast<ssize_t>(notes.size())) continue;
        for (std::size_t at = 0; at + sizeof(Elf64_Nhdr) <= notes.size();) {
            Elf64_Nhdr note;
            std::memcpy(&note, notes.data() + at, sizeof note);
            std::size_t name = at + sizeof note;
            // Name and descriptor are each padded to 4 bytes. With a 12-byte header at 0, a 4-byte
            // name and a 20-byte identifier, name is 12, desc 16 and end 36, where the next note
            // starts.
            std::size_t desc = name + ((note.n_namesz + 3) & ~3u);
            std::size_t end = desc + ((note.n_descsz + 3) & ~3u);
            // Sizes come from the file, so a note reaching past the segment ends the walk before
            // its bytes are touched.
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

std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The state letter of a thread's "stat": after the parenthesised name, which may hold anything.
char stateOf(const std::string& stat) {
    // The last parenthesis closes the name. In "7 (x) R) S 1" it is at 7, so the state is the S at
    // 9, not the R inside the name.
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

}  // namespace

ProcessImage readProcessImage(pid_t pid) {
    ProcessImage image;
    const common::UniqueFd held = holdProcess(pid);
    if (!held.valid()) return image;
    common::UniqueFd fd(::open(procPath(pid, "exe").c_str(), O_RDONLY | O_CLOEXEC));
    // Checked after the open: from here the descriptor stays on that file even if the process
    // exits.
    if (!fd.valid() || !stillThere(held)) return image;
    unsigned char ident[EI_NIDENT];
    if (::pread(fd.get(), ident, sizeof ident, 0) != sizeof ident || std::memcmp(ident, ELFMAG, SELFMAG) != 0) return image;
    image.is64Bit = ident[EI_CLASS] == ELFCLASS64;
    // Stays none for a 32-bit image, although is64Bit is then known to be false.
    image.uuid = buildIdOf(fd.get());
    return image;
}

std::vector<ThreadState> readThreadStates(pid_t pid) {
    std::vector<ThreadState> threads;
    const common::UniqueFd held = holdProcess(pid);
    if (!held.valid()) return threads;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(procPath(pid, "task"), error)) {
        const std::string tid = entry.path().filename().string();
        ThreadState thread;
        thread.tid = static_cast<pid_t>(std::atoi(tid.c_str()));
        // A thread that exits during the walk leaves unreadable files, giving an empty name and
        // the state '?'.
        thread.name = firstLine(entry.path() / "comm");
        thread.state = stateOf(firstLine(entry.path() / "stat"));
        thread.waitingIn = firstLine(entry.path() / "wchan");
        // The kernel writes "0" when there is no function to name.
        if (thread.waitingIn == "0") thread.waitingIn.clear();
        threads.push_back(std::move(thread));
    }
    // One check after the loop covers all the reads, and a failure drops the whole list.
    if (!stillThere(held)) return {};
    std::sort(threads.begin(), threads.end(), [](const ThreadState& a, const ThreadState& b) { return a.tid < b.tid; });
    return threads;
}

}  // namespace platform::procinfo

#pragma once
// Readers of executables: Mach-O files (thin, or fat with up to 1024 architecture slices) and
// the host's own format (ELF). Whether the device can run an executable (a runnable Mach-O
// slice, or an ELF file of the host's class and machine; else 15 "IncorrectArchitecture"), a
// walk over Mach-O slices handing each slice's header and load commands to a handler (ELF is
// refused: it has no slices), and the newest SDK an executable links (ELF records none).

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "common/core/Fd.h"
#include "common/core/Result.h"
#include "common/value/Value.h"

namespace kestor {

// A fat entry in host order.
struct KXFatArch {
    std::uint32_t cputype = 0, cpusubtype = 0, offset = 0, size = 0, align = 0;
};
inline constexpr std::uint32_t kKXMaxFatArchs = 1024;

// `path` is a device path; a final link is not followed (4).
common::Result<void> KXMachOFileMatchesMyArchitecture(const std::string& path);
// The device's grade for the pair is above 0 (a failed query: no).
bool _isCPUTypeSupported(std::uint32_t cputype, std::uint32_t cpusubtype);

// (the fat entry, none for a thin file; the slice's header in its byte order and its load
// commands) -> go on.
using KXSliceHandler = std::function<bool(const KXFatArch* arch, std::span<const std::uint8_t> headerAndCommands)>;
// True when the walk completed or the handler stopped it; false (logged) when the file could
// not be walked.
bool KXEnumerateMachOSlices(common::BorrowedFd fd, const std::string& path, const KXSliceHandler& handler);
bool KXEnumerateMachOSlicesAtPath(const std::string& path, const KXSliceHandler& handler);
// The header and load commands of the slice at `offset`; none (logged) when they cannot be
// read or do not end before the end of the file.
std::optional<common::Bytes> KXCopyMachHeaderAndLoadCommands(common::BorrowedFd fd, std::uint64_t offset, std::uint64_t fileSize);
// The ELF machine (e_machine) of the host's own executables.
std::uint16_t KXHostELFMachine();
// The highest packed SDK version (xxxx.yy.zz) of any slice; 0 when unknown. The host's ELF
// executables record none: 0, with nothing logged.
std::uint32_t KXMaxLinkedSDKVersionAtPath(const std::string& path);
// The same, and whether the executable was read, so the answer holds until the file changes.
struct KXLinkedSDKVersion {
    std::uint32_t version = 0;
    bool read = false;
};
KXLinkedSDKVersion KXReadMaxLinkedSDKVersionAtPath(const std::string& path);

}  // namespace kestor

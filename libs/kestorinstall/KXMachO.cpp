#include "libs/kestorinstall/KXMachO.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "common/core/Errno.h"
#include "common/fs/FileTree.h"
#include "common/fs/StateFile.h"
#include "libs/kestorinstall/KXErrors.h"
#include "libs/kestorinstall/KXGlobalConfiguration.h"
#include "libs/kestorinstall/KXLog.h"
#include "platform/device/Capabilities.h"

namespace kestor {

namespace {

constexpr std::uint32_t kMH32 = 0xFEEDFACE, kMH32Swapped = 0xCEFAEDFE, kMH64 = 0xFEEDFACF, kMH64Swapped = 0xCFFAEDFE;
constexpr std::uint32_t kFatMagic = 0xCAFEBABE, kFatMagicSwapped = 0xBEBAFECA;  // as read on this little-endian host
constexpr std::uint32_t kElfMagic = 0x464C457F;                                 // "\x7fELF"

// The system log of the readers (they write there, not to the installer's log).
const common::Log& readerLog() { return kInstallationLibraryLog; }

std::uint32_t swap32(std::uint32_t v) { return __builtin_bswap32(v); }
std::uint32_t load32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
std::uint32_t loadBigEndian32(const std::uint8_t* p) { return swap32(load32(p)); }
const char* describe(const common::Error& e) { return common::deviceErrnoString(static_cast<int>(e.code())); }

// The host's executables.
#if defined(__x86_64__)
constexpr std::uint16_t kHostMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr std::uint16_t kHostMachine = EM_AARCH64;
#else
#error "unknown host machine"
#endif
constexpr unsigned char kHostClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;

const common::Dictionary& incorrectArchitecture() {
    static const common::Dictionary info = KXLegacyUserInfo("IncorrectArchitecture");
    return info;
}
// An installer error (4, or 15 with its short code) with the failed call's error beneath.
#define KX_ARCH_ERROR(code, underlying, ...)                                                                          \
    KXCreateError<true>(__func__, __LINE__, kKXInstallerErrorDomain, (code), (underlying), (code) == 15 ? &incorrectArchitecture() : nullptr, \
                        __VA_ARGS__)

}  // namespace

bool _isCPUTypeSupported(std::uint32_t cputype, std::uint32_t cpusubtype) {
    auto grade = platform::device::gradeCPUType(cputype, cpusubtype);
    if (!grade) {
        KX_LOG(kKXLogError, "Error calling kern.grade_cputype : %s", grade.error().description());
        return false;
    }
    return *grade > 0;
}

std::uint16_t KXHostELFMachine() { return kHostMachine; }

common::Result<void> KXMachOFileMatchesMyArchitecture(const std::string& path) {
    if (path.empty()) return common::fail(KX_ARCH_ERROR(4, nullptr, "input path is NULL"));
    auto fd = common::fs::openItem(path, O_RDONLY);
    if (!fd) return common::fail(KX_ARCH_ERROR(4, &fd.error(), "can't open input file %s: %s", path, describe(fd.error())));
    auto st = common::fs::statusOf(fd->borrow());
    if (!st) return common::fail(KX_ARCH_ERROR(4, &st.error(), "Can't stat input file %s: %s", path, describe(st.error())));
    const std::uint32_t size = static_cast<std::uint32_t>(st->st_size);
    std::array<std::uint8_t, 64> head{};
    auto read = common::fs::readAt(fd->borrow(), head, 0);
    if (!read || *read < 4)
        return common::fail(read ? KX_ARCH_ERROR(4, nullptr, "Failed to read header for file %s: %s", path, "short read")
                                 : KX_ARCH_ERROR(4, &read.error(), "Failed to read header for file %s: %s", path, describe(read.error())));
    const std::uint32_t magic = load32(head.data());

    if (size >= 8 && magic == kFatMagicSwapped) {
        const std::uint32_t count = loadBigEndian32(head.data() + 4);
        if (count > kKXMaxFatArchs)
            return common::fail(KX_ARCH_ERROR(4, nullptr, "Number of fat archs %u exceeds the maximum %u", count, kKXMaxFatArchs));
        if (size < 8 + 20ull * count) return common::fail(KX_ARCH_ERROR(4, nullptr, "Malformed fat file: %s", path));
        common::Bytes entries(20ull * count);
        auto got = common::fs::readAt(fd->borrow(), entries, 8);
        if (!got || *got != entries.size())
            return common::fail(KX_ARCH_ERROR(4, got ? nullptr : &got.error(), "Failed to read fat arch(s) from input file %s: %s", path,
                                              got ? "short read" : describe(got.error())));
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t type = loadBigEndian32(&entries[20 * i]), subtype = loadBigEndian32(&entries[20 * i + 4]);
            if (_isCPUTypeSupported(type, subtype)) {
                KX_LOG(kKXLogDebug, "FAT matching_arch cpu_type: 0x%x cpu_subtype: 0x%x", type, subtype);
                return {};
            }
        }
        return common::fail(KX_ARCH_ERROR(15, nullptr, "Failed to find matching arch for FAT input file %s", path));
    }
    if (magic == kElfMagic && size >= 20) {
        std::uint16_t machine;
        std::memcpy(&machine, head.data() + 18, 2);
        if (head[EI_CLASS] == kHostClass && head[EI_DATA] == ELFDATA2LSB && machine == kHostMachine) {
            KX_LOG(kKXLogDebug, "ELF matching_arch e_machine: %u", static_cast<unsigned>(machine));
            return {};
        }
        return common::fail(KX_ARCH_ERROR(15, nullptr, "Failed to find matching arch for ELF input file %s", path));
    }
    if (size < 28) return common::fail(KX_ARCH_ERROR(15, nullptr, "Unknown binary format for input file %s.", path));
    const bool thin32 = magic == kMH32 || magic == kMH32Swapped;
    const bool thin64 = size >= 32 && (magic == kMH64 || magic == kMH64Swapped);
    if (!thin32 && !thin64) return common::fail(KX_ARCH_ERROR(15, nullptr, "Unknown binary format for input file %s.", path));
    if (*read < (thin32 ? 28u : 32u))
        return common::fail(KX_ARCH_ERROR(4, nullptr, "Failed to read mach header from input file %s: %s", path, "short read"));
    const bool swapped = magic == kMH32Swapped || magic == kMH64Swapped;
    std::uint32_t type = load32(head.data() + 4), subtype = load32(head.data() + 8);
    if (swapped) type = swap32(type), subtype = swap32(subtype);
    const char* bits = thin32 ? "32-bit" : "64-bit";
    if (_isCPUTypeSupported(type, subtype)) {
        KX_LOG(kKXLogDebug, "%s thin matching_arch cpu_type: 0x%x cpu_subtype: 0x%x", bits, type, subtype);
        return {};
    }
    return common::fail(KX_ARCH_ERROR(15, nullptr, "Failed to find matching arch for %s Mach-O input file %s", bits, path));
}

std::optional<common::Bytes> KXCopyMachHeaderAndLoadCommands(common::BorrowedFd fd, std::uint64_t offset, std::uint64_t fileSize) {
    std::array<std::uint8_t, 32> header{};
    auto got = common::fs::readAt(fd, header, offset);
    if (!got) {
        readerLog().error("Failed to read mach header at offset %lld : %s", static_cast<long long>(offset), describe(got.error()));
        return std::nullopt;
    }
    if (*got != 28 && *got != 32) {
        readerLog().error("Expected to read at least sizeof(struct mach_header) but only got %zd bytes", *got);
        return std::nullopt;
    }
    const std::uint32_t magic = load32(header.data());
    std::uint32_t ncmds = load32(header.data() + 16), sizeofcmds = load32(header.data() + 20);
    std::size_t headerSize = 0;
    switch (magic) {
        case kMH32Swapped:
            ncmds = swap32(ncmds), sizeofcmds = swap32(sizeofcmds);
            [[fallthrough]];
        case kMH32:
            headerSize = 28;
            break;
        case kMH64Swapped:
            ncmds = swap32(ncmds), sizeofcmds = swap32(sizeofcmds);
            [[fallthrough]];
        case kMH64:
            if (*got < 32) {
                readerLog().error("Got 64-bit magic but didn't read size of 64-bit mach header");
                return std::nullopt;
            }
            headerSize = 32;
            break;
        default:
            readerLog().error("Unknown magic in macho header at offset %llu: 0x%08x", static_cast<unsigned long long>(offset), magic);
            return std::nullopt;
    }
    if (sizeofcmds < 8ull * ncmds) {
        readerLog().error("Space required for total size of load commands (%llu) is greater than indicated size of commands (%u).",
                          8ull * ncmds, sizeofcmds);
        return std::nullopt;
    }
    if (headerSize + sizeofcmds >= 0x7FFFFFFFull) {
        readerLog().error("Size of mach_header + load commands is greater than SSIZE_MAX");
        return std::nullopt;
    }
    if (offset + headerSize + sizeofcmds >= fileSize) {
        readerLog().error("File is not large enough to contain commands with length %u", sizeofcmds);
        return std::nullopt;
    }
    common::Bytes buffer(headerSize + sizeofcmds);
    std::copy_n(header.begin(), headerSize, buffer.begin());
    auto commands = common::fs::readAt(fd, std::span(buffer).subspan(headerSize), offset + headerSize);
    if (!commands) {
        readerLog().error("Failed to read %u bytes at offset %lld : %s", sizeofcmds, static_cast<long long>(offset + headerSize),
                          describe(commands.error()));
        return std::nullopt;
    }
    if (*commands != sizeofcmds) {
        readerLog().error("Expected to read %u bytes of commands but only got %zd bytes", sizeofcmds, *commands);
        return std::nullopt;
    }
    return buffer;
}

bool KXEnumerateMachOSlices(common::BorrowedFd fd, const std::string& path, const KXSliceHandler& handler) {
    auto st = common::fs::statusOf(fd);
    if (!st) {
        readerLog().error("Failed to stat %s : %s", path, describe(st.error()));
        return false;
    }
    const std::uint64_t size = static_cast<std::uint64_t>(st->st_size);
    if (size <= 8) {
        readerLog().error("File at %s is not a valid mach-o (too small to contain a valid header)", path);
        return false;
    }
    std::array<std::uint8_t, 8> head{};
    auto got = common::fs::readAt(fd, head, 0);
    if (!got || *got < 4) {
        readerLog().error("Failed to read magic from %s : %s", path, got ? "short read" : describe(got.error()));
        return false;
    }
    const std::uint32_t magic = load32(head.data());
    // Fat headers are big-endian; one written in this host's order is taken as it stands, its
    // entries still read big-endian as every fat file's are.
    if (magic == kFatMagicSwapped || magic == kFatMagic) {
        if (*got < 8) {
            readerLog().error("Failed to read fat header of %s : %s", path, "short read");
            return false;
        }
        const std::uint32_t count = magic == kFatMagic ? load32(head.data() + 4) : loadBigEndian32(head.data() + 4);
        readerLog().debug("Got fat header with magic 0x%08x and %u archs", kFatMagic, count);
        if (count > kKXMaxFatArchs) {
            readerLog().error("Number of fat archs %u exceeds the maximum %u", count, kKXMaxFatArchs);
            return false;
        }
        if (8 + 20ull * count >= size) {
            readerLog().error("File is not large enough to contain %u fat arch headers and their referenced slices.", count);
            return false;
        }
        common::Bytes entries(20ull * count);
        auto read = common::fs::readAt(fd, entries, 8);
        if (!read || *read != entries.size()) {
            readerLog().error("Failed to read fat archs from %s : %s", path, read ? "short read" : describe(read.error()));
            return false;
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t* e = &entries[20 * i];
            const KXFatArch arch{loadBigEndian32(e), loadBigEndian32(e + 4), loadBigEndian32(e + 8), loadBigEndian32(e + 12),
                                 loadBigEndian32(e + 16)};
            readerLog().debug("Evaluating fat slice with cputype %d; subtype %d; offset %u; size %u; align %u", static_cast<int>(arch.cputype),
                              static_cast<int>(arch.cpusubtype), arch.offset, arch.size, arch.align);
            if (arch.offset >= size) {
                readerLog().error("Fat arch %u in %s specifies offset which is beyond the end of the file", i, path);
                return false;
            }
            auto slice = KXCopyMachHeaderAndLoadCommands(fd, arch.offset, size);
            if (!slice) {
                readerLog().error("Failed to read macho header and load commands in %s at %u", path, arch.offset);
                return false;
            }
            if (!handler(&arch, *slice)) break;
        }
        return true;
    }
    if (magic == kMH32 || magic == kMH64 || magic == kMH32Swapped || magic == kMH64Swapped) {
        auto slice = KXCopyMachHeaderAndLoadCommands(fd, 0, size);
        if (!slice) {
            readerLog().error("Failed to read macho header and load commands in %s at %u", path, 0u);
            return false;
        }
        handler(nullptr, *slice);
        return true;
    }
    readerLog().error("Unknown binary with magic 0x%08x at %s", magic, path);
    return false;
}

bool KXEnumerateMachOSlicesAtPath(const std::string& path, const KXSliceHandler& handler) {
    auto fd = common::fs::openItem(path, O_RDONLY);
    if (!fd) {
        readerLog().error("Failed to open macho file at %s for reading: %s", path, describe(fd.error()));
        return false;
    }
    return KXEnumerateMachOSlices(fd->borrow(), path, handler);
}

namespace {

// The SDK a slice was linked against: its build-version or version-minimum command's SDK field.
std::uint32_t sdkVersionOf(std::span<const std::uint8_t> slice) {
    const std::uint32_t magic = load32(slice.data());
    if (magic != kMH32 && magic != kMH64) return 0;
    const std::size_t headerSize = magic == kMH64 ? 32 : 28;
    const std::uint32_t ncmds = load32(slice.data() + 16);
    std::size_t at = headerSize;
    for (std::uint32_t i = 0; i < ncmds && at + 8 <= slice.size(); ++i) {
        const std::uint32_t cmd = load32(slice.data() + at), cmdsize = load32(slice.data() + at + 4);
        if (cmdsize < 8 || at + cmdsize > slice.size()) return 0;
        constexpr std::uint32_t kBuildVersion = 0x32, kVersionMinIPhone = 0x25, kVersionMinWatch = 0x30;
        if (cmd == kBuildVersion && cmdsize >= 24) return load32(slice.data() + at + 16);
        if ((cmd == kVersionMinIPhone || cmd == kVersionMinWatch) && cmdsize >= 16) return load32(slice.data() + at + 12);
        at += cmdsize;
    }
    return 0;
}

}  // namespace

KXLinkedSDKVersion KXReadMaxLinkedSDKVersionAtPath(const std::string& path) {
    auto fd = common::fs::openItem(path, O_RDONLY);
    std::array<std::uint8_t, 4> magic{};
    if (fd) {
        if (auto got = common::fs::readAt(fd->borrow(), magic, 0); got && *got == magic.size() && load32(magic.data()) == kElfMagic) {
            readerLog().debug("ELF executable at %s records no SDK version", path);
            return {0, true};
        }
    }
    std::uint32_t highest = 0;
    const auto handler = [&](const KXFatArch*, std::span<const std::uint8_t> slice) {
        const std::uint32_t version = sdkVersionOf(slice);
        if (version == 0) readerLog().error("Failed to get SDK version from slice in %s", path);
        readerLog().debug("Slice had version 0x%08x", version);
        highest = std::max(highest, version);
        return true;
    };
    const bool walked = fd ? KXEnumerateMachOSlices(fd->borrow(), path, handler) : KXEnumerateMachOSlicesAtPath(path, handler);
    if (!walked) {
        readerLog().error("Failed to iterate macho file at %s", path);
        return {};
    }
    return {highest, true};
}

std::uint32_t KXMaxLinkedSDKVersionAtPath(const std::string& path) { return KXReadMaxLinkedSDKVersionAtPath(path).version; }

}  // namespace kestor

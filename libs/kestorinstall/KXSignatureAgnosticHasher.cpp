#include "libs/kestorinstall/KXSignatureAgnosticHasher.h"

#include <elf.h>
#include <fcntl.h>

#include <cstring>

#include "common/core/Errno.h"
#include "common/fs/FileTree.h"
#include "common/fs/StateFile.h"
#include "libs/kestorinstall/KXErrors.h"
#include "libs/kestorinstall/KXMachO.h"
#include "platform/security/Digest.h"

namespace kestor {

namespace {

constexpr std::size_t kReadBuffer = 16384;
constexpr std::uint32_t kMH32 = 0xFEEDFACE, kMH64 = 0xFEEDFACF, kMH32Swapped = 0xCEFAEDFE, kMH64Swapped = 0xCFFAEDFE;
constexpr std::uint32_t kLCCodeSignature = 0x1D, kLCSegment = 0x1, kLCSegment64 = 0x19;

template <class T>
T load(const std::uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
const char* describe(const common::Error& e) { return common::deviceErrnoString(static_cast<int>(e.code())); }

#define KX_HASH_ERROR(underlying, ...) KX_LOGGED_ERROR(kKXInstallerErrorDomain, 73, (underlying), nullptr, __VA_ARGS__)

}  // namespace

common::Result<common::Bytes> KXSignatureAgnosticHasher::hashRanges(int fd, std::uint64_t offset, std::uint64_t size,
                                                                    std::vector<Range> excluded) const {
    auto sha1 = platform::security::IncrementalDigest::named("SHA1");
    if (!sha1) return common::fail(sha1.error());
    common::Bytes buffer(kReadBuffer);
    std::uint64_t p = 0;
    const auto feed = [&](std::uint64_t until) -> common::Result<void> {
        while (p < until) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kReadBuffer, until - p));
            auto got = common::fs::readAt(common::BorrowedFd(fd), std::span(buffer.data(), want), offset + p);
            if (!got) {
                const common::Error posix = KX_ERROR(common::kPosixErrorDomain, got.error().code(), nullptr, nullptr, "Failed to read %zu bytes : %s",
                                                     want, describe(got.error()));
                return common::fail(KX_HASH_ERROR(&posix, "Failed to read file at %@: %s", url_, describe(got.error())));
            }
            if (*got != want)
                return common::fail(
                    KX_HASH_ERROR(nullptr, "Expected to read %zu bytes but got %ld bytes when reading %@", want, static_cast<long>(*got), url_));
            sha1->update(std::span(buffer.data(), want));
            p += want;
        }
        return {};
    };
    for (const Range& r : excluded) {
        TRY(feed(r.start));
        p = r.start + r.length;
    }
    if (p > size)
        return common::fail(KX_HASH_ERROR(nullptr, "Hashed more (%lld) than slice length %llu in %@", static_cast<long long>(p),
                                          static_cast<unsigned long long>(size), url_));
    TRY(feed(size));
    return sha1->finish();
}

common::Result<common::Bytes> KXSignatureAgnosticHasher::_hashSliceAtOffset(int fd, std::uint64_t offset, std::uint64_t size,
                                                                            const common::Bytes& slice, std::uint64_t* key) {
    const std::uint32_t magic = load<std::uint32_t>(slice.data());
    if (magic == kMH32Swapped || magic == kMH64Swapped)
        return common::fail(KX_HASH_ERROR(nullptr, "Header magic indicates non-native-endian slice; that's not allowed."));
    if (magic != kMH32 && magic != kMH64)
        return common::fail(KX_HASH_ERROR(nullptr, "Invalid mach_header.magic in %@ : 0x%08x", url_, magic));
    const bool is64 = magic == kMH64;
    const std::size_t headerSize = is64 ? 32 : 28;
    *key = packedNumberForCPUType(load<std::uint32_t>(slice.data() + 4), load<std::uint32_t>(slice.data() + 8));
    const std::uint32_t ncmds = load<std::uint32_t>(slice.data() + 16), sizeofcmds = load<std::uint32_t>(slice.data() + 20);
    if (sizeofcmds > 4096) return common::fail(KX_HASH_ERROR(nullptr, "Invalid mach_header.sizeofcmds in %@", url_));

    const std::uint8_t* commands = slice.data() + headerSize;
    std::optional<std::size_t> signature, linkedit;  // positions (from the commands' start)
    std::size_t linkeditMemSize = 0, linkeditFileSize = 0, linkeditWidth = 0;
    bool hasSection = false;
    std::size_t at = 0;
    for (std::uint32_t i = 0; i < ncmds; ++i) {
        if (at + 8 > sizeofcmds) return common::fail(KX_HASH_ERROR(nullptr, "Load command %d exceeds bounds in %@", static_cast<int>(i), url_));
        const std::uint32_t cmd = load<std::uint32_t>(commands + at), cmdsize = load<std::uint32_t>(commands + at + 4);
        if (cmdsize < 8 || at + cmdsize > sizeofcmds)
            return common::fail(KX_HASH_ERROR(nullptr, "Load command %d exceeds bounds in %@", static_cast<int>(i), url_));
        const std::uint8_t* c = commands + at;
        if (cmd == kLCCodeSignature) {
            if (cmdsize != 16) return common::fail(KX_HASH_ERROR(nullptr, "Invalid LC_CODE_SIGNATURE command in %@", url_));
            signature = at;
        } else if ((cmd == kLCSegment || cmd == kLCSegment64) && cmdsize >= (cmd == kLCSegment64 ? 72u : 56u)) {
            const bool seg64 = cmd == kLCSegment64;
            if (std::memcmp(c + 8, "__LINKEDIT", 10) == 0) {
                linkedit = at;
                linkeditWidth = seg64 ? 8 : 4;
                linkeditMemSize = at + (seg64 ? 32 : 28);
                linkeditFileSize = at + (seg64 ? 48 : 36);
            } else if (sectionName_ && std::memcmp(c + 8, "__DATA", 6) == 0) {
                const std::uint32_t sections = load<std::uint32_t>(c + (seg64 ? 64 : 48));
                if (sections > 4096) return common::fail(KX_HASH_ERROR(nullptr, "__DATA segment has too many sections in %@", url_));
                const std::size_t first = seg64 ? 72 : 56, each = seg64 ? 80 : 68;
                if (cmdsize < first + each * sections) return common::fail(KX_HASH_ERROR(nullptr, "__DATA segment exceeds bounds in %@", url_));
                for (std::uint32_t s = 0; s < sections; ++s) {
                    char name[17] = {};
                    std::memcpy(name, c + first + each * s, 16);
                    if (std::strncmp(name, sectionName_->c_str(), 16) == 0) hasSection = true;
                }
            }
        }
        at += cmdsize;
    }
    if (!linkedit) return common::fail(KX_HASH_ERROR(nullptr, "Failed to find __LINKEDIT segment in %@", url_));
    if (!signature) return common::fail(KX_HASH_ERROR(nullptr, "Failed to find LC_CODE_SIGNATURE load command in %@", url_));
    if (*linkedit > *signature)
        return common::fail(KX_HASH_ERROR(nullptr, "__LINKEDIT segment found after LC_CODE_SIGNATURE load command in %@", url_));
    const std::uint32_t dataOffset = load<std::uint32_t>(commands + *signature + 8), dataSize = load<std::uint32_t>(commands + *signature + 12);
    if (dataOffset < sizeofcmds)
        return common::fail(KX_HASH_ERROR(nullptr, "LC_CODE_SIGNATURE command's data offset is less than the size of the mach header in %@", url_));
    TRY_ASSIGN(common::Bytes digest, hashRanges(fd, offset, size,
                                                {{headerSize + linkeditMemSize, linkeditWidth},
                                                 {headerSize + linkeditFileSize, linkeditWidth},
                                                 {headerSize + *signature + 12, 4},
                                                 {dataOffset, dataSize}}));
    if (hasSection) ++countOfSlicesWithNamedSection_;
    return digest;
}

common::Result<void> KXSignatureAgnosticHasher::hashELF(int fd, std::uint64_t fileSize) {
    const common::BorrowedFd file(fd);
    common::Bytes header(64);
    auto got = common::fs::readAt(file, header, 0);
    if (!got || *got < 64 || header[EI_CLASS] != ELFCLASS64 || header[EI_DATA] != ELFDATA2LSB)
        return common::fail(KX_HASH_ERROR(nullptr, "Invalid ELF header in %@", url_));
    const Elf64_Ehdr eh = load<Elf64_Ehdr>(header.data());
    // The signature blob and its trailer are what re-signing changes.
    std::array<std::uint8_t, kKXELFSignatureTrailerSize> trailer{};
    if (fileSize < trailer.size() || !common::fs::readAt(file, trailer, fileSize - trailer.size()) ||
        std::memcmp(trailer.data(), kKXELFSignatureTrailerMagic.data(), kKXELFSignatureTrailerMagic.size()) != 0)
        return common::fail(KX_HASH_ERROR(nullptr, "Failed to find the code signature trailer in %@", url_));
    std::uint64_t blob = 0;
    for (std::size_t i = 0; i < 8; ++i) blob = blob << 8 | trailer[kKXELFSignatureTrailerMagic.size() + i];
    if (blob > fileSize - trailer.size()) return common::fail(KX_HASH_ERROR(nullptr, "Invalid code signature offset in %@", url_));
    bool hasSection = false;
    if (sectionName_ && eh.e_shentsize == sizeof(Elf64_Shdr) && eh.e_shnum > 0 && eh.e_shstrndx < eh.e_shnum && eh.e_shoff < blob) {
        common::Bytes sections(static_cast<std::size_t>(eh.e_shnum) * sizeof(Elf64_Shdr));
        auto read = common::fs::readAt(file, sections, eh.e_shoff);
        if (read && *read == sections.size()) {
            const Elf64_Shdr names = load<Elf64_Shdr>(sections.data() + eh.e_shstrndx * sizeof(Elf64_Shdr));
            common::Bytes table(static_cast<std::size_t>(std::min<std::uint64_t>(names.sh_size, 1 << 20)));
            if (names.sh_offset + table.size() <= blob && common::fs::readAt(file, table, names.sh_offset)) {
                for (std::size_t s = 0; s < eh.e_shnum && !hasSection; ++s) {
                    const Elf64_Shdr sh = load<Elf64_Shdr>(sections.data() + s * sizeof(Elf64_Shdr));
                    if (sh.sh_name >= table.size()) continue;
                    const char* name = reinterpret_cast<const char*>(table.data() + sh.sh_name);
                    hasSection = std::string(name, strnlen(name, table.size() - sh.sh_name)) == *sectionName_;
                }
            }
        }
    }
    TRY_ASSIGN(common::Bytes digest, hashRanges(fd, 0, blob, {}));
    hashes_[packedNumberForCPUType(eh.e_machine, 0)] = digest;
    if (hasSection) ++countOfSlicesWithNamedSection_;
    return {};
}

common::Result<void> KXSignatureAgnosticHasher::performHashWithError() {
    hashes_.clear();
    countOfSlicesWithNamedSection_ = 0;
    auto fd = common::fs::openItem(url_, O_RDONLY);
    if (!fd) {
        const common::Error posix =
            KX_ERROR(common::kPosixErrorDomain, fd.error().code(), nullptr, nullptr, "Failed to open %s: %s", url_, describe(fd.error()));
        return common::fail(KX_HASH_ERROR(&posix, "Failed to open executable for reading at %@ : %s", url_, describe(fd.error())));
    }
    auto st = common::fs::statusOf(fd->borrow());
    if (!st) {
        const common::Error posix = KX_ERROR(common::kPosixErrorDomain, st.error().code(), nullptr, nullptr, "fstat of %@ failed: %s", url_,
                                             describe(st.error()));
        return common::fail(KX_HASH_ERROR(&posix, "Could not determine size of %@ : %s", url_, describe(st.error())));
    }
    const std::uint64_t fileSize = static_cast<std::uint64_t>(st->st_size);
    std::array<std::uint8_t, 4> magic{};
    if (common::fs::readAt(fd->borrow(), magic, 0) && std::memcmp(magic.data(), ELFMAG, SELFMAG) == 0) {
        TRY(hashELF(fd->get(), fileSize));
        hasNamedSection_ = countOfSlicesWithNamedSection_ == hashes_.size();
        return {};
    }
    std::optional<common::Error> recorded;
    std::size_t slices = 0;
    const bool walked = KXEnumerateMachOSlices(fd->borrow(), url_, [&](const KXFatArch* arch, std::span<const std::uint8_t> headerAndCommands) {
        const common::Bytes slice(headerAndCommands.begin(), headerAndCommands.end());
        const std::uint32_t fileType = load<std::uint32_t>(slice.data() + 12);
        if (fileType != 2) {
            recorded = KX_HASH_ERROR(nullptr, "Mach header specified unknown filetype %u", fileType);
            return false;
        }
        std::uint64_t offset = 0, size = fileSize;
        if (arch) {
            const std::uint32_t type = load<std::uint32_t>(slice.data() + 4), subtype = load<std::uint32_t>(slice.data() + 8);
            if (arch->cputype != type) {
                recorded = KX_HASH_ERROR(nullptr, "Mismatched cputype between fat_arch and mach_header: fa: %d, mh: %d",
                                         static_cast<int>(arch->cputype), static_cast<int>(type));
                return false;
            }
            if (arch->cpusubtype != subtype) {
                recorded = KX_HASH_ERROR(nullptr, "Mismatched cpusubtype between fat_arch and mach_header: fa: %d, mh: %d",
                                         static_cast<int>(arch->cpusubtype), static_cast<int>(subtype));
                return false;
            }
            offset = arch->offset;
            size = arch->size;
        }
        std::uint64_t key = 0;
        auto digest = _hashSliceAtOffset(fd->get(), offset, size, slice, &key);
        if (!digest) {
            recorded = digest.error();
            return false;
        }
        if (hashes_.count(key)) {
            recorded = KX_HASH_ERROR(nullptr, "Already have an entry in hashes dictionary for key %@", common::Value::uint64(key));
            return false;
        }
        hashes_[key] = *digest;
        ++slices;
        return true;
    });
    if (!walked) return common::fail(KX_HASH_ERROR(nullptr, "Could not iterate slices in macho %@", url_));
    if (recorded) return common::fail(*recorded);
    hasNamedSection_ = countOfSlicesWithNamedSection_ == slices;
    return {};
}

}  // namespace kestor

#pragma once
// Per-architecture SHA-1 digests of an executable that stay the same when it is signed again:
// the bytes a new signature changes are left out (Mach-O: the __LINKEDIT sizes, the signature
// command's data size and the signature data; the host's ELF files, hashed as one slice keyed
// (e_machine << 32): the appended signature blob and its trailer). The code-signing checks
// compare them with the digests of the reference ridar-app stub. With a section name, also
// whether every slice has that section (Mach-O: in a "__DATA"-prefixed segment).
//
// Every failure is code 73; digests of the slices before a failing one stay in hashes().

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace kestor {

// "TSCSEND" then the blob's offset (64-bit big-endian): the last 15 bytes of a signed ELF file.
inline constexpr std::string_view kKXELFSignatureTrailerMagic = "TSCSEND";
inline constexpr std::size_t kKXELFSignatureTrailerSize = 15;

class KXSignatureAgnosticHasher {
public:
    KXSignatureAgnosticHasher(std::string executable, std::optional<std::string> sectionName)
        : url_(std::move(executable)), sectionName_(std::move(sectionName)) {}

    common::Result<void> performHashWithError();
    // Packed CPU key -> 20-byte digest.
    const std::map<std::uint64_t, common::Bytes>& hashes() const { return hashes_; }
    bool hasNamedSection() const { return hasNamedSection_; }

    static std::uint64_t packedNumberForCPUType(std::uint32_t cputype, std::uint32_t cpusubtype) {
        return static_cast<std::uint64_t>(cputype) << 32 | cpusubtype;
    }
    static void unpackPackedCpuTypeAndSubType(std::uint64_t key, std::uint32_t* cputype, std::uint32_t* cpusubtype) {
        *cputype = static_cast<std::uint32_t>(key >> 32);
        *cpusubtype = static_cast<std::uint32_t>(key);
    }

private:
    struct Range {
        std::uint64_t start, length;
    };
    common::Result<common::Bytes> _hashSliceAtOffset(int fd, std::uint64_t offset, std::uint64_t size, const common::Bytes& headerAndCommands,
                                                     std::uint64_t* key);
    common::Result<void> hashELF(int fd, std::uint64_t fileSize);
    common::Result<common::Bytes> hashRanges(int fd, std::uint64_t offset, std::uint64_t size, std::vector<Range> excluded) const;

    std::string url_;
    std::optional<std::string> sectionName_;
    std::map<std::uint64_t, common::Bytes> hashes_;
    bool hasNamedSection_ = false;
    std::uint32_t countOfSlicesWithNamedSection_ = 0;
};

}  // namespace kestor

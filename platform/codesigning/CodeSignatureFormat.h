#pragma once
// The system's code-signature blob (docs/CODE_SIGNATURES.md): where it sits in an executable
// (appended to an ELF file behind a trailer, or in a Mach-O slice's signature range), its
// encoding, and the digests it seals. Shared by the validator and the signer.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::codesigning {

inline constexpr std::string_view kBlobMagic = "TSCS";
inline constexpr std::uint32_t kBlobVersion = 1;
inline constexpr std::string_view kElfTrailerMagic = "TSCSEND";
inline constexpr std::size_t kElfTrailerSize = 15;
inline constexpr std::uint64_t kCodeDirectoryFlagAdHoc = 1;
inline constexpr std::size_t kCDHashSize = 20;
inline constexpr std::string_view kCodeResourcesPath = "_CodeSignature/CodeResources";

struct CodeDirectory {
    std::string identifier;
    common::Bytes codeHash;                        // SHA-256 of the signed code
    common::Bytes entitlementsHash;                // SHA-256 of the entitlements bytes
    std::optional<common::Bytes> resourcesHash;    // SHA-256 of the CodeResources file; none: unsealed
    std::uint64_t flags = 0;

    bool isAdHoc() const { return (flags & kCodeDirectoryFlagAdHoc) != 0; }
    common::Result<common::Bytes> encode() const;
    static common::Result<CodeDirectory> decode(std::span<const std::uint8_t> bytes);
};

struct SignatureBlob {
    common::Bytes codeDirectory;               // the encoded CodeDirectory, exactly as signed
    common::Bytes entitlements;                // an XML property list
    std::vector<common::Bytes> certificates;   // leaf first; empty for ad hoc
    common::Bytes signature;                   // ECDSA P-256/SHA-256 over codeDirectory; empty for ad hoc

    common::Result<common::Bytes> encode() const;
    // Malformed input is an error of the platform domain, code Malformed.
    static common::Result<SignatureBlob> decode(std::span<const std::uint8_t> bytes);
    // First 20 bytes of SHA-256(codeDirectory).
    common::Bytes cdhash() const;
};

enum class ExecutableFormat { Elf, MachO };

// Where the signature of an executable lives and which bytes it seals.
struct SignatureLocation {
    ExecutableFormat format = ExecutableFormat::Elf;
    std::uint64_t codeStart = 0;   // the signed code: [codeStart, codeStart + codeLength)
    std::uint64_t codeLength = 0;
    std::uint64_t blobOffset = 0;  // absolute offset of the blob (ELF: where it is or would be appended)
    std::uint64_t blobCapacity = 0;  // Mach-O: the signature range's size; ELF: the present blob's size
    bool hasBlob = false;
};

// Reads the layout of the executable at `hostPath`. For a fat Mach-O file, the slice starting at
// `sliceOffset` (the first slice when none). Errors: Malformed (not an executable we read),
// NotFound (no such slice), POSIX for failed reads.
common::Result<SignatureLocation> locateSignature(const std::string& hostPath, std::optional<std::uint64_t> sliceOffset = std::nullopt);

// SHA-256 of the signed code range.
common::Result<common::Bytes> hashCode(const std::string& hostPath, const SignatureLocation& location);

// The blob at the location's offset (its length from its header).
common::Result<common::Bytes> readBlob(const std::string& hostPath, const SignatureLocation& location);

}  // namespace platform::codesigning

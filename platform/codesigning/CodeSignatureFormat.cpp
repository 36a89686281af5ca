#include "platform/codesigning/CodeSignatureFormat.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "common/core/Fd.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "platform/security/Digest.h"

namespace platform::codesigning {

namespace {

constexpr std::uint32_t kFatMagic = 0xCAFEBABE, kMH32 = 0xFEEDFACE, kMH64 = 0xFEEDFACF;
constexpr std::uint32_t kLoadCodeSignature = 0x1D;
constexpr std::uint32_t kMaxFatEntries = 1024;
constexpr std::size_t kBlobHeaderSize = 12;

common::Unexpected malformed(std::string what) { return common::fail(common::PlatformError::Malformed, std::move(what)); }

std::uint32_t bigEndian32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
std::uint64_t bigEndian64(const std::uint8_t* p) { return std::uint64_t(bigEndian32(p)) << 32 | bigEndian32(p + 4); }
std::uint32_t little32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
void appendBigEndian32(common::Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

struct OpenFile {
    common::UniqueFd fd;
    std::uint64_t size = 0;
};

common::Result<OpenFile> openFile(const std::string& hostPath) {
    common::UniqueFd fd(::open(hostPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return common::fail(common::Error::posix(errno, "open " + hostPath));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return common::fail(common::Error::posix(errno, "stat " + hostPath));
    if (!S_ISREG(st.st_mode)) return malformed(hostPath + " is not a file");
    return OpenFile{std::move(fd), static_cast<std::uint64_t>(st.st_size)};
}

common::Result<common::Bytes> readExactly(const OpenFile& file, std::uint64_t offset, std::size_t length) {
    if (offset > file.size || length > file.size - offset) return malformed("range beyond the end of the file");
    common::Bytes out(length);
    TRY_ASSIGN(std::size_t got, common::fs::readAt(file.fd.borrow(), out, offset));
    if (got != length) return malformed("short read");
    return out;
}

common::Result<SignatureLocation> locateElf(const OpenFile& file) {
    SignatureLocation location{ExecutableFormat::Elf, 0, file.size, file.size, 0, false};
    if (file.size < kElfTrailerSize) return location;
    TRY_ASSIGN(common::Bytes trailer, readExactly(file, file.size - kElfTrailerSize, kElfTrailerSize));
    if (std::memcmp(trailer.data(), kElfTrailerMagic.data(), kElfTrailerMagic.size()) != 0) return location;
    const std::uint64_t blobOffset = bigEndian64(trailer.data() + kElfTrailerMagic.size());
    if (blobOffset > file.size - kElfTrailerSize) return malformed("signature trailer points beyond the file");
    return SignatureLocation{ExecutableFormat::Elf, 0, blobOffset, blobOffset, file.size - kElfTrailerSize - blobOffset, true};
}

common::Result<SignatureLocation> locateMachOSlice(const OpenFile& file, std::uint64_t slice, std::uint64_t sliceEnd) {
    TRY_ASSIGN(common::Bytes header, readExactly(file, slice, 28));
    const std::uint32_t magic = little32(header.data());
    if (magic != kMH32 && magic != kMH64) return malformed("not a Mach-O slice in this byte order");
    const std::size_t headerSize = magic == kMH64 ? 32 : 28;
    const std::uint32_t ncmds = little32(header.data() + 16), sizeofcmds = little32(header.data() + 20);
    if (sliceEnd - slice < headerSize || sizeofcmds > sliceEnd - slice - headerSize) return malformed("load commands beyond the slice");
    TRY_ASSIGN(common::Bytes commands, readExactly(file, slice + headerSize, sizeofcmds));
    std::size_t at = 0;
    for (std::uint32_t i = 0; i < ncmds; ++i) {
        if (commands.size() - at < 8) return malformed("truncated load command");
        const std::uint32_t cmd = little32(&commands[at]), cmdsize = little32(&commands[at + 4]);
        if (cmdsize < 8 || cmdsize > commands.size() - at) return malformed("bad load command size");
        if (cmd == kLoadCodeSignature) {
            if (cmdsize < 16) return malformed("short signature command");
            const std::uint32_t dataoff = little32(&commands[at + 8]), datasize = little32(&commands[at + 12]);
            if (dataoff < headerSize + sizeofcmds || dataoff > sliceEnd - slice || datasize > sliceEnd - slice - dataoff)
                return malformed("signature range outside the slice");
            SignatureLocation location{ExecutableFormat::MachO, slice, dataoff, slice + dataoff, datasize, false};
            if (datasize >= kBlobMagic.size()) {
                TRY_ASSIGN(common::Bytes magicBytes, readExactly(file, location.blobOffset, kBlobMagic.size()));
                location.hasBlob = std::memcmp(magicBytes.data(), kBlobMagic.data(), kBlobMagic.size()) == 0;
            }
            return location;
        }
        at += cmdsize;
    }
    // Unsigned: the whole slice is code, with nowhere to put a signature.
    return SignatureLocation{ExecutableFormat::MachO, slice, sliceEnd - slice, sliceEnd, 0, false};
}

common::Result<SignatureLocation> locateMachO(const OpenFile& file, std::optional<std::uint64_t> sliceOffset) {
    TRY_ASSIGN(common::Bytes head, readExactly(file, 0, 8));
    if (bigEndian32(head.data()) != kFatMagic) {
        if (sliceOffset && *sliceOffset != 0) return common::fail(common::PlatformError::NotFound, "a thin file has one slice at 0");
        return locateMachOSlice(file, 0, file.size);
    }
    const std::uint32_t count = bigEndian32(head.data() + 4);
    if (count == 0 || count > kMaxFatEntries) return malformed("bad number of fat entries");
    TRY_ASSIGN(common::Bytes entries, readExactly(file, 8, std::size_t(20) * count));
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t offset = bigEndian32(&entries[20 * i + 8]), size = bigEndian32(&entries[20 * i + 12]);
        if (sliceOffset ? offset != *sliceOffset : i != 0) continue;
        if (offset > file.size || size > file.size - offset) return malformed("fat slice beyond the end of the file");
        return locateMachOSlice(file, offset, offset + size);
    }
    return common::fail(common::PlatformError::NotFound, "no slice at the universal file offset");
}

}  // namespace

common::Result<common::Bytes> CodeDirectory::encode() const {
    common::Dictionary d;
    d.insert_or_assign("Identifier", identifier);
    d.insert_or_assign("CodeHash", codeHash);
    d.insert_or_assign("EntitlementsHash", entitlementsHash);
    if (resourcesHash) d.insert_or_assign("ResourcesHash", *resourcesHash);
    d.insert_or_assign("Flags", common::Value::uint64(flags));
    return common::plist::writeBinary(common::Value(std::move(d)));
}

common::Result<CodeDirectory> CodeDirectory::decode(std::span<const std::uint8_t> bytes) {
    auto value = common::plist::readBinary(bytes);
    if (!value || !value->isDictionary()) return malformed("code directory is not a binary dictionary");
    const std::string* identifier = value->stringAt("Identifier");
    const common::Bytes* codeHash = value->dataAt("CodeHash");
    const common::Bytes* entitlementsHash = value->dataAt("EntitlementsHash");
    const auto flags = value->uint64At("Flags");
    if (!identifier || !codeHash || !entitlementsHash || !flags) return malformed("code directory lacks a field");
    CodeDirectory out{*identifier, *codeHash, *entitlementsHash, std::nullopt, *flags};
    if (const common::Value* resources = value->find("ResourcesHash")) {
        if (!resources->isData()) return malformed("resources hash is not data");
        out.resourcesHash = *resources->data();
    }
    return out;
}

common::Result<common::Bytes> SignatureBlob::encode() const {
    common::Dictionary body;
    body.insert_or_assign("CodeDirectory", codeDirectory);
    body.insert_or_assign("Entitlements", entitlements);
    common::Array certs;
    for (const auto& der : certificates) certs.push_back(common::Value(der));
    body.insert_or_assign("Certificates", std::move(certs));
    body.insert_or_assign("Signature", signature);
    TRY_ASSIGN(common::Bytes plist, common::plist::writeBinary(common::Value(std::move(body))));
    common::Bytes out(kBlobMagic.begin(), kBlobMagic.end());
    appendBigEndian32(out, kBlobVersion);
    appendBigEndian32(out, static_cast<std::uint32_t>(plist.size()));
    out.insert(out.end(), plist.begin(), plist.end());
    return out;
}

common::Result<SignatureBlob> SignatureBlob::decode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kBlobHeaderSize || std::memcmp(bytes.data(), kBlobMagic.data(), kBlobMagic.size()) != 0)
        return malformed("no signature blob magic");
    if (bigEndian32(bytes.data() + 4) != kBlobVersion) return malformed("unknown signature blob version");
    const std::uint32_t length = bigEndian32(bytes.data() + 8);
    if (length > bytes.size() - kBlobHeaderSize) return malformed("signature blob longer than its range");
    auto body = common::plist::readBinary(bytes.subspan(kBlobHeaderSize, length));
    if (!body || !body->isDictionary()) return malformed("signature blob body is not a binary dictionary");
    const common::Bytes* cd = body->dataAt("CodeDirectory");
    const common::Bytes* entitlements = body->dataAt("Entitlements");
    const common::Array* certificates = body->arrayAt("Certificates");
    const common::Bytes* signature = body->dataAt("Signature");
    if (!cd || !entitlements || !certificates || !signature) return malformed("signature blob lacks a field");
    SignatureBlob out{*cd, *entitlements, {}, *signature};
    for (const common::Value& cert : *certificates) {
        if (!cert.isData()) return malformed("certificate is not data");
        out.certificates.push_back(*cert.data());
    }
    return out;
}

common::Bytes SignatureBlob::cdhash() const {
    common::Bytes full = security::digest(security::DigestAlgorithm::Sha256, codeDirectory);
    full.resize(kCDHashSize);
    return full;
}

common::Result<SignatureLocation> locateSignature(const std::string& hostPath, std::optional<std::uint64_t> sliceOffset) {
    TRY_ASSIGN(OpenFile file, openFile(hostPath));
    TRY_ASSIGN(common::Bytes magic, readExactly(file, 0, 4));
    if (std::memcmp(magic.data(), "\x7F" "ELF", 4) == 0) {
        if (sliceOffset && *sliceOffset != 0) return common::fail(common::PlatformError::NotFound, "an ELF file has one slice at 0");
        return locateElf(file);
    }
    const std::uint32_t little = little32(magic.data());
    if (bigEndian32(magic.data()) == kFatMagic || little == kMH32 || little == kMH64) return locateMachO(file, sliceOffset);
    return malformed("not an executable");
}

common::Result<common::Bytes> hashCode(const std::string& hostPath, const SignatureLocation& location) {
    TRY_ASSIGN(OpenFile file, openFile(hostPath));
    if (location.codeStart > file.size || location.codeLength > file.size - location.codeStart) return malformed("code range beyond the file");
    TRY_ASSIGN(auto sha, security::IncrementalDigest::named("SHA256"));
    common::Bytes buffer(1 << 16);
    for (std::uint64_t done = 0; done < location.codeLength;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), location.codeLength - done));
        TRY_ASSIGN(std::size_t got, common::fs::readAt(file.fd.borrow(), std::span(buffer.data(), want), location.codeStart + done));
        if (got != want) return malformed("short read");
        sha.update(std::span(buffer.data(), want));
        done += want;
    }
    return sha.finish();
}

common::Result<common::Bytes> readBlob(const std::string& hostPath, const SignatureLocation& location) {
    if (!location.hasBlob) return common::fail(common::PlatformError::NotFound, "no signature");
    TRY_ASSIGN(OpenFile file, openFile(hostPath));
    TRY_ASSIGN(common::Bytes header, readExactly(file, location.blobOffset, kBlobHeaderSize));
    const std::uint64_t length = kBlobHeaderSize + std::uint64_t(bigEndian32(header.data() + 8));
    if (length > location.blobCapacity) return malformed("signature blob longer than its range");
    return readExactly(file, location.blobOffset, static_cast<std::size_t>(length));
}

}  // namespace platform::codesigning

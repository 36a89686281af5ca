#include "platform/codesigning/CodeSigner.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "common/core/Fd.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "platform/codesigning/SealedResources.h"
#include "platform/security/Digest.h"

namespace platform::codesigning {

namespace {

common::Result<void> writeAll(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset) {
    while (!bytes.empty()) {
        const ssize_t wrote = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return common::fail(common::Error::posix(errno, "write"));
        }
        bytes = bytes.subspan(static_cast<std::size_t>(wrote));
        offset += static_cast<std::uint64_t>(wrote);
    }
    return {};
}

common::Result<void> embed(const std::string& hostExecutable, const SignatureLocation& location, const common::Bytes& blob) {
    common::UniqueFd fd(::open(hostExecutable.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return common::fail(common::Error::posix(errno, "open " + hostExecutable));
    if (location.format == ExecutableFormat::Elf) {
        if (::ftruncate(fd.get(), static_cast<off_t>(location.codeLength)) != 0) return common::fail(common::Error::posix(errno, "truncate"));
        common::Bytes tail = blob;
        tail.insert(tail.end(), kElfTrailerMagic.begin(), kElfTrailerMagic.end());
        for (int shift = 56; shift >= 0; shift -= 8) tail.push_back(static_cast<std::uint8_t>(location.codeLength >> shift));
        return writeAll(fd.get(), tail, location.codeLength);
    }
    if (blob.size() > location.blobCapacity)
        return common::fail(common::PlatformError::Unsupported, "the signature range of " + hostExecutable + " is too small");
    common::Bytes range = blob;
    range.resize(static_cast<std::size_t>(location.blobCapacity), 0);
    return writeAll(fd.get(), range, location.blobOffset);
}

}  // namespace

common::Result<std::string> bundleExecutable(const std::string& hostBundle) {
    TRY_ASSIGN(common::Value info, common::plist::readFile(std::filesystem::path(hostBundle) / "Info.plist"));
    const std::string* name = info.stringAt("CFBundleExecutable");
    if (!name || name->empty()) return common::fail(common::PlatformError::Malformed, hostBundle + " names no executable");
    return (std::filesystem::path(hostBundle) / *name).string();
}

common::Result<SignatureBlob> makeSignature(const std::string& hostExecutable, const SigningRequest& request,
                                            const std::optional<common::Bytes>& resourcesHash) {
    TRY_ASSIGN(SignatureLocation location, locateSignature(hostExecutable, request.sliceOffset));
    if (location.format == ExecutableFormat::MachO && location.blobCapacity == 0)
        return common::fail(common::PlatformError::Unsupported, hostExecutable + " has no signature range");
    TRY_ASSIGN(common::Bytes codeHash, hashCode(hostExecutable, location));
    SignatureBlob blob;
    TRY_ASSIGN(blob.entitlements, common::plist::writeXml(common::Value(request.entitlements)));
    CodeDirectory cd{request.identifier, std::move(codeHash), security::digest(security::DigestAlgorithm::Sha256, blob.entitlements),
                     resourcesHash, request.identity ? 0 : kCodeDirectoryFlagAdHoc};
    TRY_ASSIGN(blob.codeDirectory, cd.encode());
    if (request.identity) {
        blob.certificates.push_back(request.identity->leaf.toDer());
        for (const auto& intermediate : request.identity->intermediates) blob.certificates.push_back(intermediate.toDer());
        TRY_ASSIGN(blob.signature, request.identity->key.sign(security::DigestAlgorithm::Sha256, blob.codeDirectory));
    }
    return blob;
}

common::Result<common::Bytes> signExecutable(const std::string& hostExecutable, const SigningRequest& request,
                                             const std::optional<common::Bytes>& resourcesHash) {
    TRY_ASSIGN(SignatureBlob blob, makeSignature(hostExecutable, request, resourcesHash));
    TRY_ASSIGN(SignatureLocation location, locateSignature(hostExecutable, request.sliceOffset));
    TRY_ASSIGN(common::Bytes encoded, blob.encode());
    TRY(embed(hostExecutable, location, encoded));
    return blob.cdhash();
}

common::Result<common::Bytes> sealResources(const std::string& hostBundle) {
    TRY_ASSIGN(std::string executable, bundleExecutable(hostBundle));
    TRY_ASSIGN(common::Dictionary seal, collectResources(hostBundle, std::filesystem::path(executable).filename().string()));
    TRY_ASSIGN(common::Bytes bytes, common::plist::writeXml(common::Value(std::move(seal))));
    const std::filesystem::path path = std::filesystem::path(hostBundle) / kCodeResourcesPath;
    TRY(common::fs::makeDirectories(path.parent_path()));
    TRY(common::fs::writeFileAtomically(path, bytes, 0644));
    return security::digest(security::DigestAlgorithm::Sha256, bytes);
}

common::Result<common::Bytes> signBundle(const std::string& hostBundle, const SigningRequest& request, bool seal) {
    std::optional<common::Bytes> resourcesHash;
    if (seal) resourcesHash = TRY(sealResources(hostBundle));
    TRY_ASSIGN(std::string executable, bundleExecutable(hostBundle));
    return signExecutable(executable, request, resourcesHash);
}

common::Result<common::Bytes> detachedSignature(const std::string& hostBundle, const SigningRequest& request) {
    TRY_ASSIGN(common::Bytes resourcesHash, sealResources(hostBundle));
    TRY_ASSIGN(std::string executable, bundleExecutable(hostBundle));
    TRY_ASSIGN(SignatureBlob blob, makeSignature(executable, request, resourcesHash));
    return blob.encode();
}

}  // namespace platform::codesigning

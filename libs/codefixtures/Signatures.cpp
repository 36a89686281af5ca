#include "libs/codefixtures/Signatures.h"

#include <filesystem>

#include "common/fs/StateFile.h"
#include "platform/codesigning/CodeSignatureFormat.h"
#include "platform/codesigning/CodeSigner.h"
#include "platform/codesigning/TrustCache.h"

namespace codefixtures {

namespace cs = platform::codesigning;

namespace {

common::Result<std::string> executableOf(const std::string& hostPath) {
    if (std::filesystem::is_directory(hostPath)) return cs::bundleExecutable(hostPath);
    return hostPath;
}

}  // namespace

common::Result<common::Bytes> cdhashOf(const std::string& hostPath) {
    TRY_ASSIGN(std::string executable, executableOf(hostPath));
    TRY_ASSIGN(cs::SignatureLocation location, cs::locateSignature(executable));
    TRY_ASSIGN(common::Bytes bytes, cs::readBlob(executable, location));
    TRY_ASSIGN(cs::SignatureBlob blob, cs::SignatureBlob::decode(bytes));
    return blob.cdhash();
}

common::Result<void> addToTrustCache(const std::string& hostTrustCache, const std::vector<common::Bytes>& cdhashes) {
    cs::TrustCache cache;
    if (auto existing = common::fs::readFile(hostTrustCache)) {
        TRY_ASSIGN(cache, cs::decodeTrustCache(*existing));
    }
    cache.insert(cdhashes.begin(), cdhashes.end());
    TRY(common::fs::makeDirectories(std::filesystem::path(hostTrustCache).parent_path()));
    return common::fs::writeFileAtomically(hostTrustCache, cs::encodeTrustCache(cache), 0644);
}

common::Result<void> tamper(const std::string& hostPath, Tamper how, const std::string& relative) {
    const std::filesystem::path bundle(hostPath);
    switch (how) {
        case Tamper::Code: {
            TRY_ASSIGN(std::string executable, executableOf(hostPath));
            TRY_ASSIGN(cs::SignatureLocation location, cs::locateSignature(executable));
            if (location.codeLength < 2) return common::fail(common::PlatformError::Invalid, "no code to change");
            TRY_ASSIGN(common::Bytes bytes, common::fs::readFile(executable));
            bytes[static_cast<std::size_t>(location.codeStart + location.codeLength - 1)] ^= 0x01;
            const auto mode = static_cast<mode_t>(std::filesystem::status(executable).permissions()) & 07777;
            return common::fs::writeFileAtomically(executable, bytes, mode);
        }
        case Tamper::Resource: {
            TRY_ASSIGN(common::Bytes bytes, common::fs::readFile(bundle / relative));
            bytes.push_back('!');
            return common::fs::writeFileAtomically(bundle / relative, bytes, 0644);
        }
        case Tamper::Unsealed:
            TRY(common::fs::makeDirectories((bundle / relative).parent_path()));
            return common::fs::writeFileAtomically(bundle / relative, std::string_view("unsealed"), 0644);
    }
    return {};
}

}  // namespace codefixtures

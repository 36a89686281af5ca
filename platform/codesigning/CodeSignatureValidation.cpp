#include "platform/codesigning/CodeSignatureValidation.h"

#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/log/Log.h"
#include "common/plist/PropertyList.h"
#include "platform/codesigning/CodeSignatureFormat.h"
#include "platform/codesigning/SealedResources.h"
#include "platform/codesigning/TrustCache.h"
#include "platform/security/Certificate.h"
#include "platform/security/Digest.h"
#include "platform/security/TrustEvaluation.h"

namespace platform::codesigning {

namespace {

const common::Log kLog{"com.tamsor.platform.codesigning", "validation"};

TTRStatus statusOf(const common::Error& error) {
    if (error.domain() == common::kPosixErrorDomain) return kTTRPosixBase | (static_cast<TTRStatus>(error.code()) & 0x3FFF);
    if (error.is(common::PlatformError::Malformed)) return kTTRErrorMalformed;
    return kTTRErrorGeneral;
}

bool option(const common::Dictionary& options, std::string_view key) {
    const auto it = options.find(key);
    return it != options.end() && it->second.asFlag().value_or(false);
}

struct Target {
    std::string executable;                // host path
    std::optional<std::string> bundle;     // host path of the bundle folder
    std::string executableName;
};

common::Result<Target> targetOf(std::string_view devicePath) {
    const std::string host = common::fs::hostPath(devicePath).string();
    struct stat st {};
    if (::lstat(host.c_str(), &st) != 0) return common::fail(common::Error::posix(errno, host));
    if (!S_ISDIR(st.st_mode)) return Target{host, std::nullopt, std::filesystem::path(host).filename().string()};
    TRY_ASSIGN(common::Value info, common::plist::readFile(std::filesystem::path(host) / "Info.plist"));
    const std::string* executable = info.stringAt("CFBundleExecutable");
    if (!executable || executable->empty() || executable->find('/') != std::string::npos)
        return common::fail(common::PlatformError::Malformed, "bundle names no executable");
    return Target{(std::filesystem::path(host) / *executable).string(), host, *executable};
}

std::vector<security::Certificate> anchorsIn(std::string_view devicePath) {
    std::vector<security::Certificate> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(common::fs::hostPath(devicePath), ec)) {
        if (entry.path().extension() != ".pem") continue;
        auto pem = common::fs::readFile(entry.path());
        if (!pem) continue;
        auto certs = security::Certificate::allFromPem(*pem);
        if (!certs) {
            kLog.error("ignoring unreadable anchor %{public}s", entry.path().string());
            continue;
        }
        out.insert(out.end(), certs->begin(), certs->end());
    }
    return out;
}

bool chainsTo(const std::vector<security::Certificate>& chain, const std::vector<security::Certificate>& anchors) {
    for (const auto& anchor : anchors) {
        security::TrustEvaluation evaluation(chain, anchor);
        evaluation.setPolicy(security::TrustPolicy::CodeSigning);
        if (evaluation.evaluate().trusted()) return true;
    }
    return false;
}

struct Signer {
    TTRSignerType type = kTTRSignerTypeAdHoc;
    std::optional<common::Bytes> leaf;
};

// The blob's signature and who vouches for it. `badBlob` is the status of a blob that cannot be
// the one it claims to be.
TTRStatus checkSigner(const SignatureBlob& blob, const CodeDirectory& cd, bool trustCached, const common::Dictionary& options,
                      TTRStatus badBlob, Signer* signer) {
    const bool softwareSigning = option(options, kTTRValidationOptionUseSoftwareSigningCert);
    if (cd.isAdHoc()) {
        if (!blob.certificates.empty() || !blob.signature.empty()) return badBlob;
        if (softwareSigning) return kTTRErrorNotSoftwareSigning;
        if (!trustCached && !option(options, kTTRValidationOptionAllowAdHocSigning)) return kTTRErrorAdHocNotAllowed;
        *signer = {kTTRSignerTypeAdHoc, std::nullopt};
        return kTTRSuccess;
    }
    if (blob.certificates.empty()) return badBlob;
    std::vector<security::Certificate> chain;
    for (const auto& der : blob.certificates) {
        auto cert = security::Certificate::fromDer(der);
        if (!cert) return badBlob;
        chain.push_back(std::move(*cert));
    }
    auto key = chain.front().publicKey();
    if (!key || !key->verify(security::DigestAlgorithm::Sha256, blob.codeDirectory, blob.signature)) return kTTRErrorBadSignature;
    if (chainsTo(chain, anchorsIn(kPlatformAnchorsPath))) {
        *signer = {kTTRSignerTypePlatform, blob.certificates.front()};
        return kTTRSuccess;
    }
    if (!chainsTo(chain, anchorsIn(kDeveloperAnchorsPath))) return kTTRErrorUntrustedChain;
    if (softwareSigning) return kTTRErrorNotSoftwareSigning;
    *signer = {kTTRSignerTypeDeveloper, blob.certificates.front()};
    return kTTRSuccess;
}

TTRStatus checkResources(const Target& target, const CodeDirectory& cd, bool logErrors) {
    if (!cd.resourcesHash) return kTTRErrorResourcesNotSealed;
    const std::filesystem::path sealPath = std::filesystem::path(*target.bundle) / kCodeResourcesPath;
    auto sealBytes = common::fs::readFile(sealPath);
    if (!sealBytes) {
        if (logErrors) kLog.error("%{public}s: sealed resources unreadable: %@", *target.bundle, sealBytes.error());
        return kTTRErrorResourcesModified;
    }
    if (security::digest(security::DigestAlgorithm::Sha256, *sealBytes) != *cd.resourcesHash) return kTTRErrorResourcesModified;
    auto sealed = common::plist::read(*sealBytes);
    if (!sealed || !sealed->isDictionary()) return kTTRErrorMalformed;
    auto present = collectResources(*target.bundle, target.executableName);
    if (!present) return statusOf(present.error());
    std::vector<std::string> problems;
    const SealVerdict verdict = compareResources(*sealed->dictionary(), *present, &problems);
    if (logErrors)
        for (const auto& problem : problems) kLog.error("%{public}s: %{public}s", *target.bundle, problem);
    if (verdict == SealVerdict::Modified) return kTTRErrorResourcesModified;
    if (verdict == SealVerdict::Unsealed) return kTTRErrorResourcesNotSealed;
    return kTTRSuccess;
}

TTRStatus validate(std::string_view devicePath, const common::Dictionary& options, common::Dictionary* info) {
    auto target = targetOf(devicePath);
    if (!target) return statusOf(target.error());
    std::optional<std::uint64_t> sliceOffset;
    if (const auto it = options.find(kTTRValidationOptionUniversalFileOffset); it != options.end()) {
        sliceOffset = it->second.asUInt64();
        if (!sliceOffset) return kTTRErrorGeneral;
    }
    auto location = locateSignature(target->executable, sliceOffset);
    if (!location) return location.error().is(common::PlatformError::NotFound) ? kTTRErrorGeneral : statusOf(location.error());

    const auto detached = options.find(kTTRValidationOptionDetachedSignature);
    const bool isDetached = detached != options.end();
    const TTRStatus badBlob = isDetached ? kTTRErrorBadDetachedSignature : kTTRErrorMalformed;
    common::Bytes blobBytes;
    if (isDetached) {
        if (!detached->second.isData()) return kTTRErrorBadDetachedSignature;
        blobBytes = *detached->second.data();
    } else {
        if (!location->hasBlob) return kTTRErrorNoSignature;
        auto read = readBlob(target->executable, *location);
        if (!read) return statusOf(read.error());
        blobBytes = std::move(*read);
    }
    auto blob = SignatureBlob::decode(blobBytes);
    if (!blob) return badBlob;
    auto cd = CodeDirectory::decode(blob->codeDirectory);
    if (!cd) return badBlob;

    auto codeHash = hashCode(target->executable, *location);
    if (!codeHash) return statusOf(codeHash.error());
    if (*codeHash != cd->codeHash) return kTTRErrorCodeModified;
    if (security::digest(security::DigestAlgorithm::Sha256, blob->entitlements) != cd->entitlementsHash) return kTTRErrorBadSignature;

    const common::Bytes cdhash = blob->cdhash();
    bool trustCached = false;
    if (option(options, kTTRValidationOptionTrustCacheOnly)) {
        auto listed = isInTrustCache(cdhash);
        if (!listed) return statusOf(listed.error());
        trustCached = *listed;
        if (!trustCached) return kTTRErrorNotInTrustCache;
    }
    Signer signer;
    if (const TTRStatus status = checkSigner(*blob, *cd, trustCached, options, badBlob, &signer); status != kTTRSuccess) return status;

    if (target->bundle && !option(options, kTTRValidationOptionValidateSignatureOnly))
        if (const TTRStatus status = checkResources(*target, *cd, option(options, kTTRValidationOptionLogResourceErrors)); status != kTTRSuccess)
            return status;

    common::Dictionary entitlements;
    if (!blob->entitlements.empty()) {
        auto parsed = common::plist::read(blob->entitlements);
        if (!parsed || !parsed->isDictionary()) return badBlob;
        entitlements = std::move(*parsed->dictionary());
    }
    common::Dictionary out;
    out.insert_or_assign(kTTRValidationInfoSigningID, cd->identifier);
    out.insert_or_assign(kTTRValidationInfoEntitlements, std::move(entitlements));
    if (signer.leaf) out.insert_or_assign(kTTRValidationInfoSignerCertificate, *signer.leaf);
    out.insert_or_assign(kTTRValidationInfoDeveloperSigned, signer.type == kTTRSignerTypeDeveloper);
    out.insert_or_assign(kTTRValidationInfoSignerType, common::Value::int64(signer.type));
    out.insert_or_assign(kTTRValidationInfoCDHash, cdhash);
    *info = std::move(out);
    return kTTRSuccess;
}

}  // namespace

TTRStatus TTRValidateSignatureAndCopyInfo(std::string_view devicePath, const common::Dictionary& options, common::Dictionary* info) {
    const TTRStatus status = validate(devicePath, options, info);
    if (status != kTTRSuccess) kLog.debug("%{public}s: 0x%08x %{public}s", std::string(devicePath), status, TTRCopyErrorStringForErrorCode(status));
    return status;
}

std::string TTRCopyErrorStringForErrorCode(TTRStatus status) {
    switch (status) {
        case kTTRSuccess: return "The signature is valid";
        case kTTRErrorGeneral: return "A general failure occurred validating the signature";
        case kTTRErrorNoSignature: return "The code has no signature";
        case kTTRErrorCodeModified: return "The code was modified after it was signed";
        case kTTRErrorResourcesModified: return "A sealed resource is missing or was modified";
        case kTTRErrorResourcesNotSealed: return "The code has resources that are not sealed";
        case kTTRErrorAdHocNotAllowed: return "Ad hoc signatures are not allowed";
        case kTTRErrorUntrustedChain: return "The signer does not chain to a trusted anchor";
        case kTTRErrorBadSignature: return "The signature does not match the signed data";
        case kTTRErrorNotInTrustCache: return "The code is not in the trust cache";
        case kTTRErrorNotSoftwareSigning: return "The signer is not the software-signing authority";
        case kTTRErrorBadDetachedSignature: return "The detached signature is invalid";
        case kTTRErrorMalformed: return "The signature is malformed";
        default: return "Unknown code-signature validation error";
    }
}

}  // namespace platform::codesigning

/*
 * Runs two separate checks that share one locked call into the validation library. The instance
 * path, performValidationWithError, turns the verifier's flags into library options, optionally
 * makes a second pass for resources, and distils the first pass's result into signingInfo_. The
 * static path compares an executable's per-slice digests with a reference, which is either a
 * built-in table or the digests of a stub found inside the bundle once that stub's own signature
 * has passed. Flags must be set before validation, and signingInfo_ is filled only when validation
 * succeeds.
 */
#include "libs/kestorinstall/KXCodeSigningVerifier.h"

#include "common/core/Errno.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/Base64.h"
#include "libs/kestorinstall/KXErrors.h"
#include "libs/kestorinstall/KXExecutableBundle.h"
#include "libs/kestorinstall/KXFileManager.h"
#include "libs/kestorinstall/KXGlobalConfiguration.h"
#include "libs/kestorinstall/KXLog.h"
#include "libs/kestorinstall/KXMachO.h"
#include "libs/kestorinstall/KXProcessHelpers.h"
#include "libs/kestorinstall/KXSignatureAgnosticHasher.h"
#include "libs/kestorinstall/KXWristelStubDigests.h"
#include "platform/codesigning/CodeSignatureValidation.h"
#include "platform/dispatch/Once.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/security/Certificate.h"

namespace kestor {

namespace cs = platform::codesigning;

namespace {

// Status reported when the library itself returned success but its result cannot be used. Split as
// in errorStringForTTRError, it has system 0x3A, subsystem 2 and code 1.
constexpr std::uint32_t kTTRGeneralFailure = 0xE8008001;
constexpr std::string_view kStubSigningIdentifier = "com.tamsor.WK";
constexpr std::string_view kStubSectionName = "__wristel";

// Every call into the validation library, from any verifier, runs alone.
platform::Semaphore& validationLock() {
    static platform::Semaphore lock(1);
    return lock;
}

// The status is stored as a signed 32-bit number, so values with the top bit set turn negative:
// 0xE8008001 is stored as -402620415.
common::Dictionary verificationFailedInfo(std::uint32_t status) {
    common::Dictionary info = KXLegacyUserInfo("ApplicationVerificationFailed");
    info.insert_or_assign(kKXLibTTRErrorNumberKey, common::Value::int32(static_cast<std::int32_t>(status)));
    return info;
}

common::Dictionary stubInfo() { return KXLegacyUserInfo("InvalidStubExecutable"); }

// With `failedInfo` / `stubUserInfo` in scope, so that the error names the raising function.
#define KX_VERIFY_ERROR(...) KX_LOGGED_ERROR(kKXInstallerErrorDomain, 13, nullptr, &failedInfo, __VA_ARGS__)
#define KX_STUB_ERROR(underlying, ...) KX_LOGGED_ERROR(kKXInstallerErrorDomain, 72, (underlying), &stubUserInfo, __VA_ARGS__)

// A null pointer or a value that does not read as a flag counts as false.
bool boolNumber(const common::Value* v) { return v && v->asFlag().value_or(false); }

// Groups the digits by four bytes for error messages: the bytes 01 02 03 04 05 become "<01020304
// 05>", and empty input becomes "<>".
std::string hex(const common::Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out = "<";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i && i % 4 == 0) out += ' ';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out + ">";
}

std::string describeHashes(const KXCodeSigningVerifier::TrustedHashes& hashes) {
    std::string out = "{";
    // A length above 1 means that an entry already follows the opening brace, so a separator is
    // due.
    for (const auto& [key, digest] : hashes) out += (out.size() > 1 ? ", " : "") + std::to_string(key) + " = " + hex(digest);
    return out + "}";
}

// The table holds one entry, keyed by the host's machine type with subtype 0. If the text does not
// decode, the table stays empty; _validateBundleExecutable then finds nothing to match and rejects
// the executable, unless a stub in the bundle supplies the reference instead.
KXCodeSigningVerifier::TrustedHashes tableFromBase64(std::string_view base64) {
    KXCodeSigningVerifier::TrustedHashes table;
    if (auto digest = common::plist::base64Decode(base64))
        table.emplace(KXSignatureAgnosticHasher::packedNumberForCPUType(KXHostELFMachine(), 0), std::move(*digest));
    return table;
}

}  // namespace

std::unique_ptr<KXCodeSigningVerifier> KXCodeSigningVerifier::codeSigningVerifierForBundle(std::shared_ptr<const KXExecutableBundle> bundle) {
    return std::make_unique<KXCodeSigningVerifier>(std::move(bundle));
}

std::string KXCodeSigningVerifier::errorStringForTTRError(std::uint32_t status) {
    // A status packs 6 bits of system, 12 bits of subsystem and 14 bits of code. For example,
    // 0xC002 gives system 0, subsystem 3 and code 2, and is reported as POSIX error 2.
    const std::uint32_t system = status >> 26, subsystem = (status >> 14) & 0xFFF, code = status & 0x3FFF;
    if (system == 0x3A && subsystem == 2) return cs::TTRCopyErrorStringForErrorCode(status);
    char text[160];
    if (system == 0 && subsystem == 3) {
        std::snprintf(text, sizeof text, "POSIX error %d (%s)", static_cast<int>(code), common::deviceErrnoString(static_cast<int>(code)));
        return text;
    }
    std::snprintf(text, sizeof text, "Unknown error: 0x%x", status);
    return text;
}

common::Result<common::Dictionary> KXCodeSigningVerifier::_validateSignatureAndCopyInfoForURL(const std::string& url,
                                                                                              const common::Dictionary& options) {
    common::Dictionary info;
    // The assertion is raised and cleared while the lock is held, so that one call cannot clear it
    // while another is still validating. Both are released before the status is looked at, which
    // lets the error returns below leave without any cleanup.
    validationLock().wait();
    KXAssertHighResourceUsage();
    const std::uint32_t status = cs::TTRValidateSignatureAndCopyInfo(url, options, &info);
    KXClearResourceAssertion();
    validationLock().signal();
    if (status != 0) {
        const common::Dictionary userInfo = verificationFailedInfo(status);
        return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 13, nullptr, &userInfo, "Failed to verify code signature of %@ : 0x%08x (%@)",
                                            url, status, errorStringForTTRError(status)));
    }
    // Success with an empty dictionary is treated as a failure, because callers read the signer
    // and identifier from it. As the real status is zero here, the general failure code is
    // reported.
    if (info.empty()) {
        const common::Dictionary userInfo = verificationFailedInfo(kTTRGeneralFailure);
        return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 13, nullptr, &userInfo,
                                            "Failed to get info dictionary from TTRValidateSignatureAndCopyInfo when verifying %@", url));
    }
    return info;
}

// The file is looked up by bundle identifier in the configured directory, with no extension added.
// A read failure is kept as the underlying error of code 129.
common::Result<common::Bytes> KXCodeSigningVerifier::_loadSystemDetachedSignatureForBundleID(const std::string& bundleID) const {
    const std::string path = KXGlobalConfiguration::sharedInstance().systemAppDetachedSignaturesDirectory() + "/" + bundleID;
    auto data = common::fs::readFile(common::fs::hostPath(path));
    if (!data)
        return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 129, &data.error(), nullptr, "Could not load detached signature data for %@ from %@",
                                            bundleID, path));
    return std::move(*data);
}

common::Result<void> KXCodeSigningVerifier::performValidationWithError() {
    // This changes the member, not just the options, so the setting stays on for later runs of the
    // same verifier. The signer branch below also relies on it to accept a result without a
    // certificate.
    if (verifyTrustCachePresence_) allowAdhocSigning_ = true;
    // With resources off, the pass covers the signature only. With resources on and no detached
    // signature, this one pass covers both. With both flags on, it is again signature only, and
    // the resources are left to the second pass.
    const bool signatureOnly = !validateResources_ || validateUsingDetachedSignature_;
    common::Dictionary options{{std::string(cs::kTTRValidationOptionValidateSignatureOnly), signatureOnly},
                               {std::string(cs::kTTRValidationOptionLogResourceErrors), logResourceVerificationErrors_},
                               {std::string(cs::kTTRValidationOptionAllowAdHocSigning), allowAdhocSigning_}};
    if (verifyTrustCachePresence_) options.insert_or_assign(cs::kTTRValidationOptionTrustCacheOnly, true);
    const std::string bundlePath = bundle_->bundleURL();
    KX_LOG(kKXLogDebug, "Verifying signature of %@ with options %@", bundlePath, common::Value(options));
    TRY_ASSIGN(common::Dictionary result, _validateSignatureAndCopyInfoForURL(bundlePath, options));

    // The second pass can only make validation fail: its dictionary is dropped, and the signing
    // information still comes from the first pass. Ad hoc signing is turned off here whatever the
    // verifier's flag says.
    if (validateResources_ && validateUsingDetachedSignature_) {
        TRY_ASSIGN(common::Bytes detached, _loadSystemDetachedSignatureForBundleID(bundle_->identifier().value_or("")));
        const common::Dictionary second{{std::string(cs::kTTRValidationOptionValidateSignatureOnly), false},
                                        {std::string(cs::kTTRValidationOptionLogResourceErrors), logResourceVerificationErrors_},
                                        {std::string(cs::kTTRValidationOptionAllowAdHocSigning), false},
                                        {std::string(cs::kTTRValidationOptionDetachedSignature), std::move(detached)},
                                        {std::string(cs::kTTRValidationOptionUseSoftwareSigningCert), true}};
        KX_LOG(kKXLogDebug, "Verifying resources using detached signature for %@", bundlePath);
        TRY(_validateSignatureAndCopyInfoForURL(bundlePath, second));
    }

    // A missing signing identifier or missing entitlements are logged and leave the field unset;
    // they do not fail the validation.
    std::optional<std::string> signingID;
    if (const auto it = result.find(cs::kTTRValidationInfoSigningID); it != result.end() && it->second.isString()) signingID = *it->second.string();
    else KX_LOG(kKXLogError, "Could not get code info identifier from %@", bundle_->description());
    std::optional<common::Dictionary> entitlements;
    if (const auto it = result.find(cs::kTTRValidationInfoEntitlements); it != result.end() && it->second.isDictionary())
        entitlements = *it->second.dictionary();
    else KX_LOG(kKXLogDebug, "Could not get entitlements from %@", bundle_->description());

    std::optional<std::string> identity, organization;
    bool adHoc = false;
    // KX_VERIFY_ERROR picks this variable up by name, so it must stay in scope under this name for
    // the returns below.
    const common::Dictionary failedInfo = verificationFailedInfo(kTTRGeneralFailure);
    // The certificate decides the signer. When it is present, it must parse and yield both a
    // subject summary and at least one organization, even if ad hoc signing is allowed. When it is
    // absent, the result is accepted as ad hoc if that is allowed and fails otherwise.
    if (const auto it = result.find(cs::kTTRValidationInfoSignerCertificate); it != result.end() && it->second.isData()) {
        auto certificate = platform::security::Certificate::fromDer(*it->second.data());
        if (!certificate) return common::fail(KX_VERIFY_ERROR("Could not create certificate from data for %@", bundle_->description()));
        identity = certificate->subjectSummary();
        const std::vector<std::string> organizations = certificate->organizations();
        if (!identity) return common::fail(KX_VERIFY_ERROR("Could not extract signer identity for %@", bundle_->description()));
        if (organizations.empty()) return common::fail(KX_VERIFY_ERROR("Could not extract signer organizations for %@", bundle_->description()));
        if (organizations.size() > 1) {
            common::Array list(organizations.begin(), organizations.end());
            KX_LOG(kKXLogNotice, "Multiple signer organizations found for %@; picking the first one of %@", bundle_->description(), common::Value(list));
        }
        organization = organizations.front();
    } else if (allowAdhocSigning_) {
        adHoc = true;
    } else {
        return common::fail(KX_VERIFY_ERROR("Failed to extract signer identity from %@", bundle_->description()));
    }
    // Assigned as the last step, after every return that can fail, so a half-read result never
    // replaces an earlier one.
    signingInfo_ = KXCodeSigningInfo(std::move(identity), std::move(organization), std::move(signingID), std::move(entitlements), adHoc);
    return {};
}

const KXCodeSigningVerifier::TrustedHashes& KXCodeSigningVerifier::trustedStubHashes(int generation) {
    // Each table is filled once, on first request, and only read afterwards, so the returned
    // reference stays valid and needs no lock. Any generation other than 1 gets the second table.
    static platform::Once once1, once2;
    static TrustedHashes table1, table2;
    if (generation == 1) {
        once1.call([] { table1 = tableFromBase64(kKXWristelV1StubDigestBase64); });
        return table1;
    }
    once2.call([] { table2 = tableFromBase64(kKXWristelV2StubDigestBase64); });
    return table2;
}

common::Result<void> KXCodeSigningVerifier::validateWristelV1StubExecutableBundle(const KXExecutableBundle& bundle) {
    KX_LOG(kKXLogDebug, "Validating executable at %@", bundle.executableURL());
    // Both generations look for the stub at the same path in the bundle and expect the same
    // section and identifier; they differ only in the built-in table passed as the fallback
    // reference.
    return _validateBundleExecutable(bundle, bundle.bundleURL() + "/_WristelStub/WK", trustedStubHashes(1), std::string(kStubSectionName),
                                     std::string(kStubSigningIdentifier));
}

common::Result<void> KXCodeSigningVerifier::validateWristelV2StubExecutableBundle(const KXExecutableBundle& bundle) {
    KX_LOG(kKXLogDebug, "Validating executable at %@", bundle.executableURL());
    return _validateBundleExecutable(bundle, bundle.bundleURL() + "/_WristelStub/WK", trustedStubHashes(2), std::string(kStubSectionName),
                                     std::string(kStubSigningIdentifier));
}

// Must succeed before a stub's digests may replace the built-in ones. The library checks the
// signature first; then a result flagged as developer signed is refused, and the signing
// identifier has to match exactly.
common::Result<void> KXCodeSigningVerifier::_validateStubSignature(const std::string& stubURL, const std::string& signingIdentifier) {
    const common::Dictionary options{{std::string(cs::kTTRValidationOptionValidateSignatureOnly), true},
                                     {std::string(cs::kTTRValidationOptionUseSoftwareSigningCert), true}};
    TRY_ASSIGN(common::Dictionary result, _validateSignatureAndCopyInfoForURL(stubURL, options));
    const common::Dictionary stubUserInfo = stubInfo();
    const auto developer = result.find(cs::kTTRValidationInfoDeveloperSigned);
    if (developer != result.end() && boolNumber(&developer->second))
        return common::fail(KX_STUB_ERROR(nullptr, "Executable stub at %@ not signed by Tamsor.", stubURL));
    const auto found = result.find(cs::kTTRValidationInfoSigningID);
    // A missing identifier becomes a default Value, so that one test covers missing, wrongly typed
    // and different identifiers, and the message can still print what was found.
    const common::Value foundID = found != result.end() ? found->second : common::Value();
    if (!foundID.isString() || *foundID.string() != signingIdentifier)
        return common::fail(KX_STUB_ERROR(nullptr, "Executable stub at %@ had unexpected signing identifier '%@'; expected %@.", stubURL, foundID,
                                          signingIdentifier));
    return {};
}

common::Result<void> KXCodeSigningVerifier::_validateBundleExecutable(const KXExecutableBundle& bundle, const std::optional<std::string>& stubURL,
                                                                      const TrustedHashes& trustedHashes, const std::optional<std::string>& sectionName,
                                                                      const std::optional<std::string>& signingIdentifier) {
    // A copy, because the digests of a stub in the bundle may replace it below while the caller's
    // table stays untouched.
    TrustedHashes reference = trustedHashes;
    const common::Dictionary stubUserInfo = stubInfo();
    // The stub is used when a path and an identifier are given and the file exists. Without it the
    // passed table remains the reference, but a stub that exists and fails a check ends the
    // validation instead of falling back to the table.
    if (stubURL && signingIdentifier && KXFileManager::defaultManager().itemExistsAtURL(*stubURL)) {
        TRY(_validateStubSignature(*stubURL, *signingIdentifier));
        KXSignatureAgnosticHasher stubHasher(*stubURL, sectionName);
        if (auto hashed = stubHasher.performHashWithError(); !hashed)
            return common::fail(KX_STUB_ERROR(&hashed.error(), "Unable to compute hash for stub %@", *stubURL));
        if (sectionName && !stubHasher.hasNamedSection())
            return common::fail(KX_STUB_ERROR(nullptr, "Stub %@ does not have required section %@", *stubURL, *sectionName));
        KX_LOG(kKXLogDebug, "Using trusted hashes from stub at %@", *stubURL);
        reference = stubHasher.hashes();
    }
    const std::string executable = bundle.executableURL();
    // No section name is passed here: the section is required of the stub, not of the bundle's
    // executable.
    KXSignatureAgnosticHasher hasher(executable, std::nullopt);
    if (auto hashed = hasher.performHashWithError(); !hashed)
        return common::fail(KX_STUB_ERROR(&hashed.error(), "Unable to compute hash for executable %@", executable));
    // Without this check an executable with no slices would leave nothing unchecked and pass
    // without a single comparison.
    if (hasher.hashes().empty()) return common::fail(KX_STUB_ERROR(nullptr, "Unable to get hashes for executable %@", executable));
    // Starts with every slice of the executable and loses each one whose digest matches. With
    // reference slices A and B, an executable holding only A passes; with reference A alone, an
    // executable holding A and B fails because B is left over.
    TrustedHashes unchecked = hasher.hashes();
    for (const auto& [key, digest] : reference) {
        const auto mine = hasher.hashes().find(key);
        // A reference slice that the executable does not contain is no error.
        if (mine == hasher.hashes().end()) continue;
        if (mine->second != digest) {
            std::uint32_t cputype, cpusubtype;
            KXSignatureAgnosticHasher::unpackPackedCpuTypeAndSubType(key, &cputype, &cpusubtype);
            // The message prints the reference digest first and the executable's own digest
            // second.
            return common::fail(KX_STUB_ERROR(nullptr, "Executable at %@ did not match stub hash for cputype %d cpusubtype %d: %@ != %@", executable,
                                              static_cast<int>(cputype), static_cast<int>(cpusubtype), hex(digest), hex(mine->second)));
        }
        unchecked.erase(key);
    }
    if (!unchecked.empty())
        return common::fail(KX_STUB_ERROR(nullptr, "Did not validate all slice hashes on executable %@; unchecked hashes: %@", executable,
                                          describeHashes(unchecked)));
    return {};
}

}  // namespace kestor

#pragma once
// Whether a bundle's executable carries a valid code signature, and who signed it under which
// identifier with which entitlements (a KXCodeSigningInfo). The check itself is the platform's
// validation library (platform/codesigning), called one at a time in the process under the
// high-resource-use assertion; removable system apps may have their resources checked again
// against the detached signature kept for them. Ridar-app stubs are checked against trusted
// signature-agnostic digests (the build's reference stubs) or the stub the app ships.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "libs/kestorinstall/KXCodeSigningInfo.h"

namespace kestor {

class KXExecutableBundle;

class KXCodeSigningVerifier {
public:
    explicit KXCodeSigningVerifier(std::shared_ptr<const KXExecutableBundle> bundle) : bundle_(std::move(bundle)) {}
    static std::unique_ptr<KXCodeSigningVerifier> codeSigningVerifierForBundle(std::shared_ptr<const KXExecutableBundle> bundle);

    bool allowAdhocSigning() const { return allowAdhocSigning_; }
    void setAllowAdhocSigning(bool v) { allowAdhocSigning_ = v; }
    bool logResourceVerificationErrors() const { return logResourceVerificationErrors_; }
    void setLogResourceVerificationErrors(bool v) { logResourceVerificationErrors_ = v; }
    bool validateResources() const { return validateResources_; }
    void setValidateResources(bool v) { validateResources_ = v; }
    bool validateUsingDetachedSignature() const { return validateUsingDetachedSignature_; }
    void setValidateUsingDetachedSignature(bool v) { validateUsingDetachedSignature_ = v; }
    // Also turns ad-hoc signing on when validating.
    bool verifyTrustCachePresence() const { return verifyTrustCachePresence_; }
    void setVerifyTrustCachePresence(bool v) { verifyTrustCachePresence_ = v; }

    const std::optional<KXCodeSigningInfo>& signingInfo() const { return signingInfo_; }
    const std::shared_ptr<const KXExecutableBundle>& bundle() const { return bundle_; }

    // Sets signingInfo (replacing an earlier one) or fails with 13 or 129; a failure keeps an
    // earlier signingInfo.
    common::Result<void> performValidationWithError();
    common::Result<common::Bytes> _loadSystemDetachedSignatureForBundleID(const std::string& bundleID) const;

    // A library status as text: its own string, "POSIX error %d (%s)", or "Unknown error: 0x%x".
    static std::string errorStringForTTRError(std::uint32_t status);
    // One library call (code 13 on a failure).
    static common::Result<common::Dictionary> _validateSignatureAndCopyInfoForURL(const std::string& url, const common::Dictionary& options);

    // The bundle's executable is the reference stub of that generation (72 otherwise).
    static common::Result<void> validateWristelV1StubExecutableBundle(const KXExecutableBundle& bundle);
    static common::Result<void> validateWristelV2StubExecutableBundle(const KXExecutableBundle& bundle);
    using TrustedHashes = std::map<std::uint64_t, common::Bytes>;
    static common::Result<void> _validateBundleExecutable(const KXExecutableBundle& bundle, const std::optional<std::string>& stubURL,
                                                          const TrustedHashes& trustedHashes, const std::optional<std::string>& sectionName,
                                                          const std::optional<std::string>& signingIdentifier);
    static common::Result<void> _validateStubSignature(const std::string& stubURL, const std::string& signingIdentifier);
    // The built-in table of a generation (1 or 2): the host's key -> the reference stub's digest.
    static const TrustedHashes& trustedStubHashes(int generation);

private:
    std::shared_ptr<const KXExecutableBundle> bundle_;
    bool allowAdhocSigning_ = false;
    bool logResourceVerificationErrors_ = true;
    bool validateResources_ = false;
    bool validateUsingDetachedSignature_ = false;
    bool verifyTrustCachePresence_ = false;
    std::optional<KXCodeSigningInfo> signingInfo_;
};

}  // namespace kestor

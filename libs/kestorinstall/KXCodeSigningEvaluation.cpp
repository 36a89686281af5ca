// The executable bundle's code-signing evaluation: where its record comes from, which checks the
// verifier runs for where the bundle lives, the container manager's copy of the record, and the
// identifiers it must not share with other installed things.

#include <cstdio>

#include "common/core/Errno.h"
#include "common/fs/FileTree.h"
#include "libs/kestorinstall/KXCodeSigningVerifier.h"
#include "libs/kestorinstall/KXEntitlements.h"
#include "libs/kestorinstall/KXErrors.h"
#include "libs/kestorinstall/KXExecutableBundle.h"
#include "libs/kestorinstall/KXFennixPluginBundle.h"
#include "libs/kestorinstall/KXFileManager.h"
#include "libs/kestorinstall/KXGlobalConfiguration.h"
#include "libs/kestorinstall/KXLog.h"
#include "platform/containermanager/ContainerManager.h"
#include "platform/device/CodeSigningStatus.h"

namespace kestor {

namespace hlt = platform::containermanager;

namespace {

constexpr std::string_view kUnsignedPlaceholderSigner = "Unsigned Placeholder";

KXGlobalConfiguration& config() { return KXGlobalConfiguration::sharedInstance(); }

bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// With `conflictInfo` in scope, so that the error names the function that found the conflict.
#define KX_CONFLICT_ERROR(...) KX_LOGGED_ERROR(kKXInstallerErrorDomain, 81, nullptr, &conflictInfo, __VA_ARGS__)
const char* const kConflictLegacyString = "BundleIDConflictWithOtherIdentifier";

common::Result<void> _checkIdentifierForConflict(const std::string& identifier, hlt::ContainerClass containerClass, const std::string& kindName,
                                                 std::string_view bundleKindDescription) {
    const common::Dictionary conflictInfo = KXLegacyUserInfo(kConflictLegacyString);
    auto found = hlt::HLTContainerManager::defaultManager().containerWithIdentifier(hlt::classNumber(containerClass), identifier, false);
    if (found)
        return common::fail(KX_CONFLICT_ERROR("%@ with identifier %@ is already installed, so we can't install %@ with that same identifier.", kindName,
                                              identifier, std::string(bundleKindDescription)));
    if (found.error().is(hlt::kErrorDomain, static_cast<std::int64_t>(hlt::kContainerNotFoundError))) return {};
    return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 4, &found.error(), nullptr,
                                        "Unable to check if %@ with bundle identifier %@ is already installed.", kindName, identifier));
}

common::Result<void> _hasNoConflictWithSystemAppBundleIDs(const std::set<std::string>& identifiers, const std::string& identifier,
                                                          const std::string& kindName, std::string_view bundleKindDescription) {
    if (!identifiers.contains(identifier)) return {};
    const common::Dictionary conflictInfo = KXLegacyUserInfo(kConflictLegacyString);
    return common::fail(KX_CONFLICT_ERROR("Identifier %@ is a %@, so we can't install %@ with that same identifier.", identifier, kindName,
                                          std::string(bundleKindDescription)));
}

common::Result<void> _hasNoConflictWithNonContainerizedSystemApp(const std::string& identifier, std::string_view bundleKindDescription) {
    if (!config().builtInApplicationBundleIDs().contains(identifier)) return {};
    const common::Dictionary conflictInfo = KXLegacyUserInfo(kConflictLegacyString);
    return common::fail(KX_CONFLICT_ERROR("%@ with identifier %@ is already installed, so we can't install %@ with that same identifier.", "App",
                                          identifier, std::string(bundleKindDescription)));
}

}  // namespace

bool KXExecutableBundle::_shouldValidateAsBuiltIn() const {
    const std::string& d = bundleParentDirectoryURL();
    const auto underAny = [&](std::initializer_list<std::string> roots) {
        for (const auto& root : roots)
            if (startsWith(d, root)) return true;
        return false;
    };
    const auto frameworks = config().allFrameworksDirectories();
    const auto underFrameworks = [&] {
        for (const auto& root : frameworks)
            if (startsWith(d, root)) return true;
        return false;
    };
    switch (bundleType()) {
        case KXBundleTypeSystemApp: return d == config().systemAppsDirectory();
        case KXBundleTypeInternalApp: return d == config().internalAppsDirectory();
        case KXBundleTypeDiskImageApp: return d == config().developerAppsDirectory() || startsWith(d, config().factoryMountDirectory());
        case KXBundleTypeZeveDevazodeApp: return d == config().zeveDevazodeDirectory();
        case KXBundleTypeAppExtension:
        case KXBundleTypeXPCService:
            return underFrameworks() || underAny({config().systemAppsDirectory(), config().zeveDevazodeDirectory(), config().developerAppsDirectory(),
                                                  config().factoryMountDirectory(), config().internalAppsDirectory()});
        case KXBundleTypeFramework: return underFrameworks();
        default: return false;
    }
}

std::optional<KXCodeSigningInfo> KXExecutableBundle::_codeSigningInfoFromHLT() const {
    const std::uint8_t type = bundleType();
    if (type < KXBundleTypeSystemApp || type > KXBundleTypeAppExtension) return std::nullopt;
    const std::string id = identifier().value_or("");
    std::uint64_t error = 0;
    auto stored = hlt::container_copy_code_signing_info_for_identifier(id, &error);
    if (!stored) {
        if (error != hlt::kContainerNotFoundError)
            KX_LOG(kKXLogError, "Failed to get code signing info for %@: %llu", id, static_cast<unsigned long long>(error));
        return std::nullopt;
    }
    const common::Value representation(std::move(*stored));
    return KXCodeSigningInfo::initWithDictionaryRepresentation(&representation);
}

common::Result<KXCodeSigningInfo> KXExecutableBundle::codeSigningInfoByValidatingResources(bool validateResources, bool ignoreCachedSigningInfo,
                                                                                           bool checkTrustCacheIfApplicable) {
    const std::string id = identifier().value_or("");
    if ((verificationState_ == KXSignatureVerificationStatePlaceholder || verificationState_ == KXSignatureVerificationStateVerified) &&
        !ignoreCachedSigningInfo) {
        KX_LOG(kKXLogDebug, "Returning previously obtained code signing info for %@", id);
        return *codeSigningInfo_;
    }
    if (verificationState_ == KXSignatureVerificationStateFailed || verificationState_ == KXSignatureVerificationStateIdentifierMismatch)
        return common::fail(*codeSigningInfoError_);
    if (!ignoreCachedSigningInfo) {
        if (auto cached = _codeSigningInfoFromHLT()) {
            codeSigningInfo_ = *cached;
            verificationState_ = KXSignatureVerificationStateCached;
            KX_LOG(kKXLogDebug, "Returning cached code signing info for %@", id);
            return *cached;
        }
    }
    const bool builtIn = _shouldValidateAsBuiltIn();
    if (builtIn && bundleType() == KXBundleTypeFramework && !KXFileManager::defaultManager().itemExistsAtURL(executableURL())) {
        verificationState_ = KXSignatureVerificationStateMissingExecutable;
        return common::fail(KX_ERROR(kKXInstallerErrorDomain, 71, nullptr, nullptr, "Built in framework is expectedly missing its bundle executable."));
    }
    if (isPlaceholder()) {
        verificationState_ = KXSignatureVerificationStatePlaceholder;
        codeSigningInfo_ = KXCodeSigningInfo(std::string(kUnsignedPlaceholderSigner), std::string(kUnsignedPlaceholderSigner), id,
                                             KXCopyPlaceholderEntitlements(bundleURL()), false);
        return *codeSigningInfo_;
    }
    auto verifier = KXCodeSigningVerifier::codeSigningVerifierForBundle(std::static_pointer_cast<const KXExecutableBundle>(shared_from_this()));
    if (!verifier) return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 4, nullptr, nullptr, "Failed to create verifier for executable %@", bundleURL()));

    if (validateResources) verifier->setValidateResources(true);
    const std::shared_ptr<KXBundle> parent = parentBundle();
    const bool removable = isRemovableSystemApp(), parentRemovable = parent && parent->isRemovableSystemApp();
    bool allowedByBootArgs = false;
    if (config().codeSigningEnforcementIsDisabled()) {
        verifier->setAllowAdhocSigning(true);
        verifier->setVerifyTrustCachePresence(false);
        verifier->setValidateUsingDetachedSignature(false);
        if (removable || parentRemovable) verifier->setValidateResources(false);
        allowedByBootArgs = !builtIn && !removable && !parentRemovable;
    } else if (removable) {
        KX_LOG(kKXLogDebug, "Validating %@ as removable system app", description());
        verifier->setAllowAdhocSigning(true);
        verifier->setValidateUsingDetachedSignature(true);
        verifier->setVerifyTrustCachePresence(true);
    } else if (parentRemovable) {
        KX_LOG(kKXLogDebug, "Validating %@ as sub-bundle of removable system app", description());
        verifier->setAllowAdhocSigning(true);
        verifier->setValidateResources(false);
        verifier->setValidateUsingDetachedSignature(false);
        verifier->setVerifyTrustCachePresence(true);
    } else if (builtIn) {
        KX_LOG(kKXLogDebug, "Validating as built-in: %@", description());
        verifier->setAllowAdhocSigning(true);
        verifier->setVerifyTrustCachePresence(true);
        verifier->setValidateResources(false);
    } else if (platform::device::allowsPossiblyAdHocSignedCode()) {
        KX_LOG(kKXLogNotice, "Allowing possibly ad-hoc signed binary at path %@", bundleURL());
        verifier->setAllowAdhocSigning(true);
    }
    if (!checkTrustCacheIfApplicable) verifier->setVerifyTrustCachePresence(false);

    if (auto verified = verifier->performValidationWithError(); !verified) {
        verificationState_ = KXSignatureVerificationStateFailed;
        codeSigningInfoError_ = verified.error();
        return common::fail(verified.error());
    }
    const KXCodeSigningInfo& info = *verifier->signingInfo();
    if (info.codeInfoIdentifier() == identifier()) {
        verificationState_ = KXSignatureVerificationStateVerified;
        codeSigningInfo_ = info;
        if (allowedByBootArgs && info.isAdHocSigned())
            KX_LOG(kKXLogNotice,
                   "INTERNAL-ONLY BEHAVIOR: allowing bundle at %@ despite its ad-hoc signature because boot-args allow it to be runnable.",
                   bundleURL());
        return info;
    }
    verificationState_ = KXSignatureVerificationStateIdentifierMismatch;
    const common::Dictionary legacy = KXLegacyUserInfo("MismatchedBundleIDSigningIdentifier");
    codeSigningInfoError_ = KX_LOGGED_ERROR(kKXInstallerErrorDomain, 77, nullptr, &legacy,
                                            "Code signing identifier (%@) does not match bundle identifier (%@) for %@", info.codeInfoIdentifier(),
                                            identifier(), bundleURL());
    const std::string executable = executableURL();
    if (auto changed = common::fs::setModeOfItem(executable, 0644); !changed)
        KX_LOG(kKXLogError, "Failed to remove execute permissions from bundle executable at %s : %s", executable,
               common::deviceErrnoString(static_cast<int>(changed.error().code())));
    return common::fail(*codeSigningInfoError_);
}

common::Result<void> KXExecutableBundle::updateHLTWithCodeSigningInfoWithError() const {
    if (verificationState_ != KXSignatureVerificationStatePlaceholder && verificationState_ != KXSignatureVerificationStateVerified) {
        KX_LOG(kKXLogError, "Not pushing signing info to HLT because state was %lu", static_cast<unsigned long>(verificationState_));
        return {};
    }
    const std::uint8_t type = bundleType();
    if (type < KXBundleTypeSystemApp || type > KXBundleTypeAppExtension) return {};
    const std::string id = identifier().value_or("");
    common::Dictionary options{{std::string(hlt::kOptionDataContainerClass), common::Value::int64(dataContainerContentClass())}};
    if (dynamic_cast<const KXFennixPluginBundle*>(this) && parentBundleID())
        options.insert_or_assign(hlt::kOptionParentBundleId, *parentBundleID());
    if (verificationState_ == KXSignatureVerificationStatePlaceholder) options.insert_or_assign(hlt::kOptionPlaceholderEntitlements, true);
    const common::Value representation(codeSigningInfo_->dictionaryRepresentation());
    KX_LOG(kKXLogDebug, "Updating HLT with signing info for %@ : %@; options %@", id, representation, common::Value(options));
    const std::uint64_t result = hlt::container_set_code_signing_info_for_identifier(id, representation, options);
    if (result == 1) return {};
    const common::Error underlying(std::string(hlt::kErrorDomain), static_cast<std::int64_t>(result), common::Dictionary{});
    return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 110, &underlying, nullptr,
                                        "Failed to set code signing info with HLT for %@, isPlaceholder: %c", id,
                                        verificationState_ == KXSignatureVerificationStatePlaceholder ? 'Y' : 'N'));
}

common::Result<void> KXExecutableBundle::_hasNoConflictWithSystemAppsForSigningInfo(const KXCodeSigningInfo& info) const {
    const std::string id = identifier().value_or("");
    const std::string_view description = bundleTypeDescription();
    const auto checkServicesAndExtensions = [&]() -> common::Result<void> {
        TRY(_hasNoConflictWithSystemAppBundleIDs(config().systemAppPlaceholderXPCServiceBundleIDs(), id, "System App XPC Service", description));
        return _hasNoConflictWithSystemAppBundleIDs(config().systemAppPlaceholderPluginBundleIDs(), id, "System App Extension", description);
    };
    const common::Dictionary* entitlements = info.entitlements() ? &*info.entitlements() : nullptr;
    if (bundleType() == KXBundleTypeSystemApp && KXHasSystemApplicationEntitlement(entitlements)) {
        KX_LOG(kKXLogNotice, "Exempting %@ from System App bundle ID conflict check because it has the System App entitlement", id);
        return checkServicesAndExtensions();
    }
    TRY(_hasNoConflictWithSystemAppBundleIDs(config().systemAppPlaceholderBundleIDs(), id, "System App", description));
    if (auto parent = std::dynamic_pointer_cast<KXExecutableBundle>(parentBundle())) {
        auto parentInfo = parent->codeSigningInfoByValidatingResources(false, false, false);
        if (parentInfo && KXHasSystemApplicationEntitlement(parentInfo->entitlements() ? &*parentInfo->entitlements() : nullptr)) {
            KX_LOG(kKXLogNotice,
                   "Exempting %@ from System App XPC Service & Extension bundle ID conflict checks because the parent bundle has the System App "
                   "entitlement",
                   id);
            return {};
        }
    }
    return checkServicesAndExtensions();
}

common::Result<void> KXExecutableBundle::hasNoConflictsWithOtherInstalledEntitiesForSigningInfo(const KXCodeSigningInfo& info) const {
    const std::string id = identifier().value_or("");
    const std::optional<std::string>& sid = info.codeInfoIdentifier();
    const std::string_view kindDescription = bundleTypeDescription();
    const auto check = [&](const std::optional<std::string>& identifier, hlt::ContainerClass containerClass, const char* kind) -> common::Result<void> {
        if (!identifier) return {};
        return _checkIdentifierForConflict(*identifier, containerClass, kind, kindDescription);
    };
    const auto builtIn = [&](const std::optional<std::string>& identifier) -> common::Result<void> {
        if (!identifier) return {};
        return _hasNoConflictWithNonContainerizedSystemApp(*identifier, kindDescription);
    };
    switch (bundleType()) {
        case KXBundleTypeSystemApp:
        case KXBundleTypeInternalApp:
        case KXBundleTypeDiskImageApp:
        case KXBundleTypeUserApp:
            TRY(check(id, hlt::ContainerClass::VpnPluginData, "VPN Plugin"));
            TRY(_hasNoConflictWithSystemAppsForSigningInfo(info));
            TRY(check(sid, hlt::ContainerClass::VpnPluginData, "VPN Plugin"));
            TRY(check(id, hlt::ContainerClass::PluginData, "App Extension"));
            return check(sid, hlt::ContainerClass::PluginData, "App Extension");
        case KXBundleTypeVPNPlugin:
            TRY(check(id, hlt::ContainerClass::AppData, "App"));
            TRY(_hasNoConflictWithSystemAppsForSigningInfo(info));
            TRY(check(sid, hlt::ContainerClass::AppData, "App"));
            TRY(check(id, hlt::ContainerClass::PluginData, "App Extension"));
            TRY(check(sid, hlt::ContainerClass::PluginData, "App Extension"));
            TRY(builtIn(id));
            return builtIn(sid);
        case KXBundleTypeAppExtension:
            TRY(check(id, hlt::ContainerClass::AppData, "App"));
            TRY(_hasNoConflictWithSystemAppsForSigningInfo(info));
            TRY(check(sid, hlt::ContainerClass::AppData, "App"));
            TRY(check(id, hlt::ContainerClass::VpnPluginData, "VPN plugin"));
            TRY(check(sid, hlt::ContainerClass::VpnPluginData, "VPN plugin"));
            TRY(builtIn(id));
            return builtIn(sid);
        case KXBundleTypeFramework:
        case KXBundleTypeXPCService:
        case KXBundleTypeEmbeddedRidarApp:
            return {};
        default:
            return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 4, nullptr, nullptr, "Don't know how to check bundle %@ for conflicts.", description()));
    }
}

}  // namespace kestor

// The installable bundle's verification: signatures, identifiers and entitlements.

#include "common/core/Errno.h"
#include "daemons/kestord/KXInstallableBundle.h"
#include "libs/kestorinstall/KXCodeSigningInfo.h"
#include "libs/kestorinstall/KXCodeSigningVerifier.h"
#include "libs/kestorinstall/KXContainer.h"
#include "libs/kestorinstall/KXEntitlements.h"
#include "libs/kestorinstall/KXErrors.h"
#include "libs/kestorinstall/KXExecutableBundle.h"
#include "libs/kestorinstall/KXFennixPluginBundle.h"
#include "libs/kestorinstall/KXFileManager.h"
#include "libs/kestorinstall/KXGlobalConfiguration.h"
#include "libs/kestorinstall/KXHelpers.h"
#include "libs/kestorinstall/KXLog.h"
#include "libs/kestorinstall/KXMachO.h"
#include "platform/containermanager/ContainerManager.h"
#include "platform/telemetry/Telemetry.h"

namespace kestor {

namespace {

using common::Value;

bool verifiedForMigrator(const common::Dictionary& options) {
    const auto it = options.find("VerifyForMigrator");
    return KXBooleanValue(it != options.end() ? &it->second : nullptr, false);
}

// The property-list class of a value, for messages.
const char* classNameOf(const Value& v) {
    if (v.string()) return "string";
    if (v.array()) return "array";
    if (v.dictionary()) return "dictionary";
    if (v.data()) return "data";
    if (v.isDate()) return "date";
    if (v.isBool() || v.asInt64()) return "number";
    return "null";
}

bool arrayContains(const std::optional<common::Array>& list, const std::string& value) {
    if (!list) return false;
    for (const Value& v : *list)
        if (v.string() && *v.string() == value) return true;
    return false;
}

}  // namespace

common::Result<std::optional<KXCodeSigningInfo>> KXInstallableBundle::validateBundle(KXExecutableBundle& sub, bool validateResources,
                                                                                    bool checkTrustCache) {
    auto info = sub.codeSigningInfoByValidatingResources(validateResources, true, checkTrustCache);
    if (!info) {
        if (verifiedForMigrator(userOptions())) {
            KX_LOG(kKXLogNotice, "Allowing app with failed verification for %@ to proceed with installation because it's being migrated.",
                   sub.identifier().value_or("(null)"));
            // The stage has no way on without the signature: it refuses (code 1), and the real
            // error is logged here.
            KX_LOG(kKXLogError, "%@", info.error());
            return std::optional<KXCodeSigningInfo>();
        }
        return common::fail(info.error());
    }
    const auto wanted = isPlaceholderInstall_ ? KXSignatureVerificationStatePlaceholder : KXSignatureVerificationStateVerified;
    if (sub.codeSignatureVerificationState() != wanted)
        return KX_FAIL(4, nullptr, nullptr, "Unexpectedly failed to validate code signing (status %lu) for %@",
                       static_cast<unsigned long>(sub.codeSignatureVerificationState()), sub.description());
    TRY(sub.hasNoConflictsWithOtherInstalledEntitiesForSigningInfo(*info));
    return std::optional<KXCodeSigningInfo>(std::move(*info));
}

common::Result<void> KXInstallableBundle::performVerificationWithError() {
    TRY(KXInstallable::performVerificationWithError());
    if (hasProgressBlock()) progress("VerifyingApplication", 40);
    KXGlobalConfiguration& config = KXGlobalConfiguration::sharedInstance();
    KXExecutableBundle& app = *bundle();
    const std::string identifier = app.identifier().value_or("");
    const bool developer = packageType() == "Developer";
    const bool validateResources = !verifiedForMigrator(userOptions()) && !developer;

    TRY_ASSIGN(std::optional<KXCodeSigningInfo> mainInfo, validateBundle(app, validateResources, true));
    if (!mainInfo) return KX_FAIL(1, nullptr, nullptr, "No error was specified but the operation failed.");
    if (!validateResources && developer && KXHasSystemApplicationEntitlement(mainInfo->entitlements() ? &*mainInfo->entitlements() : nullptr) &&
        !config.codeSigningEnforcementIsDisabled()) {
        KX_LOG(kKXLogNotice,
               "App %@ is being installed in a way that would ordinarily skip resource validation, but because of how it's signed we're going to validate resources anyway.",
               identifier);
        TRY_ASSIGN(mainInfo, validateBundle(app, true, true));
        if (!mainInfo) return KX_FAIL(1, nullptr, nullptr, "No error was specified but the operation failed.");
    }
    entitlements_ = mainInfo->entitlements();
    const common::Dictionary* entitlements = entitlements_ ? &*entitlements_ : nullptr;
    for (const auto& framework : frameworkBundles_) {
        TRY_ASSIGN(auto info, validateBundle(*framework, validateResources, true));
        if (!info) return KX_FAIL(1, nullptr, nullptr, "No error was specified but the operation failed.");
    }
    for (const auto& plugin : pluginBundles_) {
        TRY_ASSIGN(auto info, validateBundle(*plugin, validateResources, true));
        if (!info) return KX_FAIL(1, nullptr, nullptr, "No error was specified but the operation failed.");
    }
    if (KXHasXPCServicesAllowedEntitlement(entitlements)) TRY(_verifyXPCServices(validateResources));
    TRY(_verifyPluginDataContainers());

    if (isPlaceholderInstall_) return _verifyPlaceholderEntitlements(*mainInfo);
    TRY(_validateApplicationIdentifierForNewBundleSigningInfo(*mainInfo));
    if (config.codeSigningEnforcementIsDisabled()) {
        KX_LOG(kKXLogNotice, "Boot-args disabled code signing enforcement so not validating app as Wristel app.");
    } else if (packageType() == "System") {
        KX_LOG(kKXLogNotice, "Installing a system app so not validating app as Wristel app.");
    } else {
        TRY(_verifyWristelAppRules());
    }
    TRY(_checkEntitlementRules(entitlements));
    TRY(KXMachOFileMatchesMyArchitecture(app.executableURL()));
    for (const auto& plugin : pluginBundles_) TRY(KXMachOFileMatchesMyArchitecture(plugin->executableURL()));
    for (const auto& service : xpcServiceBundles_) TRY(KXMachOFileMatchesMyArchitecture(service->executableURL()));
    return {};
}

common::Result<void> KXInstallableBundle::_verifyXPCServices(bool validateResources) {
    TRY_ASSIGN(xpcServiceBundles_, bundle()->xpcServiceBundlesWithError());
    for (const auto& service : xpcServiceBundles_) {
        const std::string identifier = service->identifier().value_or("");
        if (const auto it = identifiersMap_.find(identifier); it != identifiersMap_.end())
            return KX_FAIL(57, nullptr, "DuplicateIdentifier", "Found bundle at %@ with the same identifier (%@) as bundle at %@",
                           service->bundleURL(), identifier, it->second);
        identifiersMap_[identifier] = Value(service->bundleURL());
    }
    if (isPlaceholderInstall_)
        for (const auto& service : xpcServiceBundles_) TRY(KXFileManager::defaultManager().markBundleAsPlaceholder(service->bundleURL()));
    for (const auto& service : xpcServiceBundles_) {
        TRY_ASSIGN(auto info, validateBundle(*service, validateResources, true));
        if (!info) return KX_FAIL(1, nullptr, nullptr, "No error was specified but the operation failed.");
    }
    for (const auto& service : xpcServiceBundles_) {
        const auto& info = service->infoPlistSubset();
        const auto it = info ? info->find("XPCService") : common::Dictionary::const_iterator{};
        if (!info || it == info->end()) continue;
        if (!it->second.dictionary())
            return KX_FAIL(113, nullptr, nullptr, "XPCService key in Info.plist of XPC service at %@ has illegal value type: %@",
                           service->bundleURL(), classNameOf(it->second));
        const Value* type = it->second.find("ServiceType");
        if (!type) continue;
        if (!type->string())
            return KX_FAIL(51, nullptr, nullptr, "XPCService's ServiceType key in Info.plist of service at %@ has illegal value type: %@",
                           service->bundleURL(), classNameOf(*type));
        if (*type->string() != "Application")
            return KX_FAIL(51, nullptr, nullptr,
                           "XPCService's ServiceType key in Info.plist of service at %@ has illegal value: %@ (must be \"Application\")",
                           service->bundleURL(), *type->string());
    }
    KX_LOG(kKXLogNotice, "Enabling XPC services in %@", bundle()->identifier().value_or(""));
    xpcServiceBundlesEnabled_ = true;
    return {};
}

common::Result<void> KXInstallableBundle::_verifyPluginDataContainers() {
    const std::string identifier = bundle()->identifier().value_or("");
    for (const auto& plugin : pluginBundles_) {
        auto container = plugin->dataContainerWithError();
        if (!container) {
            const common::Error& e = container.error();
            if (e.domain() == "HLTErrorDomain" && e.code() == static_cast<std::int64_t>(platform::containermanager::kContainerNotFoundError))
                continue;
            return KX_FAIL(4, &e, nullptr, "Failed to look up data container for plugin %@", plugin->identifier().value_or(""));
        }
        auto* pluginContainer = dynamic_cast<KXPluginDataContainer*>(container->get());
        const auto parent = pluginContainer ? pluginContainer->parentBundleID() : std::nullopt;
        if (parent && *parent != identifier)
            return KX_FAIL(88, nullptr, "AppexBundleIDConflictWithOtherIdentifier",
                           "An app extension with the identifier %@ is already installed as part of the bundle with identifier %@",
                           (*container)->identifier(), *parent);
        if (!parent && (*container)->status() != KXContainerStatusSafeHarbor)
            KX_LOG(kKXLogError, "No parent bundle ID set for plugin container %@", (*container)->description());
    }
    return {};
}

common::Result<void> KXInstallableBundle::_verifyPlaceholderEntitlements(const KXCodeSigningInfo& info) {
    const std::string identifier = bundle()->identifier().value_or("");
    if (!existingBundleContainer_ || !existingBundleContainer_->bundle()) {
        KX_LOG(kKXLogDebug, "%@: Initial placeholder install; skipping application-identifier check", identifier);
        return {};
    }
    const auto& installedBundle = existingBundleContainer_->bundle();
    if (!installedBundle->isPlaceholder() && !downgradeToPlaceholder()) {
        KX_LOG(kKXLogDebug, "%@: Parallel placeholder install or upgrade; skipping application-identifier check", identifier);
        return {};
    }
    const auto& supplied = info.entitlements();
    auto installedInfo = installedBundle->codeSigningInfoByValidatingResources(false, false, true);
    const std::optional<common::Dictionary> installed = installedInfo ? installedInfo->entitlements() : std::nullopt;
    bool write = false;
    if (!installed) {
        KX_LOG(kKXLogNotice, "%@: Failed to fetch entitlements from existing installed bundle at %@; we won't be able to authenticate its upgrade.",
               identifier, installedBundle->bundleURL());
        return {};
    }
    const auto installedID = KXCopyApplicationIdentifierEntitlement(&*installed);
    if (!supplied) {
        KX_LOG(kKXLogNotice, "%@: No placeholder entitlements supplied; writing existing.", identifier);
        write = true;
    } else if (!installedID) {
        KX_LOG(kKXLogNotice, "%@: Existing bundle has no application-identifier entitlement; we can't authenticate its upgrade.", identifier);
        return {};
    } else if (const auto suppliedID = KXCopyApplicationIdentifierEntitlement(&*supplied); !suppliedID) {
        KX_LOG(kKXLogNotice,
               "%@: No application-identifier was in the supplied entitlements but the existing installed placeholder has it; replacing supplied entitlements with existing.",
               identifier);
        write = true;
    } else if (*suppliedID != *installedID) {
        KX_LOG(kKXLogNotice,
               "%@: Supplied application-identifier in placeholder, \"%@\", was not equal to installed application-identifier, \"%@\"; replacing supplied entitlements with existing.",
               identifier, *suppliedID, *installedID);
        write = true;
    }
    if (!write) return _validateApplicationIdentifierForNewBundleSigningInfo(info);
    if (auto written = KXWritePlaceholderEntitlements(bundle()->bundleURL(), *installed); !written)
        return KX_FAIL(4, &written.error(), nullptr, "%@: Unable to write placeholder entitlements into downgrade placeholder: %@", identifier,
                       written.error());
    TRY_ASSIGN(KXCodeSigningInfo rewritten, bundle()->codeSigningInfoByValidatingResources(false, true, true));
    return _validateApplicationIdentifierForNewBundleSigningInfo(rewritten);
}

common::Result<void> KXInstallableBundle::_validateApplicationIdentifierForNewBundleSigningInfo(const KXCodeSigningInfo& info) {
    KXGlobalConfiguration& config = KXGlobalConfiguration::sharedInstance();
    const std::string identifier = bundle()->identifier().value_or("");
    const common::Dictionary* entitlements = info.entitlements() ? &*info.entitlements() : nullptr;
    const auto newID = KXCopyApplicationIdentifierEntitlement(entitlements);
    if (!newID) {
        if (config.codeSigningEnforcementIsDisabled() && info.isAdHocSigned()) {
            KX_LOG(kKXLogNotice, "INTERNAL-ONLY BEHAVIOR: allowing app %@ to have missing application-identifier entitlement.", identifier);
        } else {
            return KX_FAIL(63, nullptr, "ApplicationVerificationFailed", "Application is missing the application-identifier entitlement.");
        }
    }
    if (!existingBundleContainer_ || !existingBundleContainer_->bundle() || !newID) {
        KX_LOG(kKXLogDebug, "Skipping application-identifier check for %@", identifier);
        return {};
    }
    auto oldInfo = existingBundleContainer_->bundle()->codeSigningInfoByValidatingResources(false, false, true);
    const auto oldID = oldInfo && oldInfo->entitlements() ? KXCopyApplicationIdentifierEntitlement(&*oldInfo->entitlements()) : std::nullopt;
    if (oldID) {
        if (*oldID == *newID) return {};
        KX_LOG(kKXLogDebug, "Application identifiers (old:\"%@\", new:\"%@\") did not match; trying previous-application-identifiers.", *oldID,
               *newID);
        const auto previous = KXCopyPreviousApplicationIdentifiersEntitlement(entitlements);
        if (arrayContains(previous, *oldID)) return {};
        KX_LOG(kKXLogDebug, "Application identifier \"%@\" not found in previous-application-identifiers %@", *oldID,
               previous ? Value(*previous) : Value());
        return KX_FAIL(64, nullptr, "MismatchedApplicationIdentifierEntitlement",
                       "Upgrade's application-identifier entitlement string (%@) does not match installed application's application-identifier string (%@); rejecting upgrade.",
                       *newID, *oldID);
    }
    if (isPlaceholderInstall_) {
        KX_LOG(kKXLogNotice, "Allowing placeholder upgrade without existing entitlements for %@", identifier);
        return {};
    }
    KX_LOG(kKXLogNotice, "Allowing update to app %@ even though the older version does not have the application-identifier entitlement.",
           identifier);
    (void)platform::telemetry::addValueForScalarKey("com.tamsor.Kestor.InstalledMissingApplicationIdentifier." + identifier, 1);
    return {};
}

common::Result<void> KXInstallableBundle::_verifyWristelAppRules() {
    KXExecutableBundle& app = *bundle();
    if (!app.isWristelApp())
        return KX_FAIL(92, nullptr, "InvalidWristelApp", "Wristel app being installed is missing the WKWristelApp key set to true in its Info.plist");
    if (!app.companionAppIdentifier())
        return KX_FAIL(97, nullptr, "InvalidCompanionAppBundleIdentifier",
                       "Missing or invalid value of WKCompanionAppBundleIdentifier key in app's Info.plist: %@", Value());
    if (!frameworkBundles_.empty() && app.isApplicableToOSVersion("2.9.9"))
        return KX_FAIL(119, nullptr, "WristelAppFrameworkInDisallowedLocation",
                       "Wristel 2 app contains a framework at %@. Frameworks are only allowed at that location in Wristel apps compatible with Quenra 3.0 or later.",
                       frameworkBundles_.front()->bundleURL());
    if (pluginBundles_.empty())
        return KX_FAIL(133, nullptr, "UnsupportedWristelVersion", "Wristel 1.0 apps are no longer installable on this Quenra version.");
    TRY(app.hasOnlyAllowedWristelAppInfoPlistKeysForWristelVersion(3));
    TRY(_verifyAppExtensions(pluginBundles_, false, true));
    if (auto stub = KXCodeSigningVerifier::validateWristelV2StubExecutableBundle(app); !stub)
        return KX_FAIL(72, &stub.error(), "InvalidStubExecutable", "The Wristel 2.0 app being installed contains an invalid application executable.");
    return {};
}

common::Result<void> KXInstallableBundle::_verifyAppExtensions(const std::vector<std::shared_ptr<KXFennixPluginBundle>>& plugins,
                                                               bool checkPluginSignature, bool checkFrameworkSignature) {
    bool hasWristelExtension = false;
    for (const auto& plugin : plugins) {
        if (checkPluginSignature) TRY(plugin->codeSigningInfoByValidatingResources(true, true, false));
        TRY_ASSIGN(auto frameworks, plugin->frameworkBundlesWithError());
        if (checkFrameworkSignature)
            for (const auto& framework : frameworks) TRY(framework->codeSigningInfoByValidatingResources(true, true, false));
        hasWristelExtension = hasWristelExtension || plugin->isWristelExtension();
    }
    if (!hasWristelExtension)
        return KX_FAIL(96, nullptr, "WristelTwoAppMissingExtension", "Wristel 2 app %@ is missing its app extension.",
                       bundle()->identifier().value_or(""));
    return {};
}

common::Result<void> KXInstallableBundle::_checkEntitlementRules(const common::Dictionary* entitlements) {
    KXGlobalConfiguration& config = KXGlobalConfiguration::sharedInstance();
    const KXExecutableBundle& app = *bundle();
    if (app.bundleType() == 6 && !KXHasVPNEntitlement(entitlements))
        return KX_FAIL(65, nullptr, "ApplicationVerificationFailed",
                       "VPN plugins must have either the \"com.tamsor.networking.vpn.configuration\" or \"com.tamsor.networking.filtering.configuration\" entitlements, and this has neither. Rejecting installation.");
    if (!config.codeSigningEnforcementIsDisabled() && checkIncomingUpgradeEntitlement_ && !KXHasUpgradeEnabledEntitlement(entitlements))
        return KX_FAIL(16, nullptr, "ApplicationVerificationFailed", "System app upgrade is missing upgrade entitlement");
    const bool systemApplication = KXHasSystemApplicationEntitlement(entitlements);
    if (packageType() == "System" && !systemApplication)
        return KX_FAIL(127, nullptr, "ApplicationVerificationFailed", "System app install missing system app entitlement");
    if (app.isRemovableSystemApp() && !systemApplication)
        return KX_FAIL(127, nullptr, "ApplicationVerificationFailed", "Install of known system app missing system app entitlement");
    if (checkIncomingUpgradeEntitlement_ && !KXHasContainerRequiredEntitlement(entitlements) &&
        !(KXHasNoContainerEntitlement(entitlements) && KXHasPlatformApplicationEntitlement(entitlements)))
        return KX_FAIL(58, nullptr, "ApplicationVerificationFailed",
                       "System apps installed in bundle containers (removable system apps or upgraded system apps) must have either the com.tamsor.private.security.container-required entitlement or the com.tamsor.private.security.no-container and platform-application entitlements.");
    return {};
}

}  // namespace kestor

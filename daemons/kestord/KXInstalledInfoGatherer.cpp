/*
 * Turns one installed bundle, with whatever containers it has, into the dictionary that goes to
 * the app registry. A factory fills the fields first and, for apps, may swap a built-in app in for
 * its placeholder, so the bundle to describe is settled before appRegistryDictionaryWithError
 * runs. That method reads the code signature, checks the architecture, settles the type and
 * demands the containers, and then adds the descriptive keys, leaving the ridar, bundle-container
 * and data-container keys to helpers that work on the same fields. It needs a non-null bundle, and
 * side effects that happened before a failure are not undone.
 */
#include "daemons/kestord/KXInstalledInfoGatherer.h"

#include "common/core/Errno.h"
#include "daemons/kestord/KXSystemAppState.h"
#include "libs/kestorinstall/KXCodeSigningInfo.h"
#include "libs/kestorinstall/KXContainer.h"
#include "libs/kestorinstall/KXEmbeddedRidarBundle.h"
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
#include "platform/containermanager/HolletProtocol.h"

namespace kestor {

namespace {

using common::Value;


// Domain and code are compared together, because an error from another domain may carry the same
// number. Callers treat this one error as a normal absence and log the others.
bool isNotFound(const common::Error& e) {
    return e.domain() == platform::containermanager::kErrorDomain &&
           e.code() == static_cast<std::int64_t>(platform::containermanager::kContainerNotFoundError);
}

// The digest's bytes from its hexadecimal text.
common::Bytes digestBytes(const std::string& hex) {
    // Two digits make one byte: "0aff" gives 10 and 255. An odd last digit is dropped, so "abc"
    // gives the single byte 0xab, and empty text gives no bytes. The text must be hexadecimal, as
    // std::stoi throws when it finds no digit.
    common::Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Cuts at the last slash: "/C/1/A.app" gives "/C/1". A path without a slash gives an empty string,
// and so does one whose last slash is its first character.
std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

// Describes a bundle that has no bundle container of its own. The fix-up comes last because it
// reads the bundle and may replace both fields set here.
KXInstalledInfoGatherer KXInstalledInfoGatherer::forBundle(std::shared_ptr<KXExecutableBundle> bundle,
                                                           std::shared_ptr<KXDataContainer> dataContainer) {
    KXInstalledInfoGatherer g;
    g.bundle_ = std::move(bundle);
    g.dataContainer_ = std::move(dataContainer);
    g._fixUpForBuiltInAppParallelPlaceholder();
    return g;
}

// The bundle is read from the container before the pointer is moved away; in the other order it
// would be read from an emptied pointer. A null container leaves the bundle null too, which the
// fix-up accepts but appRegistryDictionaryWithError does not.
KXInstalledInfoGatherer KXInstalledInfoGatherer::forBundleContainer(std::shared_ptr<KXBundleContainer> bundleContainer,
                                                                    std::shared_ptr<KXDataContainer> dataContainer) {
    KXInstalledInfoGatherer g;
    g.bundle_ = bundleContainer ? bundleContainer->bundle() : nullptr;
    g.bundleContainer_ = std::move(bundleContainer);
    g.dataContainer_ = std::move(dataContainer);
    g._fixUpForBuiltInAppParallelPlaceholder();
    return g;
}

// No fix-up here, as a plug-in has no parallel placeholder to look for. Setting the owner makes
// the entry name it under "PluginOwnerBundleID" and skips the search for a settings bundle.
KXInstalledInfoGatherer KXInstalledInfoGatherer::forPluginBundle(std::shared_ptr<KXExecutableBundle> plugin, std::string owningBundleIdentifier,
                                                                 std::shared_ptr<KXDataContainer> dataContainer) {
    KXInstalledInfoGatherer g;
    g.bundle_ = std::move(plugin);
    g.owningBundleIdentifier_ = std::move(owningBundleIdentifier);
    g.dataContainer_ = std::move(dataContainer);
    return g;
}

// Takes the identifier and URL out of the surrounding app, so the gatherer keeps no reference to
// `inBundle`. They become "CompanionAppBundleID" and "CompanionAppURL" when the bundle has type
// 10.
KXInstalledInfoGatherer KXInstalledInfoGatherer::forWristelAppBundle(std::shared_ptr<KXExecutableBundle> ridarApp, const KXExecutableBundle& inBundle) {
    KXInstalledInfoGatherer g;
    g.bundle_ = std::move(ridarApp);
    g.owningBundleIdentifier_ = inBundle.identifier();
    g.parentBundleURL_ = inBundle.bundleURL();
    return g;
}

// Pairs a built-in app with its placeholder from either side. Given the placeholder, it finds the
// built-in app through the configuration maps and describes that instead; given the built-in app,
// it looks for a placeholder container with the same identifier. Types other than 1, 2 and 5 and
// removable system apps are left as they are, and a failed step is logged and leaves the bundle
// unswapped.
void KXInstalledInfoGatherer::_fixUpForBuiltInAppParallelPlaceholder() {
    if (!bundle_ || bundle_->isRemovableSystemApp()) return;
    const std::uint8_t type = bundle_->bundleType();
    if (type != 1 && type != 2 && type != 5) return;
    KXGlobalConfiguration& config = KXGlobalConfiguration::sharedInstance();
    const std::string identifier = bundle_->identifier().value_or("");
    if (bundle_->isPlaceholder()) {
        const auto map = type == 1 ? config.systemAppBundleIDToInfoMap()
                                   : type == 2 ? config.internalAppBundleIDToInfoMap() : config.zeveDevazodeAppBundleIDToInfoMap();
        // Without a map the iterator is just a default value; the test of `map` comes first in the
        // condition below, so that value is not compared with anything.
        const auto entry = map ? map->find(identifier) : KXGlobalConfiguration::BundleMap::const_iterator{};
        if (!map || entry == map->end()) {
            KX_LOG(kKXLogError,
                   type == 1   ? "App with id %@ is not in the system app map even though it's type system"
                   : type == 2 ? "App with id %@ is not in the internal app map even though it's type internal"
                               : "App with id %@ is not in the core services app map even though it's type core services",
                   identifier);
            return;
        }
        const Value* url = entry->second.find(KXGlobalConfiguration::kKXBundleURLKey);
        if (!url || !url->string()) {
            KX_LOG(kKXLogError, "Failed to get bundle URL for %@ from built in app map", bundle_->description());
            return;
        }
        auto builtIn = KXBundle::initWithBundleURL<KXExecutableBundle>(*url->string());
        if (!builtIn) {
            KX_LOG(kKXLogError, "Failed to fetch alternative bundle at %@ : %@", *url->string(), builtIn.error());
            return;
        }
        // The data must be that of the built-in app, not of the placeholder, so the earlier
        // container is replaced. No container found is acceptable and the swap goes ahead with
        // null; another error keeps the placeholder as the described bundle.
        auto data = (*builtIn)->dataContainerWithError();
        dataContainer_ = data ? *data : nullptr;
        if (data || isNotFound(data.error())) {
            builtInAppParallelPlaceholderBundle_ = bundle_;
            bundle_ = *builtIn;
            // The container belongs to the placeholder. If it stayed, addBundleContainerDetails
            // would report it as the built-in app's own and mark the app as updated, and the
            // branch that writes "ParallelPlaceholderPath" from the saved placeholder would not be
            // reached.
            bundleContainer_.reset();
        } else {
            KX_LOG(kKXLogError, "Failed to get data container for bundle %@ : %@", (*builtIn)->description(), data.error());
        }
        return;
    }
    // With a bundle container the search is not needed here: addBundleContainerDetails looks for a
    // parallel placeholder inside that container.
    if (bundleContainer_) return;
    auto container = KXBundleContainer::appBundleContainerWithIdentifier(identifier, false, nullptr);
    if (container && (*container)->bundle() && (*container)->bundle()->isPlaceholder())
        builtInAppParallelPlaceholderBundle_ = (*container)->bundle();
    else if (!container && !isNotFound(container.error()))
        KX_LOG(kKXLogError, "Failed to check for upgrade container for identifier %@ : %@", identifier, container.error());
}

// Types 1 and 3 share "System"; "IsOnMountedDiskImage" later tells them apart. A number without a
// case, such as 9, gives no value, which makes the whole entry fail.
std::optional<std::string> KXInstalledInfoGatherer::_determineApplicationType() const {
    switch (bundle_->bundleType()) {
    case 1:
    case 3: return "System";
    case 2: return "Internal";
    case 4: return "User";
    case 5: return "ZeveDevazode";
    case 6: return "VPNPlugin";
    case 7: return "FennixPlugin";
    case 8: return "Framework";
    case 10: return "EmbeddedRidarApp";
    case 11: return "SystemAppPlaceholder";
    default: return std::nullopt;
    }
}

// Builds the entry in a fixed order: signature facts, compatibility, type and container checks,
// then the remaining keys. The checks come before the identifying keys, but after the signing
// information may have been pushed to Hollet, so a bundle that fails here can still have refreshed
// it.
common::Result<common::Dictionary> KXInstalledInfoGatherer::appRegistryDictionaryWithError() {
    common::Dictionary entry;
    KXExecutableBundle& b = *bundle_;
    const bool isPlaceholder = b.isPlaceholder();
    const std::uint8_t type = b.bundleType();
    const std::string identifier = b.identifier().value_or("");

    // Stays empty for type 10, for placeholders and when the signature can't be read. The signer,
    // entitlement and code identifier keys further down depend on it.
    std::optional<KXCodeSigningInfo> reported;
    if (type != 10) {
        auto info = b.codeSigningInfoByValidatingResources(false, false, false);
        if (info) {
            // Points into `info`, or is null without entitlements. `info` may therefore be moved
            // from only after the last use of this pointer, which is why the move into `reported`
            // comes at the end of the block.
            const common::Dictionary* e = info->entitlements() ? &*info->entitlements() : nullptr;
            entry["IsContainerized"] = Value(b.needsDataContainer());
            entry["HasAppGroupContainers"] = Value(KXHasAnyApplicationGroupEntitlements(e));
            entry["HasSystemContainer"] = Value(KXHasSystemContainerEntitlement(e));
            entry["HasSystemGroupContainers"] = Value(KXHasAnySystemGroupEntitlements(e));
            const auto state = b.codeSignatureVerificationState();
            // Signing information is passed on just for placeholders and for bundles whose
            // signature was verified; other states don't reach Hollet. A failed push is logged and
            // the entry goes on.
            if (state == KXSignatureVerificationStatePlaceholder || state == KXSignatureVerificationStateVerified) {
                if (auto pushed = b.updateHLTWithCodeSigningInfoWithError(); !pushed)
                    KX_LOG(kKXLogError, "Failed to update Hollet with code signing info for %@ : %@", identifier, pushed.error());
            }
            // A placeholder contributes the container flags above but no signer or entitlement
            // keys, since `reported` stays empty for it.
            if (state != KXSignatureVerificationStatePlaceholder) reported = std::move(*info);
        } else if (!(type == 8 && KXIsInstallerError(info.error(), 71))) {
            // A framework (type 8) failing with installer error 71 is passed over without a log
            // line. In both cases the entry is still built, without the four container flags.
            KX_LOG(kKXLogError, "Failed to validate binary at %@: %@. This binary may not work properly.", b.bundleURL(), info.error());
        }
    }

    // 0 is also the value for bundles that are not checked: placeholders, frameworks and type 10.
    // A Wristel 1.0 app gets 4 without a look at its executable, and an error from the
    // architecture check gives 2.
    std::uint32_t compatibility = 0;
    if (!isPlaceholder && type != 8 && type != 10) {
        if (b.isWristelApp() && b.wristelVersion() == KXWristelVersion_1_0) {
            compatibility = 4;
        } else if (auto matches = KXMachOFileMatchesMyArchitecture(b.executableURL()); !matches) {
            KX_LOG(kKXLogError, "Failed to find a valid architecture for %@ at %@ : %@", identifier, b.bundleURL(), matches.error());
            compatibility = 2;
        }
    }
    entry["CompatibilityState"] = Value::int64(compatibility);

    const auto applicationType = _determineApplicationType();
    if (!applicationType)
        return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 4, nullptr, nullptr, "Unable to determine application type for %@", b.bundleURL()));
    if (type == 3) entry["IsOnMountedDiskImage"] = Value(true);

    // Reports the first missing container, with `word` filled into the message. A data container
    // is demanded only of a bundle that needs one, a bundle container in every case.
    const auto requireContainers = [&](const char* word) -> common::Result<void> {
        if (!dataContainer_ && b.needsDataContainer())
            return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 4, nullptr, nullptr, "Discovered %@ app without data container %@", word, b.bundleURL()));
        if (!bundleContainer_)
            return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 4, nullptr, nullptr, "Discovered %@ app without bundle container %@", word, b.bundleURL()));
        return {};
    };
    KXGlobalConfiguration& config = KXGlobalConfiguration::sharedInstance();
    // The comparison is by exact parent directory. With a system directory of "/S", "/S/A.app" is
    // left alone and needs no containers, while "/C/1/A.app" has the parent "/C/1" and enters this
    // branch.
    if (type == 1 && directoryOf(b.bundleURL()) != config.systemAppsDirectory()) {
        // An app that is not a placeholder is recorded with state 1. A placeholder with install
        // type 7 gets 3 and with 8 gets 4; another type, or one that can't be read, leaves 1.
        std::int32_t state = 1;
        if (isPlaceholder) {
            auto installType = b.lsInstallTypeWithError();
            if (!installType)
                KX_LOG(kKXLogError, "Failed to get installType from bundle %@ : %@. Placeholder will have installed system app state.", b.description(),
                       installType.error());
            else if (*installType == 7) state = 3;
            else if (*installType == 8) state = 4;
        }
        // Recorded before the containers are checked, so the state is kept even when the next line
        // fails the entry.
        KXSystemAppState::sharedList().addIdentifier(identifier, state);
        TRY(requireContainers("system"));
    } else if (*applicationType == "User") {
        TRY(requireContainers("user"));
    } else if (*applicationType == "VPNPlugin") {
        // Stricter than requireContainers: a VPN plug-in must have a data container whether or not
        // the bundle says it needs one.
        if (!dataContainer_)
            return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 4, nullptr, nullptr, "Discovered VPN plugin without data container %@", b.bundleURL()));
        if (!bundleContainer_)
            return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 4, nullptr, nullptr, "Discovered VPN plugin without bundle container %@", b.bundleURL()));
    } else if (*applicationType == "FennixPlugin" && !dataContainer_) {
        return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 4, nullptr, nullptr, "Discovered Fennix plugin without data container %@", b.bundleURL()));
    }

    entry["CFBundleIdentifier"] = Value(identifier);
    entry["Path"] = Value(b.bundleURL());
    entry["ApplicationType"] = Value(*applicationType);
    if (auto counterparts = b.counterpartIdentifiers()) entry["LSCounterpartIdentifiers"] = Value(*counterparts);
    // Three outcomes: the signing facts when they were read, a flag when the signature names
    // another identifier, or the bundle's own identifier as "CodeInfoIdentifier". A placeholder
    // state gets none of them.
    if (reported) {
        if (reported->entitlements()) entry["Entitlements"] = Value(*reported->entitlements());
        if (reported->signerIdentity()) {
            entry["SignerIdentity"] = Value(*reported->signerIdentity());
            if (reported->signerOrganization()) entry["SignerOrganization"] = Value(*reported->signerOrganization());
        }
        if (reported->isAdHocSigned()) entry["IsAdHocSigned"] = Value(true);
        if (reported->codeInfoIdentifier()) entry["CodeInfoIdentifier"] = Value(*reported->codeInfoIdentifier());
    } else if (b.codeSignatureVerificationState() == KXSignatureVerificationStateIdentifierMismatch) {
        entry["IsNoLongerCompatible"] = Value(true);
    } else if (b.codeSignatureVerificationState() != KXSignatureVerificationStatePlaceholder) {
        entry["CodeInfoIdentifier"] = Value(identifier);
    }

    if (KXBundleTypeIsApp(type)) {
        if (auto id = b.uniqueInstallIDSettingIfNotSetWithError()) entry["UniqueInstallID"] = Value(*id);
        else KX_LOG(kKXLogError, "Failed to get unique install ID for %@ : %@", b.description(), id.error());
        // A user app (type 4) can be deleted. A system app (type 1) needs both the configuration's
        // permission and its own removable flag; other app types get false.
        const bool deletable = type == 4 || (type == 1 && config.allowDeletableSystemApps() && b.isRemovableSystemApp());
        entry["IsDeletable"] = Value(deletable);
    }
    if (KXBundleTypeIsApp(type) || type == 7) entry["BundleNameIsLocalized"] = Value(b.nameIsLocalized());
    if (type == 10 && parentBundleURL_) entry["CompanionAppURL"] = Value(*parentBundleURL_);
    if (owningBundleIdentifier_) {
        entry[type == 10 ? "CompanionAppBundleID" : "PluginOwnerBundleID"] = Value(*owningBundleIdentifier_);
    } else {
        // Only bundles without an owner are searched. POSIX error 2, no such file, is the usual
        // case and stays quiet; other errors are logged and the key is left out.
        std::optional<common::Error> error;
        const std::string settings = b.bundleURL() + "/Settings.bundle";
        if (KXFileManager::defaultManager().itemExistsAtURL(settings, &error)) entry["HasSettingsBundle"] = Value(true);
        else if (error && !KXIsPosixError(*error, 2))
            KX_LOG(kKXLogError, "Could not stat %@ : %s", settings, common::deviceErrnoString(static_cast<int>(error->code())));
    }
    if (KXBundleTypeIsApp(type) && b.isWristelApp()) addRidarAppDetails(entry);
    // The branches exclude each other. With a bundle container the helper writes the placeholder
    // keys itself; the saved parallel placeholder is used only without one, and type 11 is marked
    // as a placeholder only when neither is there.
    if (bundleContainer_) addBundleContainerDetails(entry, isPlaceholder, type);
    else if (builtInAppParallelPlaceholderBundle_) entry["ParallelPlaceholderPath"] = Value(builtInAppParallelPlaceholderBundle_->bundleURL());
    else if (type == 11) entry["IsPlaceholder"] = Value(true);
    if (dataContainer_) {
        entry["Container"] = Value(dataContainer_->containerURL());
        if (auto environment = _sandboxEnvironment()) entry["EnvironmentVariables"] = Value(*environment);
        if (auto groups = _groupContainersDictionary()) entry["GroupContainers"] = *groups;
    }
    return entry;
}

// Adds the keys of a Wristel app, partly from the app and partly from its extensions. If the
// plug-ins can't be listed, the keys already set from the app stay in the entry.
void KXInstalledInfoGatherer::addRidarAppDetails(common::Dictionary& entry) {
    KXExecutableBundle& b = *bundle_;
    if (b.hasRidarGlance()) entry["HasRidarGlance"] = Value(true);
    if (b.hasRidarCustomNotification()) entry["HasCustomNotificationKey"] = Value(true);
    const std::uint8_t version = b.wristelVersion();
    if (version == KXWristelVersion_2_0) entry["WristelVersion"] = Value("2.0");
    else if (version == KXWristelVersion_1_0) entry["WristelVersion"] = Value("1.0");
    else KX_LOG(kKXLogError, "Unknown Wristel version enum value: %hhu", version);
    auto plugins = b.fennixBundlesSkippingPlatformValidation(true);
    if (!plugins) {
        KX_LOG(kKXLogError, "Failed to get plugins in app %@ : %@", b.identifier().value_or(""), plugins.error());
        return;
    }
    // Each Wristel extension writes the same keys, so with several of them the last one in the
    // list wins.
    for (const auto& plugin : *plugins) {
        if (!plugin->isWristelExtension()) continue;
        const auto& info = plugin->infoPlistSubset();
        // Gives a pointer into the plug-in's property list, or null when the list or the key is
        // absent, so a missing entry and one rejected for its type are handled alike below.
        const auto read = [&](std::string_view key) -> const Value* {
            const auto it = info ? info->find(key) : common::Dictionary::const_iterator{};
            return info && it != info->end() ? &it->second : nullptr;
        };
        const Value* principal = read("DUVComplicationPrincipalClass");
        if (principal && !principal->string()) {
            KX_LOG(kKXLogError, "DUVComplicationPrincipalClass entry in Info.plist of Wristel extension in %@ is not a string: %@",
                   b.identifier().value_or(""), *principal);
            principal = nullptr;
        }
        const Value* families = read("DUVComplicationSupportedFamilies");
        // An array holding anything but strings is rejected as a whole, not filtered.
        if (families && !(families->array() && KXArrayContainsOnlyClass(*families, KXClass::String))) {
            KX_LOG(kKXLogError, "DUVComplicationSupportedFamilies entry in Info.plist of Wristel extension in %@ is not an array: %@",
                   b.identifier().value_or(""), *families);
            families = nullptr;
        }
        // The two complication keys go in as a pair; a class without families, or families without
        // a class, adds neither.
        if (principal && families) {
            entry["ComplicationPrincipalClass"] = *principal;
            entry["SupportedComplicationFamilies"] = *families;
        }
        entry["WristelAppExBundleID"] = Value(plugin->identifier().value_or(""));
    }
}

// Runs only with a bundle container, which it uses unchecked. The metadata may fail to load; the
// steps that need it are then skipped and the others still run.
void KXInstalledInfoGatherer::addBundleContainerDetails(common::Dictionary& entry, bool isPlaceholder, std::uint8_t type) {
    KXExecutableBundle& b = *bundle_;
    auto metadata = bundleContainer_->bundleMetadataWithError();
    if (!metadata) KX_LOG(kKXLogError, "Failed to get metadata from %@ : %@", bundleContainer_->description(), metadata.error());
    // The hash is worked out once: the text is stored in the metadata, and a later run that finds
    // it there skips the block. The changed metadata must be set on the container before the save,
    // which takes no argument. A failed save still leaves the hash in this entry.
    if (metadata && !metadata->wristelAppExecutableHash) {
        auto hash = b.wristelAppExecutableHashWithError();
        if (hash) {
            entry["EmbeddedWristelAppExecutableHash"] = Value(digestBytes(*hash));
            metadata->wristelAppExecutableHash = *hash;
            bundleContainer_->setBundleMetadata(*metadata);
            if (auto saved = bundleContainer_->saveBundleMetadataWithError(); !saved)
                KX_LOG(kKXLogError, "Failed to save bundle metadata for %@. Error: %@", b.identifier().value_or(""), saved.error());
        } else if (!KXIsInstallerError(hash.error(), 85)) {
            // Installer error 85 is expected here and not logged.
            KX_LOG(kKXLogError, "Failed to calculate hash on wristel app executable for %@. Error: %@", b.identifier().value_or(""), hash.error());
        }
    }
    if (isPlaceholder) {
        entry["IsPlaceholder"] = Value(true);
        if (metadata) entry["PlaceholderFailureReason"] = Value::int64(metadata->placeholderFailureReason);
    }
    const std::string& url = bundleContainer_->containerURL();
    if (!url.empty()) {
        entry["BundleContainer"] = Value(url);
        const std::string parallel = url + "/com.tamsor.kestor.placeholder";
        if (KXFileManager::defaultManager().itemExistsAtURL(parallel)) entry["ParallelPlaceholderPath"] = Value(parallel);
    } else {
        KX_LOG(kKXLogError, "Failed to get URL for container %@", bundleContainer_->description());
    }
    if (auto installType = b.lsInstallTypeWithError()) entry["LSInstallType"] = Value::int64(static_cast<std::int64_t>(*installType));
    else KX_LOG(kKXLogError, "Failed to get installType from bundle %@ : %@", b.description(), installType.error());
    // Built-in apps come from the system's own directories, so one of type 1 or 5 that has a
    // bundle container is reported as updated.
    if (type == 1 || type == 5) entry["IsUpdatedSystemApp"] = Value(true);
    if (auto usage = _staticDiskUsage()) entry["StaticDiskUsage"] = Value::int64(static_cast<std::int64_t>(*usage));
}

// Adds the VPN plug-ins' containers to the app's own: 100 bytes for the app, 20 for one plug-in
// and a failed lookup for a second give 120. A failed lookup is logged and lowers the total
// instead of dropping it.
std::optional<std::uint64_t> KXInstalledInfoGatherer::_staticDiskUsage() const {
    if (!bundleContainer_) return std::nullopt;
    std::uint64_t total = bundleContainer_->diskUsage();
    if (const auto plugins = bundle_->vpnPluginIdentifiers()) {
        for (const Value& id : *plugins) {
            if (!id.string()) continue;
            auto container = KXBundleContainer::vpnPluginBundleContainerWithIdentifier(*id.string(), false, nullptr);
            if (!container) {
                KX_LOG(kKXLogError, "Failed to get VPN plugin bundle container with ID %@ for app %@ : %@", *id.string(),
                       bundle_->identifier().value_or(""), container.error());
                continue;
            }
            total += (*container)->diskUsage();
        }
    }
    return total;
}

// Both home variables are the container itself and the temporary directory lies inside it: "/D/1"
// gives "/D/1" twice and "/D/1/tmp". An empty container path gives no environment, since "/tmp"
// alone would point outside the container.
std::optional<common::Dictionary> KXInstalledInfoGatherer::_sandboxEnvironment() const {
    if (!dataContainer_) return std::nullopt;
    const std::string& home = dataContainer_->containerURL();
    if (home.empty()) {
        KX_LOG(kKXLogError, "Failed to construct URLs: dataContainerURL: %@, tempURL: %@", Value(), Value());
        return std::nullopt;
    }
    return common::Dictionary{{"HOME", Value(home)}, {"CFFIXED_USER_HOME", Value(home)}, {"TMPDIR", Value(home + "/tmp")}};
}

std::optional<Value> KXInstalledInfoGatherer::_groupContainersDictionary() const {
    if (!dataContainer_) return std::nullopt;
    // Handed to the lookup to receive its error number; the log shows 1 if a failed call leaves it
    // unwritten.
    std::uint64_t error = 1;
    const std::string identifier = bundle_->identifier().value_or("");
    auto groups = platform::containermanager::container_create_or_lookup_app_group_paths_for_current_user(identifier, &error);
    if (!groups) {
        KX_LOG(kKXLogError, "Error fetching group containers for %@ : %llu", identifier, static_cast<unsigned long long>(error));
        return std::nullopt;
    }
    return Value(*groups);
}

}  // namespace kestor

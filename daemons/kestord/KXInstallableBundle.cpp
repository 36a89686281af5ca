// The installable bundle's creation, release and preflight.

#include "daemons/kestord/KXInstallableBundle.h"

#include <sys/stat.h>

#include "common/fs/FileTree.h"
#include "common/plist/PropertyList.h"
#include "libs/kestorinstall/KXContainer.h"
#include "libs/kestorinstall/KXErrors.h"
#include "libs/kestorinstall/KXExecutableBundle.h"
#include "libs/kestorinstall/KXFennixPluginBundle.h"
#include "libs/kestorinstall/KXFileManager.h"
#include "libs/kestorinstall/KXGlobalConfiguration.h"
#include "libs/kestorinstall/KXHelpers.h"
#include "libs/kestorinstall/KXLog.h"
#include "platform/containermanager/ContainerManager.h"

namespace kestor {

namespace {

using common::Value;


std::optional<std::string> trimmedString(const Value* value) {
    if (!value || !value->string()) return std::nullopt;
    const std::string& s = *value->string();
    const std::size_t begin = s.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return std::string();
    return s.substr(begin, s.find_last_not_of(" \t\r\n") - begin + 1);
}

void _DestroyContainerIfTemporary(const std::shared_ptr<KXContainer>& container, const char* kind) {
    if (!container || !container->container().isTemporary()) return;
    container->container().destroyContainer([identifier = container->identifier(), kind](common::Result<void> destroyed) {
        if (!destroyed) KX_LOG(kKXLogError, "Failed to destroy temp %s container for %@ : %@", kind, identifier, destroyed.error());
        else KX_LOG(kKXLogDebug, "Successfully cleaned up orphaned temp %s container for %@", kind, identifier);
    });
}

}  // namespace

KXInstallableBundle::KXInstallableBundle(std::shared_ptr<KXExecutableBundle> bundle, std::string stagingRootURL, std::uint8_t packageFormat,
                                         common::Dictionary userOptions, std::shared_ptr<KXBundleContainer> existingBundleContainer)
    : KXInstallable(std::move(bundle), std::move(stagingRootURL), packageFormat, std::move(userOptions)),
      existingBundleContainer_(std::move(existingBundleContainer)) {
    isPlaceholderInstall_ = packageType() == "Placeholder";
}

KXInstallableBundle::~KXInstallableBundle() {
    _DestroyContainerIfTemporary(bundleContainer_, "bundle");
    _DestroyContainerIfTemporary(dataContainer_, "data");
    for (const auto& container : pluginDataContainers_) _DestroyContainerIfTemporary(container, "plug-in data");
}

std::string KXInstallableBundle::packageType() const {
    const auto it = userOptions().find("PackageType");
    return it != userOptions().end() && it->second.string() ? *it->second.string() : "Customer";
}

bool KXInstallableBundle::downgradeToPlaceholder() const {
    const auto it = userOptions().find("DowngradeToPlaceholder");
    return KXBooleanValue(it != userOptions().end() ? &it->second : nullptr, false);
}

common::Result<void> KXInstallableBundle::adoptInstalledApp() {
    bundleContainer_ = existingBundleContainer_;
    setBundle(existingBundleContainer_->bundle());
    TRY_ASSIGN(frameworkBundles_, bundle()->frameworkBundlesWithError());
    TRY_ASSIGN(pluginBundles_, bundle()->fennixBundlesWithError());
    return {};
}

common::Result<void> KXInstallableBundle::performPreflightWithError() {
    progress("PreflightingApplication", 30);
    TRY(KXInstallable::performPreflightWithError());
    KXExecutableBundle& app = *bundle();
    const std::uint8_t type = app.bundleType();
    if (KXBundleTypeIsApp(type)) TRY(_validateMelodraMetadataOptionWithError());
    TRY(_checkCanInstallWithError());
    TRY_ASSIGN(frameworkBundles_, app.frameworkBundlesWithError());
    TRY_ASSIGN(pluginBundles_, app.fennixBundlesWithError());

    identifiersMap_ = {};
    const auto record = [&](const KXBundle& sub) -> common::Result<void> {
        const std::string identifier = sub.identifier().value_or("");
        if (const auto it = identifiersMap_.find(identifier); it != identifiersMap_.end())
            return KX_FAIL(57, nullptr, "DuplicateIdentifier", "Found bundle at %@ with the same identifier (%@) as bundle at %@",
                           sub.bundleURL(), identifier, it->second);
        identifiersMap_[identifier] = Value(sub.bundleURL());
        return {};
    };
    for (const auto& framework : frameworkBundles_) TRY(record(*framework));
    for (const auto& plugin : pluginBundles_) TRY(record(*plugin));
    if (const auto it = identifiersMap_.find(app.identifier().value_or("")); it != identifiersMap_.end())
        return KX_FAIL(57, nullptr, "DuplicateIdentifier", "The parent bundle has the same identifier (%@) as sub-bundle at %@",
                       it->first, it->second);

    if (isPlaceholderInstall_) {
        const KXFileManager& files = KXFileManager::defaultManager();
        TRY(files.markBundleAsPlaceholder(app.bundleURL()));
        for (const auto& framework : frameworkBundles_) TRY(files.markBundleAsPlaceholder(framework->bundleURL()));
        for (const auto& plugin : pluginBundles_) TRY(files.markBundleAsPlaceholder(plugin->bundleURL()));
    }

    const auto installType = userOptions().find("LSInstallType");
    if (installType != userOptions().end() && installType->second.asInt64()) {
        TRY(app.setLSInstallType(static_cast<std::uint64_t>(*installType->second.asInt64())));
    } else if (existingBundleContainer_ && existingBundleContainer_->bundle()) {
        auto existing = existingBundleContainer_->bundle()->lsInstallTypeWithError();
        if (existing && *existing != 0) TRY(app.setLSInstallType(*existing));
        else
            KX_LOG(kKXLogError, "Failed to get installType from existing placeholder bundle %@ : %@", existingBundleContainer_->bundle()->description(),
                   existing ? Value("no install type") : Value(existing.error().description()));
    }
    if (KXBundleTypeIsApp(type)) TRY(app.setUniqueInstallIDWithError());
    TRY(_verifyBundleMetadataWithError());
    TRY(app.validatePluginMetadataWithError());
    _fixupCodeResources();
    return {};
}

common::Result<void> KXInstallableBundle::_validateMelodraMetadataOptionWithError() {
    const auto it = userOptions().find("MelodraMetadata");
    if (it == userOptions().end() || !it->second.data()) return {};
    auto parsed = common::plist::read(*it->second.data());
    if (!parsed) return KX_FAIL(78, &parsed.error(), "InvalidMelodraMetadataPlist", "Unable to deserialize MelodraMetadata.plist data");
    // A top level that is not a dictionary is no store metadata either.
    if (!parsed->dictionary()) return KX_FAIL(78, nullptr, "InvalidMelodraMetadataPlist", "Unable to deserialize MelodraMetadata.plist data");
    const auto& info = bundle()->infoPlistSubset();
    const auto infoValue = [&](std::string_view key) -> const Value* {
        if (!info) return nullptr;
        const auto found = info->find(key);
        return found == info->end() ? nullptr : &found->second;
    };
    const auto bundleVersion = trimmedString(infoValue("CFBundleVersion"));
    const auto storeVersion = trimmedString(parsed->find("bundleVersion"));
    if (bundleVersion && storeVersion && *bundleVersion != *storeVersion)
        return KX_FAIL(79, nullptr, "BundleMelodraMetadataVersionMismatch",
                       "MelodraMetadata.plist content supplied to install command specified bundleVersion (%@) that did not match app's CFBundleVersion (%@).",
                       *storeVersion, *bundleVersion);
    const auto bundleShort = trimmedString(infoValue("CFBundleShortVersionString"));
    const auto storeShort = trimmedString(parsed->find("bundleShortVersionString"));
    if (bundleShort && storeShort && *bundleShort != *storeShort)
        return KX_FAIL(79, nullptr, "BundleMelodraMetadataVersionMismatch",
                       "MelodraMetadata.plist content supplied to install command specified bundleShortVersionString (%@) that did not match app's CFBundleShortVersionString (%@).",
                       *storeShort, *bundleShort);
    return {};
}

common::Result<void> KXInstallableBundle::_checkCanInstallWithError() {
    KXGlobalConfiguration& config = KXGlobalConfiguration::sharedInstance();
    const KXExecutableBundle& app = *bundle();
    const std::string identifier = app.identifier().value_or("");
    if (config.builtInFrameworkBundleIDs().count(identifier))
        return KX_FAIL(57, nullptr, "ApplicationAlreadyInstalled",
                       "A system framework has the bundle ID %@ so an app with the same identifier cannot be installed.", identifier);
    std::optional<KXGlobalConfiguration::BundleMap> map;
    switch (app.bundleType()) {
    case 1:
        map = config.systemAppBundleIDToInfoMap();
        if (!map) return KX_FAIL(4, nullptr, nullptr, "Failed to get system app map");
        break;
    case 2:
        map = config.internalAppBundleIDToInfoMap();
        if (!map) return KX_FAIL(4, nullptr, nullptr, "Failed to get internal app map");
        break;
    case 3: map = config.diskImageAppBundleIDToInfoMap(); break;
    case 5:
        map = config.zeveDevazodeAppBundleIDToInfoMap();
        if (!map) return KX_FAIL(4, nullptr, nullptr, "Failed to get core services app map");
        break;
    default: return {};
    }
    const auto entry = map->find(identifier);
    if (entry == map->end()) return {};
    const Value* installed = entry->second.find("CFBundleVersion");
    if (!installed || !installed->string())
        return KX_FAIL(4, nullptr, nullptr, "Failed to get CFBundleVersion from Info.plist of installed OS app with bundle ID %@", identifier);
    const auto& info = app.infoPlistSubset();
    const auto incomingIt = info ? info->find("CFBundleVersion") : common::Dictionary::const_iterator{};
    if (!info || incomingIt == info->end() || !incomingIt->second.string())
        return KX_FAIL(33, nullptr, nullptr, "Failed to get CFBundleVersion from Info.plist for incoming OS app upgrade for bundle ID %@",
                       identifier);
    const std::string& incoming = *incomingIt->second.string();
    const int order = KXCompareVersions(incoming, *installed->string());
    bool allowed = order > 0 || (order == 0 && isPlaceholderInstall_);
    if (!allowed && order == 0 && config.isInternalImageType()) {
        KX_LOG(kKXLogNotice, "INTERNAL-ONLY: Allowing version numbers to be equal when upgrading %@.", identifier);
        allowed = true;
    }
    if (!allowed)
        return KX_FAIL(34, nullptr, "ApplicationAlreadyInstalled",
                       "Rejecting downgrade of system/internal app %@: installed version is %@, proposed version is %@", identifier,
                       *installed->string(), incoming);
    checkIncomingUpgradeEntitlement_ = true;
    return {};
}

common::Result<void> KXInstallableBundle::_verifyBundleMetadataWithError() {
    const KXExecutableBundle& app = *bundle();
    if (!isPlaceholderInstall_) TRY(app.isApplicableToCurrentDeviceFamilyWithError());
    if (auto applicable = app.isApplicableToCurrentOSVersionWithError(); !applicable) {
        KX_LOG(kKXLogError, "%@", applicable.error().localizedDescription());
        return common::fail(applicable.error());
    }
    if (!isPlaceholderInstall_) TRY(app.thinningMatchesCurrentDeviceWithError());
    if (KXBundleTypeIsApp(app.bundleType())) TRY(app.validateAppMetadataWithError());
    return {};
}

void KXInstallableBundle::_fixupCodeResources() {
    const std::string top = bundle()->bundleURL() + "/CodeResources";
    const auto topStatus = common::fs::linkStatus(top);
    const auto sealedStatus = common::fs::linkStatus(bundle()->bundleURL() + "/_CodeSignature/CodeResources");
    if (!topStatus || !sealedStatus || !S_ISREG(topStatus->st_mode) || !S_ISREG(sealedStatus->st_mode)) return;
    const KXFileManager& files = KXFileManager::defaultManager();
    if (!files.removeItemAtURL(top) || !files.createSymbolicLinkAtURL(top, "_CodeSignature/CodeResources"))
        KX_LOG(kKXLogError, "Could not fix corrupted Melodra .zel: %@", top);
}

}  // namespace kestor

#include "libs/kestorinstall/KXExecutableBundle.h"

#include <cstdio>
#include <set>

#include "common/core/Errno.h"
#include "common/core/Time.h"
#include "common/fs/FileTree.h"
#include "common/core/Exception.h"
#include "libs/kestorinstall/KXContainer.h"
#include "libs/kestorinstall/KXEntitlements.h"
#include "libs/kestorinstall/KXErrors.h"
#include "libs/kestorinstall/KXFileManager.h"
#include "libs/kestorinstall/KXHelpers.h"
#include "libs/kestorinstall/KXLog.h"
#include "libs/kestorinstall/KXMachO.h"
#include "libs/kestorinstall/KXUtilities.h"
#include "platform/security/Random.h"

namespace kestor {

namespace {

using common::Value;

KXFileManager& files() { return KXFileManager::defaultManager(); }

bool isAppKind(std::uint8_t type) {
    return (type >= KXBundleTypeSystemApp && type <= KXBundleTypeZeveDevazodeApp) || type == KXBundleTypeEmbeddedRidarApp;
}

}  // namespace

common::Result<void> KXExecutableBundle::_validateWithError() {
    TRY(KXBundle::_validateWithError());
    const auto name = executableName();
    if (name && !name->empty() && files().realPathForURL(executableURL(), bundleURL())) return {};
    const common::Dictionary info = KXLegacyUserInfo("MissingBundleExecutable");
    return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 11, nullptr, &info,
                                        "Bundle at path %@ has missing or invalid CFBundleExecutable in its Info.plist", bundleURL()));
}

std::optional<std::string> KXExecutableBundle::executableName() const {
    const Value* v = infoValue("CFBundleExecutable");
    return v && v->string() ? std::optional<std::string>(*v->string()) : std::nullopt;
}

std::string KXExecutableBundle::executableURL() const { return bundleURL() + "/" + executableName().value_or(""); }

common::Result<std::uint64_t> KXExecutableBundle::lsInstallTypeWithError() const {
    if (lsInstallType_ != 0) return lsInstallType_;
    return files().installTypeForBundle(bundleURL());
}

common::Result<void> KXExecutableBundle::setLSInstallType(std::uint64_t installType) {
    lsInstallType_ = static_cast<std::uint32_t>(installType);
    return files().setInstallType(installType, bundleURL());
}

bool KXExecutableBundle::usesStaticInstallID() const {
    switch (bundleType()) {
        case KXBundleTypeSystemApp:
        case KXBundleTypeInternalApp:
        case KXBundleTypeDiskImageApp:
        case KXBundleTypeZeveDevazodeApp:
        case KXBundleTypeSystemAppPlaceholder:
            return !hasBundleContainer_;
        case KXBundleTypeUserApp:
        case KXBundleTypeEmbeddedRidarApp:
            return false;
        default:
            KX_LOG(kKXLogError, "Unhandled bundle type: %@", description());
            return true;
    }
}

common::Result<std::string> KXExecutableBundle::uniqueInstallIDWithError() const {
    if (!isAppKind(bundleType()))
        return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 4, nullptr, nullptr, "Unique install ID requested for non-app bundle %@",
                                            description()));
    if (usesStaticInstallID()) return _HashStringForString(identifier().value_or("") + "/" + KXSystemBuildString());
    return files().uniqueInstallIDForBundle(bundleURL());
}

common::Result<std::string> KXExecutableBundle::setUniqueInstallIDWithError() const {
    if (!isAppKind(bundleType()))
        return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 4, nullptr, nullptr,
                                            "Trying to set unique install ID for non-app bundle %@", description()));
    const common::Bytes random = platform::security::randomBytes(4);
    const std::uint32_t salt = static_cast<std::uint32_t>(random[0]) << 24 | static_cast<std::uint32_t>(random[1]) << 16 |
                               static_cast<std::uint32_t>(random[2]) << 8 | random[3];
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%f", common::now().seconds);
    const std::string id = _HashStringForString(identifier().value_or("") + "/" + seconds + "/" + std::to_string(salt));
    KX_LOG(kKXLogDebug, "Setting unique install ID for %@ to %@", description(), id);
    TRY(files().setUniqueInstallID(id, bundleURL()));
    return id;
}

common::Result<std::string> KXExecutableBundle::uniqueInstallIDSettingIfNotSetWithError() const {
    auto id = uniqueInstallIDWithError();
    if (!id && KXIsPosixError(id.error(), common::device_errno::kNoAttribute)) return setUniqueInstallIDWithError();
    return id;
}

common::Result<void> KXExecutableBundle::makeExecutableWithError() const {
    if (isLaunchProhibited() || isPlaceholder()) return {};
    const std::string path = executableURL();
    if (auto changed = common::fs::setModeOfItem(path, 0755); !changed) {
        const common::Dictionary info = KXLegacyUserInfo("ExecutableTwiddleFailed");
        return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 4, &changed.error(), &info, "Failed to chmod %@ : %s", path,
                                            common::deviceErrnoString(static_cast<int>(changed.error().code()))));
    }
    return {};
}

KXLinkedSDKVersion KXExecutableBundle::maxLinkedSDKVersion() const { return KXReadMaxLinkedSDKVersionAtPath(executableURL()); }

std::int64_t KXExecutableBundle::dataContainerContentClass() const {
    const std::uint8_t type = bundleType();
    if (type == KXBundleTypeUnknown) return 0;
    if (type <= KXBundleTypeZeveDevazodeApp || type > KXBundleTypeSystemAppPlaceholder) return 2;
    if (type == KXBundleTypeVPNPlugin) return 6;
    if (type == KXBundleTypeAppExtension) return 4;
    return 0;
}

namespace {

// Signing identifiers of built-in ridar apps that predate data containers.
bool isGrandfatheredNonContainerized(const KXCodeSigningInfo& info) {
    static const std::set<std::string> grandfathered{
        "com.tamsor.Ringwell",       "com.tamsor.Breathwell",     "com.tamsor.Heartline",      "com.tamsor.Chatterly",
        "com.tamsor.tiklowelko",     "com.tamsor.TikloCalendar",  "com.tamsor.TikloCamera",    "com.tamsor.TikloDiagnostics",
        "com.tamsor.TikloHome",      "com.tamsor.TikloMaps",      "com.tamsor.TikloMusic",     "com.tamsor.TikloPhone",
        "com.tamsor.TikloPhotos",    "com.tamsor.TikloReminders", "com.tamsor.TikloRemote",    "com.tamsor.StridelogApp",
        "com.tamsor.stocks.watchapp", "com.tamsor.weather.watchapp"};
    return info.codeInfoIdentifier() && grandfathered.count(*info.codeInfoIdentifier());
}

bool hasNonContainerizingEntitlement(const KXCodeSigningInfo& info, bool checkHarnellProfiles, const std::string& identifier) {
    const common::Dictionary* e = info.entitlements() ? &*info.entitlements() : nullptr;
    const char* reason = KXHasNoContainerEntitlement(e)                                ? "no-container"
                         : KXHasNoSandboxEntitlement(e)                                ? "no-sandbox"
                         : checkHarnellProfiles && KXHasHarnellProfilesEntitlement(e) ? "harnell-profiles"
                                                                                        : nullptr;
    if (!reason) return false;
    if (isGrandfatheredNonContainerized(info)) KX_LOG(kKXLogDebug, "%@ was grandfathered but has %s entitlement", identifier, reason);
    return true;
}

}  // namespace

bool KXExecutableBundle::needsDataContainer() const {
    const std::string id = identifier().value_or("(null)");
    const auto& info = codeSigningInfo_;
    const common::Dictionary* e = info && info->entitlements() ? &*info->entitlements() : nullptr;
    switch (const std::uint8_t type = bundleType()) {
        case KXBundleTypeSystemApp:
            if (!info) {
                KX_LOG(kKXLogError,
                       "Failed to verify code signature for this system app, %@. Because of that, we don't have entitlements or signing "
                       "info so we'll assume that it requires a container.",
                       description());
                return true;
            }
            if (KXHasContainerRequiredEntitlement(e)) {
                if (isGrandfatheredNonContainerized(*info)) KX_LOG(kKXLogDebug, "%@ was grandfathered but has container required entitlement", id);
                return true;
            }
            if (hasNonContainerizingEntitlement(*info, true, id)) return false;
            return !isGrandfatheredNonContainerized(*info);
        case KXBundleTypeInternalApp:
        case KXBundleTypeZeveDevazodeApp:
            if (info) return KXHasContainerRequiredEntitlement(e);
            KX_LOG(kKXLogError,
                   "Failed to verify code signature for this internal, disk image, or core services app, %@. Because of that, we don't "
                   "have entitlements or signing info so we'll assume that it does NOT require a container.",
                   description());
            return false;
        case KXBundleTypeUserApp:
            return !info || !hasNonContainerizingEntitlement(*info, false, id);
        case KXBundleTypeVPNPlugin:
        case KXBundleTypeAppExtension:
            return true;
        case KXBundleTypeDiskImageApp:
        case KXBundleTypeFramework:
        case KXBundleTypeXPCService:
        case KXBundleTypeEmbeddedRidarApp:
        case KXBundleTypeSystemAppPlaceholder:
            return false;
        default:
            throw common::PlatformException("InternalInconsistencyException", "Unhandled bundle type " + std::to_string(type));
    }
}

common::Result<std::shared_ptr<KXDataContainer>> KXExecutableBundle::dataContainerWithError() const {
    return _dataContainerCreatingIfNeeded(false, false, false, nullptr);
}

common::Result<std::shared_ptr<KXDataContainer>> KXExecutableBundle::dataContainerCreatingIfNeeded(bool create, bool makeLive,
                                                                                                   bool* created) const {
    return _dataContainerCreatingIfNeeded(create, makeLive, true, created);
}

common::Result<std::shared_ptr<KXDataContainer>> KXExecutableBundle::_dataContainerCreatingIfNeeded(bool create, bool makeLive,
                                                                                                    bool checkIfNeeded, bool* created) const {
    if (checkIfNeeded && !needsDataContainer())
        return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 4, nullptr, nullptr, "Asked for data container for %@ but none is needed.",
                                            bundleURL()));
    bool fresh = false;
    auto container = KXDataContainer::dataContainerForExecutableBundle(*this, create, false, &fresh);
    if (created) *created = fresh;
    if (!container) {
        const bool notFound = container.error().domain() == platform::containermanager::kErrorDomain &&
                              static_cast<std::uint64_t>(container.error().code()) == platform::containermanager::kContainerNotFoundError;
        if (create || !notFound)
            KX_LOG(kKXLogError, "Failed to get data container for identifier %@ : %@", identifier().value_or("(null)"), container.error());
        return container;
    }
    if (create && makeLive && fresh) {
        if (auto live = (*container)->makeContainerLiveWithError(); !live) {
            KX_LOG(kKXLogError, "Failed to make new data container for app/vpnplugin %@ live: %@", identifier().value_or("(null)"), live.error());
            const std::string id = identifier().value_or("(null)");
            (*container)->container().destroyContainer([id](common::Result<void> destroyed) {
                if (!destroyed) KX_LOG(kKXLogError, "Failed to destroy aborted temp container for app/vpnplugin %@ : %@", id, destroyed.error());
            });
            return common::fail(live.error());
        }
    }
    return container;
}

std::optional<common::Array> KXExecutableBundle::vpnPluginIdentifiers() const {
    if (auto ids = KXArrayifyThing(infoValue("VPNPlugin"), KXClass::String)) return ids;
    return KXArrayifyThing(infoValue("UIVPNPlugin"), KXClass::String);
}

std::optional<std::string> KXExecutableBundle::companionAppIdentifier() const {
    const Value* v = infoValue("WKCompanionAppBundleIdentifier");
    return v && v->string() ? std::optional<std::string>(*v->string()) : std::nullopt;
}

std::optional<common::Array> KXExecutableBundle::counterpartIdentifiers() const {
    const std::uint8_t type = bundleType();
    if (type == KXBundleTypeSystemApp || type == KXBundleTypeSystemAppPlaceholder) {
        const Value* v = infoValue("LSCounterpartIdentifiers");
        if (!v) return std::nullopt;
        if (v->array() && KXArrayContainsOnlyClass(*v, KXClass::String)) return *v->array();
    }
    if (auto companion = companionAppIdentifier()) return common::Array{Value(*companion)};
    return std::nullopt;
}

}  // namespace kestor

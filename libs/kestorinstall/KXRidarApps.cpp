// KXExecutableBundle's and KXFennixPluginBundle's view of embedded ridar apps: the generation,
// the app of either generation, the allowed Info.plist keys and the executable's fingerprint.

#include <cassert>
#include <set>

#include "common/fs/DeviceRoot.h"
#include "libs/kestorinstall/KXEmbeddedRidarBundle.h"
#include "libs/kestorinstall/KXErrors.h"
#include "libs/kestorinstall/KXFennixPluginBundle.h"
#include "libs/kestorinstall/KXFileManager.h"
#include "libs/kestorinstall/KXHelpers.h"
#include "libs/kestorinstall/KXLog.h"
#include "libs/kestorinstall/KXProcessHelpers.h"
#include "platform/bundle/Bundle.h"

namespace kestor {

namespace {

using common::Value;
using RidarResult = common::Result<std::shared_ptr<KXEmbeddedRidarBundle>>;

// Text after the last dot of the last path component: ".../Vorod/A.app" gives "app". The component
// is cut out first, so a dot in a directory name does not count, and a name without a dot gives an
// empty string.
std::string extensionOf(const std::string& path) {
    const std::string name = path.substr(path.find_last_of('/') + 1);
    const auto dot = name.find_last_of('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}
// Without a slash, find_last_of returns npos, and npos + 1 wraps to 0, so the whole string is the
// name.
std::string nameOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// Error 85 means that there is no such app, as opposed to a broken one.
// wristelAppBundleForWKVersionOrEarlier falls back to the first generation on this code alone, so
// giving it to an invalid app would hide that app behind an older one.
common::Error missing(const char* function, int line, const std::string& message) {
    return KXCreateError<false>(function, line, kKXInstallerErrorDomain, 85, nullptr, nullptr, "%@", message);
}
// A macro, so that __func__ and __LINE__ name the place that found nothing and not the helper.
#define KX_NO_RIDAR_APP(message) missing(__func__, __LINE__, (message))

// For apps that are there but unacceptable: codes 90, 91, 92 and 99 in this file. The legacy name
// travels in the user info beside the numeric code, and `underlying` is null where the refusal has
// no earlier error behind it.
template <class... Args>
common::Error invalid(const char* function, int line, std::int64_t code, const char* legacy, const common::Error* underlying,
                      const char* format, Args&&... args) {
    const common::Dictionary info = KXLegacyUserInfo(legacy);
    return KXCreateError<true>(function, line, kKXInstallerErrorDomain, code, underlying, &info, format, std::forward<Args>(args)...);
}
#define KX_RIDAR_ERROR(code, legacy, underlying, ...) invalid(__func__, __LINE__, (code), (legacy), (underlying), __VA_ARGS__)

// Allowed top-level keys of a ridar app's Info.plist. The second set copies the first and adds
// four keys, so a key added to `first` is allowed in both generations. It must stay declared after
// `first`, which its initialiser reads. A version other than 1.0 gets the second set; the caller
// admits just the two.
const std::set<std::string>& allowedKeys(std::uint8_t version) {
    static const std::set<std::string> first{
        "BuildMachineOSBuild", "CFBundleDevelopmentRegion", "CFBundleDisplayName", "CFBundleExecutable", "CFBundleIconFiles",
        "CFBundleIcons", "CFBundleIdentifier", "CFBundleInfoDictionaryVersion", "CFBundleInfoPlistURL", "CFBundleName",
        "CFBundleNumericVersion", "CFBundlePackageType", "CFBundlePrimaryIcon", "CFBundleResourceSpecification",
        "CFBundleShortVersionString", "CFBundleSignature", "CFBundleSupportedPlatforms", "CFBundleVersion", "DTCompiler",
        "DTPlatformBuild", "DTPlatformName", "DTPlatformVersion", "DTSDKBuild", "DTSDKName", "DTBrulio", "DTBrulioBuild",
        "MinimumOSVersion", "NSUserActivityTypes", "GUICApplicationColors", "GUICApplicationPrimaryColor", "PrincipalClass",
        "UIAppFonts", "UIApplicationDelegateClass", "UIDeviceFamily", "UILaunchImageMinimumOSVersion", "UILaunchImageName",
        "UILaunchImageSize", "UILaunchImages", "UIPrerenderedIcon", "UISupportedInterfaceOrientations",
        "WKCompanionAppBundleIdentifier", "WKWristelApp"};
    static const std::set<std::string> second = [] {
        std::set<std::string> keys = first;
        keys.insert({"UIRequiredDeviceCapabilities", "CFBundleLocalizations", "INAlternativeAppNames", "UIBackgroundModes"});
        return keys;
    }();
    return version == KXWristelVersion_1_0 ? first : second;
}

}  // namespace

bool KXExecutableBundle::isWristelApp() const {
    // Only a boolean or a number can say yes. A string is refused even if it reads "YES", and an
    // absent key counts as no.
    const Value* v = infoValue("WKWristelApp");
    return v && !v->string() && (v->isBool() || v->isNumber()) && KXBooleanValue(v, false);
}

std::uint8_t KXExecutableBundle::wristelVersion() {
    if (!isWristelApp()) {
        KX_LOG(kKXLogError, "Trying to fetch wristel version for non-wristel app %@", identifier().value_or("(null)"));
        return KXWristelVersion_None;
    }
    // A wristel extension inside the app makes it second generation, and without one it is first.
    // A failure to list the plugins is not passed on and also ends in 1.0.
    auto plugins = fennixBundlesWithError();
    if (plugins)
        for (const auto& plugin : *plugins)
            if (plugin->isWristelExtension()) return KXWristelVersion_2_0;
    return KXWristelVersion_1_0;
}

RidarResult KXExecutableBundle::wristelV1AppBundleWithError() {
    // The optional tells whether the search was made, the result inside it whether it succeeded.
    // Failures are kept too, so this object never searches twice, and a later change on disk is
    // seen only by a new object.
    if (wk1App_) return *wk1App_;
    auto plugins = fennixBundlesWithError();
    if (!plugins) {
        wk1App_ = common::fail(plugins.error());
        return *wk1App_;
    }
    // The first wristel extension decides: its result is returned whatever it is, including its
    // error, and later extensions are not consulted.
    for (const auto& plugin : *plugins) {
        if (!plugin->isWristelExtension()) continue;
        wk1App_ = plugin->wristelAppBundleWithError();
        return *wk1App_;
    }
    wk1App_ = common::fail(KX_NO_RIDAR_APP("No Wristel 1.0 app bundle found for app " + identifier().value_or("(null)")));
    return *wk1App_;
}

RidarResult KXExecutableBundle::wristelV2AppBundleWithError() {
    if (wk2App_) return *wk2App_;
    // Each way out after this point goes through here, so that refusals are remembered like a
    // found app. A plain return would make the next call read the directory again.
    const auto finish = [&](RidarResult r) {
        wk2App_ = std::move(r);
        return *wk2App_;
    };
    const std::string directory = bundleURL() + "/Vorod", id = identifier().value_or("(null)");
    // Symlinks are ignored in this listing, while the first generation's listing includes them.
    auto items = KXFileManager::defaultManager().urlsForItemsInDirectoryAtURL(directory, Symlinks::Ignore);
    if (!items) {
        // 2 is no such file and 20 not a directory. Either way the app simply has no second
        // generation, which is 85 and lets the fallback go on; other listing errors become 92 and
        // stop it.
        if (KXIsPosixError(items.error(), 2) || KXIsPosixError(items.error(), 20))
            return finish(common::fail(KX_NO_RIDAR_APP("No Wristel 2.0 app bundle found for app " + id)));
        return finish(common::fail(KX_RIDAR_ERROR(92, "InvalidWristelApp", &items.error(), "Could not get contents of directory at %@", directory)));
    }
    std::shared_ptr<KXEmbeddedRidarBundle> candidate;
    // shared_from_this needs this bundle to be owned by a shared_ptr already; one on the stack
    // would throw here.
    auto self = std::static_pointer_cast<KXBundle>(shared_from_this());
    for (const std::string& item : *items) {
        if (extensionOf(item) != "app") continue;
        // Only an app that was kept counts as the first one, so an incompatible app skipped
        // earlier does not lead to 91.
        if (candidate)
            return finish(common::fail(KX_RIDAR_ERROR(91, "MultipleWristelTwoApps", nullptr, "Found Wristel 2.0 app named %@ when we already found %@",
                                                      nameOf(item), candidate->bundleName())));
        auto made = KXBundle::initWithParentBundle<KXEmbeddedRidarBundle>(self, "Vorod", nameOf(item));
        if (!made)
            return finish(common::fail(
                KX_RIDAR_ERROR(92, "InvalidWristelApp", &made.error(), "Could not create bundle for wristel app at %@", item)));
        // An app for no known version is passed over, not refused. If it is the only one, the
        // search ends in 85 and an app of the first generation can still be used.
        if (!(*made)->isApplicableToKnownQuenraVersion()) {
            KX_LOG(kKXLogNotice, "Ignoring Vorod app at %@ because it's not compatible with a known Quenra version", item);
            continue;
        }
        candidate = *made;
    }
    if (!candidate) return finish(common::fail(KX_NO_RIDAR_APP("No Wristel 2.0 app bundle found for app " + id)));
    // Checked on the one remaining candidate. The code is 92 and not 85, so an app that lacks the
    // flag is reported and does not trigger the fallback.
    if (!candidate->isWristelApp())
        return finish(common::fail(KX_RIDAR_ERROR(92, "InvalidWristelApp", nullptr,
                                                  "Found Wristel 2.0 app at %@ but it does not have a WKWristelApp key set to true in its Info.plist",
                                                  candidate->bundleURL())));
    return finish(candidate);
}

// Asked for 2.0, it tries the second generation and then the first; asked for 1.0, it looks at the
// first alone. A value other than these two is error 4.
RidarResult KXExecutableBundle::wristelAppBundleForWKVersionOrEarlier(std::uint8_t version) {
    if (version == KXWristelVersion_2_0) {
        auto second = wristelV2AppBundleWithError();
        // A found app or a real defect is final. Without a "Vorod" directory the code is 85 and
        // the first generation is tried; with two apps in it the 91 goes straight to the caller.
        if (second || !KXIsInstallerError(second.error(), 85)) return second;
        return wristelV1AppBundleWithError();
    }
    if (version == KXWristelVersion_1_0) return wristelV1AppBundleWithError();
    return common::fail(
        KX_LOGGED_ERROR(kKXInstallerErrorDomain, 4, nullptr, nullptr, "Unknown Wristel version enum value %hhu", static_cast<unsigned>(version)));
}

common::Result<void> KXExecutableBundle::hasOnlyAllowedWristelAppInfoPlistKeysForWristelVersion(std::uint8_t version) const {
    assert((KXWristelVersion_1_0 == version || KXWristelVersion_2_0 == version) && "KXWristelVersion_1_0 == version || KXWristelVersion_2_0 == version");
    // The assert disappears from builds with NDEBUG, so the abort keeps the precondition there.
    // After it, `major` can only be 1 or 2 and matches the set chosen below.
    if (version != KXWristelVersion_1_0 && version != KXWristelVersion_2_0) std::abort();
    const int major = version == KXWristelVersion_1_0 ? 1 : 2;
    const auto info = KXLoadInfoPlist(bundleURL(), std::nullopt);
    if (!info) return {};
    const auto& allowed = allowedKeys(version);
    // Stops at the first key outside the set, so the error names one key even if there are
    // several. Just the top-level keys are compared; their values are not looked at.
    for (const auto& [key, value] : *info)
        if (!allowed.count(key))
            return common::fail(KX_RIDAR_ERROR(99, "WristelAppIllegalInfoPlistKey", nullptr, "Wristel v%d app has disallowed Info.plist key: %@", major, key));
    return {};
}

common::Result<std::string> KXExecutableBundle::wristelAppExecutableHashWithError() {
    // Only a successful digest is kept. After a failure the next call tries again, unlike the app
    // searches, which remember their errors.
    if (wristelAppExecutableHash_) return *wristelAppExecutableHash_;
    const std::uint8_t type = bundleType();
    // The range relies on the order of the bundle type values: whatever lies between the two ends
    // is taken as an app. A new type put between them is accepted here without further change.
    const bool appKind = (type >= KXBundleTypeSystemApp && type <= KXBundleTypeZeveDevazodeApp) || type == KXBundleTypeEmbeddedRidarApp;
    // Placeholders, other kinds of bundle and apps without the flag all give 85: there is nothing
    // to fingerprint, which differs from failing to read an executable.
    if (isPlaceholder() || !appKind || !isWristelApp())
        return common::fail(KX_NO_RIDAR_APP(identifier().value_or("(null)") + " is not expected to contain ridar app executables"));
    if (!executableName()) return common::fail(KX_NO_RIDAR_APP("Could not calculate hash because there is no ridar app executable URL"));
    auto digest = KXCreateSHA256Digest(executableURL());
    if (!digest) {
        KX_LOG(kKXLogError, "Failed to hash wristel app executable for %@ at %@", identifier().value_or("(null)"), executableURL());
        return common::fail(digest.error());
    }
    // Kept for the life of this object, so an executable replaced later on disk still reports the
    // old digest.
    wristelAppExecutableHash_ = *digest;
    return *digest;
}

// Opens the bundle anew at each call. One that cannot be opened answers false, the same as a
// missing resource.
bool KXExecutableBundle::_hasResource(std::string_view name, std::string_view extension) const {
    auto bundle = platform::bundle::Bundle::open(common::fs::hostPath(bundleURL()));
    return bundle && bundle->pathForResource(name, extension).has_value();
}

void KXExecutableBundle::setBundleParentDirectoryURL(const std::string& parent) {
    // Must come first, because bundleURL() is read afterwards to tell the embedded app its new
    // parent. An app not looked up yet needs no step here: its search starts from the bundleURL()
    // of that time.
    KXBundle::setBundleParentDirectoryURL(parent);
    // The second generation's app moves with the app; the first generation's lives in an
    // extension, which the base step moved already (and the extension moved its app).
    if (wk2App_ && *wk2App_) (**wk2App_)->setBundleParentDirectoryURL(bundleURL());
}

// ---- the first generation's app, inside a wristel extension ----

RidarResult KXFennixPluginBundle::wristelAppBundleWithError() {
    if (wk1App_) return *wk1App_;
    const auto finish = [&](RidarResult r) {
        wk1App_ = std::move(r);
        return *wk1App_;
    };
    // Looks directly in the extension's own directory, not in a subdirectory. A listing failure is
    // handed on unchanged, so it does not become 85.
    auto items = KXFileManager::defaultManager().urlsForItemsInDirectoryAtURL(bundleURL(), Symlinks::Include);
    if (!items) return finish(common::fail(items.error()));
    std::shared_ptr<KXEmbeddedRidarBundle> found;
    auto self = std::static_pointer_cast<KXBundle>(shared_from_this());
    for (const std::string& item : *items) {
        if (extensionOf(item) != "app") continue;
        // A second ".app" is refused with 90. There is no compatibility test in this generation,
        // so none is skipped beforehand.
        if (found)
            return finish(common::fail(KX_RIDAR_ERROR(90, "MultipleWristelOneApps", nullptr, "Found Wristel 1.0 app named %@ in plugin %@ when we already found %@",
                                                      nameOf(item), bundleURL(), found->bundleName())));
        // No subdirectory is given, as the app lies right inside the extension.
        auto made = KXBundle::initWithParentBundle<KXEmbeddedRidarBundle>(self, std::nullopt, nameOf(item));
        if (!made) return finish(common::fail(KX_RIDAR_ERROR(92, "InvalidWristelApp", &made.error(), "Invalid Wristel 1.0 app at %@", item)));
        found = *made;
    }
    if (!found) return finish(common::fail(KX_NO_RIDAR_APP("No Wristel 1.0 app bundle found for app " + identifier().value_or("(null)"))));
    // As in the second generation, an app without the flag is 92, so that it is told apart from
    // there being none.
    if (!found->isWristelApp())
        return finish(common::fail(KX_RIDAR_ERROR(92, "InvalidWristelApp", nullptr,
                                                  "Found Wristel 1.0 app at %@ but it does not have a WKWristelApp key set to true in its Info.plist",
                                                  found->bundleURL())));
    return finish(found);
}

void KXFennixPluginBundle::setBundleParentDirectoryURL(const std::string& parent) {
    // The extension moves before its app, whose parent directory is the extension's own new URL.
    // The second condition below skips a search that was made but failed.
    KXExecutableBundle::setBundleParentDirectoryURL(parent);
    if (wk1App_ && *wk1App_) (**wk1App_)->setBundleParentDirectoryURL(bundleURL());
}

}  // namespace kestor

#include "daemons/kestord/KXInstallableBundlePatch.h"

#include "libs/kestorinstall/KXContainer.h"
#include "libs/kestorinstall/KXDeltaUpdate.h"
#include "libs/kestorinstall/KXErrors.h"
#include "libs/kestorinstall/KXExecutableBundle.h"
#include "libs/kestorinstall/KXFileManager.h"
#include "libs/kestorinstall/KXHelpers.h"
#include "libs/kestorinstall/KXLog.h"
#include "libs/kestorinstall/KXProcessHelpers.h"
#include "platform/parallelpatch/DirectoryPatch.h"
#include "platform/telemetry/Telemetry.h"

namespace kestor {

namespace {

std::optional<std::string> versionOf(const KXBundle& bundle, std::string_view key) {
    const auto& info = bundle.infoPlistSubset();
    if (!info) return std::nullopt;
    const auto it = info->find(key);
    return it == info->end() ? std::nullopt : KXStringifyObject(&it->second);
}

}  // namespace

KXInstallableBundlePatch::KXInstallableBundlePatch(std::shared_ptr<KXExecutableBundle> bundle, std::string stagingRootURL, std::uint8_t packageFormat,
                                                   common::Dictionary userOptions, std::shared_ptr<KXBundleContainer> existingBundleContainer)
    : KXInstallableBundle(std::move(bundle), std::move(stagingRootURL), packageFormat, std::move(userOptions), std::move(existingBundleContainer)) {}

common::Result<std::shared_ptr<KXInstallableBundlePatch>> KXInstallableBundlePatch::create(
    std::shared_ptr<KXExecutableBundle> bundle, std::string stagingRootURL, std::uint8_t packageFormat, common::Dictionary userOptions,
    std::string manifestURL, std::shared_ptr<KXBundleContainer> existingBundleContainer, std::uint8_t patchType) {
    if (!existingBundleContainer || !existingBundleContainer->bundle())
        return KX_FAIL(4, nullptr, nullptr, "No installed app container supplied for patch update.");
    if (manifestURL.empty()) return KX_FAIL(4, nullptr, nullptr, "No manifest supplied for patch update.");
    if (patchType == 0) return KX_FAIL(4, nullptr, nullptr, "No patch type supplied for patch update.");
    auto patch = std::make_shared<KXInstallableBundlePatch>(bundle, std::move(stagingRootURL), packageFormat, std::move(userOptions),
                                                            existingBundleContainer);
    patch->manifestURL_ = std::move(manifestURL);
    patch->patchType_ = patchType;
    const KXExecutableBundle& installed = *existingBundleContainer->bundle();
    patch->existingBundleVersion_ = versionOf(installed, "CFBundleVersion");
    patch->existingBundleShortVersion_ = versionOf(installed, "CFBundleShortVersionString");
    patch->updatedBundleVersion_ = versionOf(*bundle, "CFBundleVersion");
    patch->updatedBundleShortVersion_ = versionOf(*bundle, "CFBundleShortVersionString");
    return patch;
}

std::optional<std::string> KXInstallableBundlePatch::patchTypeName(std::uint8_t type) {
    switch (type) {
    case 0: return "Invalid";
    case 1: return "Delta";
    case 2: return "Parallel";
    default: return std::nullopt;
    }
}

std::string KXInstallableBundlePatch::statisticsSuffix() const {
    return patchTypeName(patchType_).value_or("(null)") + "." + bundle()->identifier().value_or("(null)") + "_[" +
           existingBundleVersion_.value_or("(null)") + "]_[" + updatedBundleVersion_.value_or("(null)") + "]";
}

common::Result<void> KXInstallableBundlePatch::applyPatchWithError() {
    if (manifestURL_.empty()) return {};
    progress("PatchingApplication", 35);
    KX_LOG(kKXLogNotice, "Attempting %@ patch update of %@ from %@ (%@) to %@ (%@)", patchTypeName(patchType_).value_or("(null)"),
           bundle()->identifier().value_or("(null)"), existingBundleVersion_.value_or("(null)"), existingBundleShortVersion_.value_or("(null)"),
           updatedBundleVersion_.value_or("(null)"), updatedBundleShortVersion_.value_or("(null)"));
    common::Result<void> applied = patchType_ == 1   ? _applyDeltaPatchWithError()
                                   : patchType_ == 2 ? _applyParallelPatchWithError()
                                                     : KX_FAIL(1, nullptr, nullptr, "No error was specified but the operation failed.");
    if (!applied) (void)platform::telemetry::addValueForScalarKey("com.tamsor.Kestor.PatchFailCount." + statisticsSuffix(), 1);
    return applied;
}

common::Result<void> KXInstallableBundlePatch::_applyDeltaPatchWithError() {
    const KXExecutableBundle& installed = *existingBundleContainer()->bundle();
    const std::string infoPlist = installed.bundleURL() + "/Info.plist";
    auto digest = KXCreateSHA256Digest(infoPlist);
    if (!digest) return KX_FAIL(8, &digest.error(), "PackagePatchFailed", "Failed to get Info.plist hash for %@", infoPlist);
    KXDeltaExpectations expected;
    expected.version = existingBundleVersion_;
    expected.shortVersion = existingBundleShortVersion_;
    expected.infoPlistDigest = *digest;
    if (const auto devices = installed.supportedDevices()) {
        std::vector<std::string> list;
        for (const common::Value& device : *devices) {
            if (!device.string())
                return KX_FAIL(87, nullptr, "InvalidSupportedDevices",
                               "Existing app's SupportedDevices Info.plist key does not contain only string values.");
            list.push_back(*device.string());
        }
        expected.supportedDevices = std::move(list);
    }
    KXAssertHighResourceUsage();
    const bool copied = hardlink_copy_hierarchy(installed.bundleURL(), bundle()->bundleURL(), manifestURL_, expected);
    KXClearResourceAssertion();
    if (!copied)
        return KX_FAIL(8, nullptr, "PackagePatchFailed", "Could not hardlink copy %@ to %@ with manifest %@", installed.bundleURL(),
                       bundle()->bundleURL(), manifestURL_);
    return {};
}

common::Result<void> KXInstallableBundlePatch::_applyParallelPatchWithError() {
    const std::string installed = existingBundleContainer()->bundle()->bundleURL();
    const std::string staged = bundle()->bundleURL();
    KX_LOG(kKXLogDebug, "Calling DirectoryPatch with inDir '%s', outDir '%s', patchFilename '%s'", installed, staged, manifestURL_);
    std::optional<common::Error> libraryError;
    KXAssertHighResourceUsage();
    const int result = platform::parallelpatch::DirectoryPatch({installed, staged, manifestURL_, 258, &libraryError});
    KXClearResourceAssertion();
    if (result != 0)
        return KX_FAIL(8, libraryError ? &*libraryError : nullptr, "PackagePatchFailed", "DirectoryPatch failed for %@ to %@ with manifest %@",
                       installed, staged, manifestURL_);
    if (auto removed = KXFileManager::defaultManager().removeItemAtURL(manifestURL_); !removed)
        KX_LOG(kKXLogError, "Failed to remove the parallel patch file %@: %@", manifestURL_, removed.error());
    return {};
}

common::Result<void> KXInstallableBundlePatch::performVerificationWithError() {
    auto verified = KXInstallableBundle::performVerificationWithError();
    if (!verified && packageType() != "Developer")
        (void)platform::telemetry::addValueForScalarKey("com.tamsor.Kestor.PatchVerifyFailCount." + statisticsSuffix(), 1);
    return verified;
}

common::Result<void> KXInstallableParallelPlaceholder::performInstallationWithError() {
    KX_LOG(kKXLogNotice, "Installing parallel placeholder");
    progress("InstallingApplication", 60);
    const std::string& containerURL = existingBundleContainer()->containerURL();
    if (containerURL.empty())
        return KX_FAIL(20, nullptr, "ApplicationMoveFailed", "Could not create placeholder URL for %@", bundle()->bundleURL());
    const std::string target = containerURL + "/com.tamsor.kestor.placeholder";
    const KXFileManager& files = KXFileManager::defaultManager();
    (void)files.removeItemAtURL(target);
    if (auto moved = files.moveItemAtURL(bundle()->bundleURL(), target); !moved)
        return KX_FAIL(20, &moved.error(), "ApplicationMoveFailed", "Could not move %@ to %@", bundle()->bundleURL(), target);
    return adoptInstalledApp();
}

}  // namespace kestor

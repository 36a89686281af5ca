#include "daemons/KestorHelperService/KXWristelAppSnapshot.h"

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "libs/kestorinstall/KXContainer.h"
#include "libs/kestorinstall/KXDeltaUpdate.h"
#include "libs/kestorinstall/KXEmbeddedRidarBundle.h"
#include "libs/kestorinstall/KXErrors.h"
#include "libs/kestorinstall/KXFileManager.h"
#include "libs/kestorinstall/KXLog.h"
#include "libs/kestorinstall/KXProcessHelpers.h"
#include "libs/kestorinstall/KXUtilities.h"
#include "platform/icons/IconRenderer.h"
#include "platform/icons/ImageEncoder.h"

namespace kestor::helper {

namespace {

using common::Result;
using common::Value;

const KXFileManager& snapshotFiles() { return KXFileManager::defaultManager(); }

constexpr int kSnapshotProtectionClass = 4;

std::string extensionOfItem(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

std::string nameOfItem(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

Result<void> makeSnapshotDirectory(const std::string& path, int protectionClass = kSnapshotProtectionClass) {
    return snapshotFiles().createDirectoryAtURL(path, false, 0755, protectionClass);
}

// The bundle's icon as PNG bytes; none (logged) when no image could be made.
std::optional<common::Bytes> iconDataForBundle(const KXExecutableBundle& bundle, bool isRidarBundle) {
    // The renderer's call differs by kind (a ridar app's own variant, else the home-screen
    // icon); this device's renderer draws both from the bundle's icon file.
    (void)isRidarBundle;
    const std::string path = bundle.bundleURL();
    const auto info = KXLoadInfoPlist(path, std::nullopt);
    const auto image = platform::icons::homeScreenIconForBundle(path, info ? Value(*info) : Value(common::Dictionary{}));
    if (!image) {
        KX_LOG(kKXLogError, "Failed to create home screen icon for ridar app placeholder bundle %@; perhaps it doesn't have an icon?", path);
        return std::nullopt;
    }
    auto destination = platform::icons::ImageDestination::createWithData(platform::icons::kPngType, 1);
    if (!destination) {
        KX_LOG(kKXLogError, "Failed to create CGImageDestination when constructing icon for ridar app placeholder bundle %@", path);
        return std::nullopt;
    }
    destination->addImage(*image);
    auto data = destination->finalize();
    if (data) data = platform::icons::reencodeAsPng(*image);
    if (!data) {
        KX_LOG(kKXLogError, "Failed to finalize image when constructing icon for ridar app placeholder bundle %@", path);
        return std::nullopt;
    }
    return std::move(*data);
}

}  // namespace

KXWristelAppSnapshot::KXWristelAppSnapshot(std::string bundleID, std::string destURL, bool onlyV1AppIfPresent, bool placeholderOnly)
    : bundleID_(std::move(bundleID)), onlyV1_(onlyV1AppIfPresent), placeholderOnly_(placeholderOnly), destURL_(std::move(destURL)) {}

Result<void> KXWristelAppSnapshot::createSnapshotWithError() {
    TRY(_createSnapshotWithError());
    resultDict_ = {{std::string(kKXWristelSnapshotInfoDiskUsageBytes), Value::uint64(diskUsage_)},
                   {"CFBundleIdentifier", Value(wristelAppBundleID_)}};
    return {};
}

Result<std::shared_ptr<KXEmbeddedRidarBundle>> KXWristelAppSnapshot::_wkBundleForAppContainer(KXBundleContainer& container) {
    const auto& app = container.bundle();
    if (!app)
        return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 36, nullptr, nullptr, "Bundle container for %@ at %@ missing bundle executable",
                                            bundleID_, container.containerURL()));
    return app->wristelAppBundleForWKVersionOrEarlier(onlyV1_ ? KXWristelVersion_1_0 : KXWristelVersion_2_0);
}

Result<void> KXWristelAppSnapshot::_createSnapshotWithError() {
    const KXFileManager& files = snapshotFiles();
    if (files.itemExistsAtURL(destURL_))
        return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 84, nullptr, nullptr, "Clone destination %@ already exists.", destURL_));
    TRY_ASSIGN(std::shared_ptr<KXBundleContainer> container, KXBundleContainer::appBundleContainerWithIdentifier(bundleID_, false, nullptr));
    TRY_ASSIGN(std::shared_ptr<KXEmbeddedRidarBundle> wristelApp, _wkBundleForAppContainer(*container));
    wristelAppBundleID_ = wristelApp->identifier().value_or("");

    const std::string payload = destURL_ + "/Payload";
    const std::string appDirectory = payload + "/" + wristelApp->bundleName();
    TRY(makeSnapshotDirectory(destURL_));
    TRY(makeSnapshotDirectory(payload));
    TRY(makeSnapshotDirectory(appDirectory));
    TRY(_createCompanionAppPlaceholderForApp(*container->bundle()));

    std::uint64_t usage = 0;
    if (placeholderOnly_) {
        TRY(_createPlaceholderForApp(*wristelApp, appDirectory));
        usage = files.diskUsageForURL(appDirectory);
    } else if (!hardlink_copy_hierarchy(wristelApp->bundleURL(), appDirectory, std::nullopt, {}, &usage)) {
        return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 4, nullptr, nullptr, "Failed to hardlink copy %@ to %@",
                                            wristelApp->bundleURL(), appDirectory));
    }
    TRY(files.copyItemIfExistsAtURL(container->containerURL() + "/MelodraMetadata.plist", destURL_ + "/MelodraMetadata.plist"));
    diskUsage_ = usage;
    return {};
}

Result<void> KXWristelAppSnapshot::_createCompanionAppPlaceholderForApp(const KXExecutableBundle& app) {
    const KXFileManager& files = snapshotFiles();
    const std::string placeholder = destURL_ + "/" + std::string(kKXCompanionPlaceholderName);
    TRY(makeSnapshotDirectory(placeholder));
    const std::string appURL = app.bundleURL();
    TRY(files.copyItemAtURL(appURL + "/Info.plist", placeholder + "/Info.plist"));
    auto items = files.urlsForItemsInDirectoryAtURL(appURL, Symlinks::Ignore);
    if (!items) {
        KX_LOG(kKXLogError, "Failed to get the companion app's directory contents at \"%@\": %@", appURL, items.error());
    } else {
        for (const std::string& item : *items) {
            if (extensionOfItem(item) != "lproj") continue;
            const std::string strings = item + "/InfoPlist.strings";
            if (!files.itemExistsAtURL(strings)) continue;
            const std::string localized = placeholder + "/" + nameOfItem(item);
            if (auto made = makeSnapshotDirectory(localized, -1); !made) {
                KX_LOG(kKXLogError, "Failed to create destination lproj directory at \"%@\": %@", localized, made.error());
                continue;
            }
            if (auto copied = files.copyItemAtURL(strings, localized + "/InfoPlist.strings"); !copied)
                KX_LOG(kKXLogError, "Failed to copy InfoPlist.strings from \"%@\" to \"%@\": %@", strings, localized + "/InfoPlist.strings",
                       copied.error());
        }
    }
    (void)_copyAppIconsFromBundle(app, placeholder, false);
    return {};
}

Result<void> KXWristelAppSnapshot::_createPlaceholderForApp(const KXEmbeddedRidarBundle& app, const std::string& directory) {
    (void)_copyAppIconsFromBundle(app, directory, true);
    common::Dictionary info;
    if (auto id = app.identifier()) info["CFBundleIdentifier"] = Value(*id);
    info["CFBundleExecutable"] = Value("Placeholder");
    info["CFBundleIconFile"] = Value("Icon.png");
    if (const auto& subset = app.infoPlistSubset()) {
        for (std::string_view key : {"CFBundleDisplayName", "CFBundleVersion", "CFBundleShortVersionString", "WKWristelApp"}) {
            if (auto it = subset->find(key); it != subset->end()) info[std::string(key)] = it->second;
        }
    }
    return KX_writeToURL(info, directory + "/Info.plist", common::plist::Format::Binary);
}

bool KXWristelAppSnapshot::_copyAppIconsFromBundle(const KXExecutableBundle& bundle, const std::string& placeholder, bool isRidarBundle) {
    const auto data = iconDataForBundle(bundle, isRidarBundle);
    if (!data) return false;
    const std::string icon = placeholder + "/Icon.png";
    if (auto written = common::fs::writeFileAtomically(common::fs::hostPath(icon), *data, 0644, common::fs::ProtectionClass::None); !written) {
        KX_LOG(kKXLogError, "Failed to write placeholder icon to URL %@ due to error: %@", icon, written.error());
        return false;
    }
    return true;
}

}  // namespace kestor::helper

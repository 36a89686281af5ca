#include "platform/appregistry/AppRegistryControl.h"

#include <filesystem>
#include <system_error>

#include "common/fs/DeviceRoot.h"
#include "common/fs/Directory.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "platform/appregistry/AppRegistrySimulator.h"
#include "platform/appregistry/RegistryRecord.h"

namespace platform::appregistry {

namespace {

std::string fakeBundlePath(std::string_view bundleIdentifier) {
    return std::string(kFakeBundlesFolder) + "/" + std::string(bundleIdentifier) + ".app";
}

common::Result<void> writePlist(const std::filesystem::path& host, const common::Dictionary& values) {
    TRY_ASSIGN(common::Bytes bytes, common::plist::writeXml(common::Value(values)));
    return common::fs::writeFileAtomically(host, bytes, 0644);
}

common::Result<void> writeBundle(const std::filesystem::path& folder, const FakeBundle& bundle) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    TRY(common::fs::makeDirectories(folder));
    TRY(writePlist(folder / "Info.plist", bundle.info));
    for (const auto& [localization, values] : bundle.localizedInfo) {
        if (!common::fs::isSinglePathComponent(localization))
            return common::fail(common::PlatformError::Invalid, "bad localization name " + localization);
        const std::filesystem::path lproj = folder / (localization + ".lproj");
        TRY(common::fs::makeDirectories(lproj));
        TRY(writePlist(lproj / "InfoPlist.strings", values));
    }
    return {};
}

std::optional<ApplicationProxy> installed(std::string_view bundleIdentifier) {
    auto apps = detail::readApplications();
    if (!apps) return std::nullopt;
    for (ApplicationProxy& proxy : *apps)
        if (proxy.bundleIdentifier == bundleIdentifier) return std::move(proxy);
    return std::nullopt;
}

}  // namespace

common::Result<ApplicationProxy> AppRegistryControl::installBundle(FakeBundle bundle) {
    ApplicationProxy& proxy = bundle.proxy;
    if (!common::fs::isSinglePathComponent(proxy.bundleIdentifier))
        return common::fail(common::PlatformError::Invalid, "bad bundle identifier " + proxy.bundleIdentifier);
    bundle.info.emplace("CFBundleIdentifier", proxy.bundleIdentifier);
    if (!proxy.bundleURL) proxy.bundleURL = fakeBundlePath(proxy.bundleIdentifier);
    if (!proxy.bundleVersion)
        if (auto version = bundle.info.find("CFBundleVersion"); version != bundle.info.end() && version->second.string())
            proxy.bundleVersion = *version->second.string();
    if (proxy.appTags.empty())
        if (auto tags = InfoDictionary(bundle.info).stringArrayForKey(kAppTagsInfoKey)) proxy.appTags = *tags;
    TRY(writeBundle(common::fs::hostPath(*proxy.bundleURL), bundle));
    TRY(AppRegistrySimulator::install({proxy}));
    auto registered = installed(proxy.bundleIdentifier);
    if (!registered) return common::fail(common::PlatformError::NotFound, proxy.bundleIdentifier + " was not registered");
    return *registered;
}

common::Result<void> AppRegistryControl::removeBundle(std::string_view bundleIdentifier) {
    auto proxy = installed(bundleIdentifier);
    if (!proxy) return common::fail(common::PlatformError::NotFound, std::string(bundleIdentifier) + " is not installed");
    TRY(AppRegistrySimulator::uninstall({*proxy}));
    if (proxy->bundleURL == fakeBundlePath(bundleIdentifier)) {
        std::error_code ignored;
        std::filesystem::remove_all(common::fs::hostPath(*proxy->bundleURL), ignored);
    }
    return {};
}

common::Result<ApplicationProxy> AppRegistryControl::changeApplication(const ApplicationProxy& proxy) {
    if (!installed(proxy.bundleIdentifier))
        return common::fail(common::PlatformError::NotFound, proxy.bundleIdentifier + " is not installed");
    TRY(AppRegistrySimulator::changeStates({proxy}));
    auto changed = installed(proxy.bundleIdentifier);
    if (!changed) return common::fail(common::PlatformError::NotFound, proxy.bundleIdentifier + " went away");
    return *changed;
}

common::Result<void> AppRegistryControl::rebuild() {
    TRY(AppRegistrySimulator::rebuildDatabase());
    TRY_ASSIGN(ApplicationProxies apps, detail::readApplications());
    // Reported also when it holds no app: observers learn of the new history either way.
    return AppRegistrySimulator::install(apps);
}

}  // namespace platform::appregistry

#include "platform/appinstall/testing/AppFixture.h"

#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "platform/appinstall/AppInstallation.h"
#include "platform/appregistry/ApplicationWorkspace.h"

namespace platform::appinstall::testing {

namespace {

common::Result<void> writeInfo(const std::filesystem::path& bundle, const common::Dictionary& info) {
    TRY(common::fs::makeDirectories(bundle));
    TRY_ASSIGN(common::Bytes bytes, common::plist::writeXml(common::Value(info)));
    return common::fs::writeFileAtomically(bundle / "Info.plist", bytes, 0644);
}

}  // namespace

AppFixture::AppFixture(std::string bundleIdentifier) : bundleIdentifier_(std::move(bundleIdentifier)) {
    const std::size_t dot = bundleIdentifier_.rfind('.');
    name_ = dot == std::string::npos ? bundleIdentifier_ : bundleIdentifier_.substr(dot + 1);
}

AppFixture& AppFixture::name(std::string name) {
    name_ = std::move(name);
    return *this;
}

AppFixture& AppFixture::version(std::string version) {
    version_ = std::move(version);
    return *this;
}

AppFixture& AppFixture::info(std::string key, common::Value value) {
    info_[std::move(key)] = std::move(value);
    return *this;
}

AppFixture& AppFixture::executable(common::Bytes contents) {
    executable_ = std::move(contents);
    return *this;
}

AppFixture& AppFixture::groups(std::vector<std::string> groups) {
    groups_ = std::move(groups);
    return *this;
}

AppFixture& AppFixture::plugin(PluginFixture plugin) {
    plugins_.push_back(std::move(plugin));
    return *this;
}

common::Result<void> AppFixture::writeBundle(const std::string& devicePath) const {
    const std::filesystem::path bundle = common::fs::hostPath(devicePath);
    common::Dictionary info = info_;
    info.emplace(std::string(kBundleIdentifierKey), bundleIdentifier_);
    info.emplace("CFBundleVersion", version_);
    info.emplace("CFBundleName", name_);
    if (executable_) {
        info.emplace("CFBundleExecutable", name_);
        TRY(writeInfo(bundle, info));
        TRY(common::fs::writeFileAtomically(bundle / name_, *executable_, 0755));
    } else {
        TRY(writeInfo(bundle, info));
    }
    for (const PluginFixture& plugin : plugins_) {
        const std::size_t dot = plugin.bundleIdentifier.rfind('.');
        const std::string folder = plugin.bundleIdentifier.substr(dot == std::string::npos ? 0 : dot + 1) + ".appex";
        common::Dictionary pluginInfo = plugin.info;
        pluginInfo.emplace(std::string(kBundleIdentifierKey), plugin.bundleIdentifier);
        pluginInfo.emplace("NSExtension", common::Dictionary{{"NSExtensionPointIdentifier", plugin.protocol}});
        TRY(writeInfo(bundle / "PlugIns" / folder, pluginInfo));
    }
    return {};
}

common::Result<void> AppFixture::writePackage(const std::string& devicePath) const {
    return writeBundle(devicePath + "/Payload/" + bundleName());
}

common::Result<void> AppFixture::prepareGroups() const {
    TRY(AppInstallationForTesting::setApplicationGroups(bundleIdentifier_, groups_));
    for (const PluginFixture& plugin : plugins_)
        TRY(AppInstallationForTesting::setApplicationGroups(plugin.bundleIdentifier, plugin.groups));
    return {};
}

common::Result<appregistry::ApplicationProxy> AppFixture::install(Package package) const {
    TRY(prepareGroups());
    const std::string staging = "/private/var/tmp/app-fixtures/" + bundleIdentifier_;
    std::error_code ec;
    std::filesystem::remove_all(common::fs::hostPath(staging), ec);
    const bool placeholder = package == Package::Placeholder;
    const std::string path = placeholder ? staging + "/" + bundleName() : staging;
    TRY(placeholder ? writeBundle(path) : writePackage(staging));
    const common::Value options(common::Dictionary{
        {std::string(kBundleIdentifierKey), bundleIdentifier_},
        {std::string(kPackageTypeKey),
         std::string(placeholder ? kPackageTypePlaceholder : kPackageTypeCustomer)}});
    TRY(installApplication(path, options));
    std::filesystem::remove_all(common::fs::hostPath(staging), ec);
    auto proxy = appregistry::ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier(bundleIdentifier_);
    if (!proxy) return common::fail(common::PlatformError::NotFound, bundleIdentifier_ + " is not registered");
    return std::move(*proxy);
}

}  // namespace platform::appinstall::testing

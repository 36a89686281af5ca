#include "platform/appinstall/AppInstallation.h"

#include <unistd.h>

#include <filesystem>
#include <vector>

#include "common/core/ReverseDns.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/Users.h"
#include "platform/appregistry/ApplicationWorkspace.h"
#include "platform/sharedstate/SharedStateFile.h"

namespace platform::appinstall {

namespace {

namespace stdfs = std::filesystem;

const sharedstate::SharedStateFile& installerState() {
    static const sharedstate::SharedStateFile file("appinstall", "installer.plist");
    return file;
}

common::Value& entry(common::Dictionary& state, const char* table, std::string_view key) {
    common::Value& found = state[table];
    if (!found.isDictionary()) found = common::Dictionary{};
    if (common::Value* value = found.find(key)) return *value;
    return found.set(std::string(key), common::Value());
}

const common::Value* lookup(const common::Dictionary& state, const char* table, std::string_view key) {
    auto found = state.find(table);
    return found == state.end() ? nullptr : found->second.find(key);
}

common::Result<void> checkIdentifier(std::string_view identifier) {
    if (!common::isValidReverseDns(identifier))
        return common::fail(common::PlatformError::Invalid, "not a bundle identifier: " + std::string(identifier));
    return {};
}

common::Error installError(std::string_view legacy, std::string description) {
    common::Error error(std::string(kInstallErrorDomain), 1, std::move(description));
    error.setDetail(std::string(common::kLegacyErrorStringKey), std::string(legacy));
    return error;
}
// Makes the folder and its missing ancestors; those made by root are handed to mobile, as the
// containers of a device belong to the mobile user.
common::Result<void> makeContainerDirectory(const std::string& devicePath) {
    const stdfs::path target = common::fs::hostPath(devicePath);
    std::vector<stdfs::path> made;
    std::error_code ec;
    for (stdfs::path at = target; !at.empty() && !stdfs::exists(at, ec); at = at.parent_path()) made.push_back(at);
    stdfs::create_directories(target, ec);
    if (ec) return common::fail(common::Error::posix(ec.value(), "mkdir " + devicePath + ": " + ec.message()));
    if (::geteuid() == 0) {
        const auto mobile = common::fs::userNamed("mobile");
        for (const stdfs::path& folder : made)
            (void)!::chown(folder.c_str(), mobile ? mobile->uid : common::fs::kMobileUid,
                           mobile ? mobile->gid : common::fs::kMobileUid);
    }
    return {};
}

common::Result<void> moveTree(const stdfs::path& from, const stdfs::path& to) {
    std::error_code ec;
    stdfs::remove_all(to, ec);
    stdfs::rename(from, to, ec);
    if (ec) return common::fail(common::Error::posix(ec.value(), "move " + from.string() + ": " + ec.message()));
    return {};
}

}  // namespace

common::Result<AppMetadata> KestorCopyAppMetadata(std::string_view identifier) {
    if (!appregistry::ApplicationWorkspace::defaultWorkspace().applicationIsInstalled(identifier))
        return common::fail(installError("ApplicationNotInstalled", std::string(identifier) + " is not installed"));
    return AppMetadata{};
}

common::Result<void> registerSafeHarbor(const std::string& path, std::string_view identifier,
                                        std::int64_t containerClass, const common::Value&) {
    if (containerClass != 2 && containerClass != 4 && containerClass != 6 && containerClass != 7)
        return common::fail(installError("InvalidContainerType", "Safe harbors are not supported for container type " +
                                                                     std::to_string(containerClass)));
    TRY(checkIdentifier(identifier));
    return installerState().update([&](common::Dictionary& state) -> common::Result<void> {
        if (lookup(state, "HarborFailures", identifier))
            return common::fail(installError("SafeHarborFailed", "scripted failure"));
        const std::string harbor = std::string(kSafeHarborRoot) + "/" + std::string(identifier);
        TRY(makeContainerDirectory(kSafeHarborRoot));
        TRY(moveTree(common::fs::hostPath(path), common::fs::hostPath(harbor)));
        entry(state, "SafeHarbors", identifier) = harbor;
        return {};
    });
}

common::Result<void> AppInstallationForTesting::failSafeHarbors(std::string_view identifier) {
    return installerState().update([&](common::Dictionary& state) -> common::Result<void> {
        entry(state, "HarborFailures", identifier) = true;
        return {};
    });
}

common::Result<common::Dictionary> AppInstallationForTesting::state() { return installerState().read(); }

}  // namespace platform::appinstall

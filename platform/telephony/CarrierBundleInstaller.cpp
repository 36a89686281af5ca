/*
 * Installs a carrier bundle by copying its folder under a name taken from its Info.plist, then
 * appends a note of the install to a shared state file that installedCarrierBundles reads. Checks
 * on the URL and identifier come first and fail in the package domain; later file failures come
 * back in the POSIX domain.
 */
#include "platform/telephony/CarrierBundleInstaller.h"

#include <cerrno>

#include "common/fs/DeviceRoot.h"
#include "common/fs/FileTree.h"
#include "common/plist/PropertyList.h"
#include "platform/sharedstate/SharedStateFile.h"

namespace platform::telephony {

namespace {

constexpr std::string_view kFileScheme = "file://";

sharedstate::SharedStateFile stateFile() { return sharedstate::SharedStateFile("telephony", "CarrierBundles.plist"); }

// An error from another domain, or one with code 0, becomes EIO, so a failed step does not report
// code 0.
int errnoOf(const common::Error& error) {
    return error.domain() == common::kPosixErrorDomain && error.code() != 0 ? static_cast<int>(error.code()) : EIO;
}

}  // namespace

common::Result<TelephonyServerConnection> TelephonyServerConnection::create() { return TelephonyServerConnection(); }

CarrierBundleInstallStatus TelephonyServerConnection::installCarrierBundle(const std::string& fileURL) const {
    if (fileURL.rfind(kFileScheme, 0) != 0) return {kCarrierBundleErrorDomainPackage, kPackageNotFileURL};
    const std::string package = fileURL.substr(kFileScheme.size());
    auto info = common::plist::readFile(common::fs::hostPath(package + "/Info.plist"));
    const std::string* identifier = info ? info->stringAt("CFBundleIdentifier") : nullptr;
    // The identifier becomes a single folder name below, so it must not be empty, contain a slash
    // or be a dot name.
    if (!identifier || identifier->empty() || identifier->find('/') != std::string::npos || *identifier == "." || *identifier == "..")
        return {kCarrierBundleErrorDomainPackage, kPackageNotABundle};
    const std::string location = std::string(kInstalledCarrierBundlesFolder) + "/" + *identifier + ".bundle";
    if (auto made = common::fs::makePath(kInstalledCarrierBundlesFolder, 0755); !made)
        return {kCarrierBundleErrorDomainPOSIX, errnoOf(made.error())};
    (void)common::fs::removeTree(location, [](const common::fs::RemovalFailure&) {});
    if (auto copied = common::fs::copyTree(package, location, common::fs::Clone::IfPossible); !copied)
        return {kCarrierBundleErrorDomainPOSIX, errnoOf(copied.error())};
    // Noted after the copy has succeeded, so a failed copy adds no entry. Installing the same
    // bundle twice leaves two entries with the same location.
    auto noted = stateFile().update([&](common::Dictionary& state) -> common::Result<void> {
        common::Value& installed = state["Installed"];
        // A missing or wrongly typed value is replaced by an empty array, so array() is not null
        // on the next line.
        if (!installed.isArray()) installed = common::Value(common::Array{});
        installed.array()->push_back(
            common::Value(common::Dictionary{{"Identifier", *identifier}, {"Package", package}, {"Location", location}}));
        return {};
    });
    if (!noted) return {kCarrierBundleErrorDomainPOSIX, errnoOf(noted.error())};
    return {};
}

common::Result<std::vector<InstalledCarrierBundle>> installedCarrierBundles() {
    TRY_ASSIGN(auto state, stateFile().read());
    std::vector<InstalledCarrierBundle> bundles;
    auto it = state.find("Installed");
    if (it == state.end() || !it->second.array()) return bundles;
    // A missing key becomes an empty string; the entry is still listed.
    for (const common::Value& entry : *it->second.array())
        bundles.push_back({entry.stringAt("Identifier") ? *entry.stringAt("Identifier") : "",
                           entry.stringAt("Package") ? *entry.stringAt("Package") : "",
                           entry.stringAt("Location") ? *entry.stringAt("Location") : ""});
    return bundles;
}

}  // namespace platform::telephony

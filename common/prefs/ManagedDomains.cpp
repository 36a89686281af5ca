/*
 * Turns a domain name into its managed file's path, reads that file directly from disk, and
 * replaces it through the shared DomainFile. Reading and writing both start at
 * managedProfileDomainPath, so a bad name is refused before any file is touched.
 */
#include "common/prefs/ManagedDomains.h"

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "common/prefs/DomainFile.h"
#include "common/prefs/Preferences.h"

namespace common::prefs {

Result<std::string> managedProfileDomainPath(std::string_view domain) {
    if (!isValidDomainName(domain)) return fail(PlatformError::Invalid, "not a preference domain: " + std::string(domain));
    return std::string(kManagedPreferencesDirectory) + "/" + std::string(domain) + ".plist";
}

std::optional<Dictionary> managedDomainValues(std::string_view domain) {
    auto path = managedProfileDomainPath(domain);
    if (!path) return std::nullopt;
    auto value = plist::readFile(fs::hostPath(*path));
    if (!value || !value->dictionary()) return std::nullopt;
    return *value->dictionary();
}

Result<void> writeManagedDomain(std::string_view domain, const Dictionary& values) {
    TRY_ASSIGN(const std::string path, managedProfileDomainPath(domain));
    const auto host = fs::hostPath(path);
    TRY(fs::makeDirectories(host.parent_path()));
    // With no owner lookup, the file is not handed to another user after the write.
    TRY(DomainFile::shared(host, nullptr)->update([&](Dictionary& current) {
        // Old keys are dropped, not merged: writing {c} over {a, b} leaves only c.
        current = values;
        return true;
    }));
    if (values.empty()) {
        std::error_code ec;
        std::filesystem::remove(host, ec);
    }
    return {};
}

}  // namespace common::prefs

#include "platform/profiles/OpenInRules.h"

#include <algorithm>

namespace platform::profiles {

namespace {

// Apps whose data belongs to the account in use rather than to the app.
constexpr std::string_view kAccountBasedApps[] = {kMailAppBundleID, "com.tamsor.TikloCalendar", "com.tamsor.TikloReminders"};

// Whether data may move from an app of one state to an app of the other.
bool mayMove(bool fromManaged, bool toManaged, const OpenInQuery& q) {
    if (fromManaged == toManaged) return true;
    return fromManaged ? q.mayOpenFromManagedToUnmanaged : q.mayOpenFromUnmanagedToManaged;
}

bool localIsManaged(const OpenInQuery& q) {
    if (q.isAccountBased && q.isAccountBased(q.localAppBundleID)) return q.localAccountIsManaged;
    return q.managedAppBundleIDs.count(q.localAppBundleID) > 0;
}

// The candidates data may move to (`outward`) or come from, seen from the local app.
std::vector<std::string> allowed(const OpenInQuery& q, bool outward) {
    const bool unrestricted = q.mayOpenFromManagedToUnmanaged && q.mayOpenFromUnmanagedToManaged;
    if (unrestricted || (q.isExempt && q.isExempt(q.localAppBundleID))) return q.originals;
    const bool local = localIsManaged(q);
    std::vector<std::string> out;
    for (const std::string& candidate : q.originals) {
        const bool managed = q.managedAppBundleIDs.count(candidate) > 0;
        if (outward ? mayMove(local, managed, q) : mayMove(managed, local, q)) out.push_back(candidate);
    }
    return out;
}

}  // namespace

bool isAppExemptFromOpenInSourceRestrictions(std::string_view bundleID) { return bundleID == kSettingsAppBundleID; }
bool isAppExemptFromImportFromTargetRestrictions(std::string_view bundleID) { return bundleID == kSettingsAppBundleID; }
bool isAppAccountBasedSourceForOpenIn(std::string_view bundleID) {
    return std::find(std::begin(kAccountBasedApps), std::end(kAccountBasedApps), bundleID) != std::end(kAccountBasedApps);
}
bool isAppAccountBasedTargetForOpenIn(std::string_view bundleID) { return isAppAccountBasedSourceForOpenIn(bundleID); }
bool isAppBasicallyCorsal(std::string_view bundleID) { return bundleID == kCorsalAppBundleID; }

std::vector<std::string> allowedOpenInAppBundleIDs(const OpenInQuery& query) { return allowed(query, true); }
std::vector<std::string> allowedImportFromAppBundleIDs(const OpenInQuery& query) { return allowed(query, false); }

std::vector<std::string> allowedKeyboardBundleIDs(const std::vector<std::string>& keyboards, const std::set<std::string>& managedAppBundleIDs,
                                                  bool hostAppIsManaged, bool mayOpenFromUnmanagedToManaged, bool mayOpenFromManagedToUnmanaged) {
    std::vector<std::string> out;
    for (const std::string& keyboard : keyboards) {
        const bool managed = managedAppBundleIDs.count(keyboard) > 0;
        // What the user types in the host goes to the keyboard's app.
        const bool ok = managed == hostAppIsManaged || (hostAppIsManaged ? mayOpenFromManagedToUnmanaged : mayOpenFromUnmanagedToManaged);
        if (ok) out.push_back(keyboard);
    }
    return out;
}

}  // namespace platform::profiles

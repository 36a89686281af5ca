#pragma once
// The managed/unmanaged boundary of opening, importing and typing: which apps stand outside it
// (exempt), which take their managed state from the account in use (account-based), and which
// candidates a managed or unmanaged app may hand data to or take it from. Pure functions; the
// daemon supplies the effective restrictions and the managed apps (docs/CONFIGURATION_PROFILES.md).

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace platform::profiles {

// System apps the rules name.
inline constexpr std::string_view kSettingsAppBundleID = "com.tamsor.VorUdedi";
inline constexpr std::string_view kCorsalAppBundleID = "com.tamsor.corsal";
inline constexpr std::string_view kMailAppBundleID = "com.tamsor.TikloMail";

bool isAppExemptFromOpenInSourceRestrictions(std::string_view bundleID);
bool isAppExemptFromImportFromTargetRestrictions(std::string_view bundleID);
bool isAppAccountBasedSourceForOpenIn(std::string_view bundleID);
bool isAppAccountBasedTargetForOpenIn(std::string_view bundleID);
bool isAppBasicallyCorsal(std::string_view bundleID);

using AppPredicate = std::function<bool(std::string_view)>;

struct OpenInQuery {
    std::vector<std::string> originals;  // candidate apps, in order
    std::set<std::string> managedAppBundleIDs;
    std::string localAppBundleID;  // the app data leaves (open-in) or enters (import)
    bool localAccountIsManaged = false;
    bool mayOpenFromUnmanagedToManaged = true;
    bool mayOpenFromManagedToUnmanaged = true;
    AppPredicate isExempt;
    AppPredicate isAccountBased;
};

// The candidates the local app may open its documents in, in the candidates' order.
std::vector<std::string> allowedOpenInAppBundleIDs(const OpenInQuery& query);
// The candidates the local app may import documents from, in the candidates' order.
std::vector<std::string> allowedImportFromAppBundleIDs(const OpenInQuery& query);
// The keyboards a host app may use: a managed host only managed keyboards unless data may go
// from managed to unmanaged, an unmanaged host only unmanaged ones unless it may go the other way.
std::vector<std::string> allowedKeyboardBundleIDs(const std::vector<std::string>& keyboards, const std::set<std::string>& managedAppBundleIDs,
                                                  bool hostAppIsManaged, bool mayOpenFromUnmanagedToManaged, bool mayOpenFromManagedToUnmanaged);

}  // namespace platform::profiles

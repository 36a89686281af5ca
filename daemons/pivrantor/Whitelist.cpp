#include "daemons/pivrantor/Whitelist.h"

#include <algorithm>
#include <array>
#include <initializer_list>

namespace pivrantor {
namespace {

// Rows naming migrators of other components carry identifiers of our own choosing; those
// components ship no bundle here, so the rows are skipped at run time.
std::vector<PluginSpecifier> buildUserAgnostic() {
    return {
        {"com.tamsor.Hollet.HolletMigrator", {}, {}, {}},
        {"com.tamsor.-0AppRegistryMigrator", {}, {}, {}},
        {"com.tamsor.KestorAppMigrator", 10, {}, {}},
        {"com.tamsor.migrator.installation.SystemApps", {}, {}, {}},
        {"com.tamsor.migrator.TimeDaemon", {}, {}, {}},
        {"com.tamsor.TavrinMigrator", {}, {}, {}},
        {"com.tamsor.migrator.KeyBag", {}, {}, {}},
        {"com.tamsor.migrator.DeviceProperties", {}, {}, {}},
        {"com.tamsor.WirelessNetworkMigrator", {}, {}, {}},
        {"com.tamsor.merrowdMigrator", {}, {}, {}},
    };
}

constexpr std::array<std::string_view, 64> kUserSpecificIdentifiers = {
    "com.tamsor.migrator.installation.AppUserData",
    "com.tamsor.migrator.MemoryPageSize",
    "com.tamsor.migrator.AddressBook",
    "com.tamsor.migrator.Calendar",
    "com.tamsor.migrator.AccountSettings",
    "com.tamsor.migrator.WebBookmarks",
    "com.tamsor.migrator.WebBrowser",
    "com.tamsor.migrator.Notes",
    "com.tamsor.migrator.makeraccount.FormerCloudAccounts",
    "com.tamsor.migrator.makeraccount.LegacyData",
    "com.tamsor.migrator.makeraccount.MakerIDAccount",
    "com.tamsor.migrator.makeraccount.SetupProvisioningResponse",
    "com.tamsor.TamsorAccountMigrator",
    "com.tamsor.migrator.mail.LegacyAccounts",
    "com.tamsor.migrator.serveraccounts.LegacyData",
    "com.tamsor.migrator.Accounts",
    "com.tamsor.migrator.LocationService",
    "com.tamsor.migrator.Accessibility",
    "com.tamsor.migrator.DeviceBackup",
    "com.tamsor.migrator.MediaSync",
    "com.tamsor.migrator.profiles.DeviceManagement",
    "com.tamsor.OsmerelMigrator",
    "com.tamsor.migrator.Bluetooth",
    "com.tamsor.migrator.SetupAssistant",
    "com.tamsor.migrator.CallHistory",
    "com.tamsor.migrator.CertificateTrustInterface",
    "com.tamsor.migrator.CloudRecents",
    "com.tamsor.migrator.CloudBrowserTabs",
    "com.tamsor.migrator.TelephonyService",
    "com.tamsor.migrator.WebCookies",
    "com.tamsor.migrator.Audio",
    "com.tamsor.migrator.ServerAccounts",
    "com.tamsor.migrator.VideoCalling",
    "com.tamsor.migrator.Fitness",
    "com.tamsor.MedrixMigrator",
    "com.tamsor.migrator.LanguageAndRegion",
    "com.tamsor.migrator.Keyboards",
    "com.tamsor.migrator.KeyboardInterface",
    "com.tamsor.migrator.DownloadableAssets",
    "com.tamsor.migrator.LanguageAssets",
    "com.tamsor.migrator.Maps",
    "com.tamsor.TunevaultMigrator",
    "com.tamsor.migrator.MailAccounts",
    "com.tamsor.migrator.TextMessages",
    "com.tamsor.migrator.MailApp",
    "com.tamsor.Framelby",
    "com.tamsor.migrator.WristAudioControl",
    "com.tamsor.TikloHealthMigrator",
    "com.tamsor.migrator.WristMailClient",
    "com.tamsor.migrator.Passes",
    "com.tamsor.migrator.Preferences",
    "com.tamsor.KaldoMigrator",
    "com.tamsor.migrator.CompanionSoftwareUpdate",
    "com.tamsor.migrator.HomeScreen",
    "com.tamsor.migrator.Stocks",
    "com.tamsor.migrator.CallManagement",
    "com.tamsor.migrator.Tones",
    "com.tamsor.migrator.Vibrations",
    "com.tamsor.migrator.Weather",
    "com.tamsor.migrator.MediaStore",
    "com.tamsor.migrator.HomeAutomation",
    "com.tamsor.migrator.Videos",
    "com.tamsor.migrator.accounts.ObsoleteAccountTypes",
    "com.tamsor.migrator.VoiceShortcuts",
};

// Columns of the user-specific list by 1-based row number.
constexpr std::initializer_list<int> kExcludedFromFirstLoginRows = {
    4, 6, 8, 14, 15, 17, 19, 20, 22, 25, 27, 30, 33, 35, 36, 38, 40, 41, 42, 43, 45, 46, 50, 52, 56, 57, 58, 59, 61};
constexpr std::initializer_list<int> kThirtySecondTimeoutRows = {
    2, 6, 7, 10, 11, 12, 13, 16, 18, 23, 24, 25, 26, 27, 28, 29, 31, 32, 33,
    34, 36, 37, 38, 43, 45, 47, 51, 52, 55, 56, 57, 58, 59, 60, 61, 62, 64};
constexpr int kLongTimeoutRow = 50;
constexpr std::initializer_list<int> kFiveSecondEstimateRows = {5, 39, 54};

std::vector<PluginSpecifier> buildUserSpecific() {
    std::vector<PluginSpecifier> rows;
    rows.reserve(kUserSpecificIdentifiers.size());
    for (std::string_view id : kUserSpecificIdentifiers) rows.push_back({id, {}, {}, {}});
    auto row = [&](int number) -> PluginSpecifier& { return rows[static_cast<std::size_t>(number - 1)]; };
    for (int n : kExcludedFromFirstLoginRows) row(n).excludedFromFirstLogin = true;
    for (int n : kThirtySecondTimeoutRows) row(n).timeoutSeconds = 30;
    row(kLongTimeoutRow).timeoutSeconds = 120;
    for (int n : kFiveSecondEstimateRows) row(n).estimateSeconds = 5;
    return rows;
}

std::optional<WhitelistEntry> findIn(std::span<const PluginSpecifier> rows, WhitelistList list,
                                     std::string_view bundleIdentifier) {
    auto it = std::find_if(rows.begin(), rows.end(),
                           [&](const PluginSpecifier& row) { return row.id == bundleIdentifier; });
    if (it == rows.end()) return std::nullopt;
    return WhitelistEntry{&*it, list, static_cast<std::size_t>(it - rows.begin())};
}

}  // namespace

std::span<const PluginSpecifier> orderedUserAgnosticPluginSpecifiers() {
    static const std::vector<PluginSpecifier> rows = buildUserAgnostic();
    return rows;
}

std::span<const PluginSpecifier> orderedUserSpecificPluginSpecifiers() {
    static const std::vector<PluginSpecifier> rows = buildUserSpecific();
    return rows;
}

std::optional<WhitelistEntry> findPluginSpecifier(std::string_view bundleIdentifier) {
    if (auto entry = findIn(orderedUserAgnosticPluginSpecifiers(), WhitelistList::UserAgnostic, bundleIdentifier))
        return entry;
    return findIn(orderedUserSpecificPluginSpecifiers(), WhitelistList::UserSpecific, bundleIdentifier);
}

bool shouldRunUserAgnosticPlugins(const RunConditions& conditions) {
    return !conditions.deviceIsMultiUser || conditions.sessionIsLoginWindow;
}

bool shouldRunPluginsExcludedFromFirstLogin(const RunConditions& conditions) {
    return !conditions.deviceIsMultiUser || conditions.lastBuildVersion.has_value();
}

}  // namespace pivrantor

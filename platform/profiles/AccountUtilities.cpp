/*
 * Maps a built-in app to the data class it shows through a fixed table, and separately scans the
 * stored accounts for a managed one with a given data class enabled. A caller can feed the first
 * result into the second.
 */
#include "platform/profiles/AccountUtilities.h"

#include "platform/accounts/MailAccounts.h"
#include "platform/profiles/OpenInRules.h"

namespace platform::profiles {

namespace {

struct AppDataclass {
    std::string_view bundleID;
    std::string_view dataclass;
};
constexpr AppDataclass kAppDataclasses[] = {
    {kMailAppBundleID, accounts::kDataclassMail},
    {"com.tamsor.TikloCalendar", "com.tamsor.Dataclass.Calendars"},
    {"com.tamsor.TikloReminders", "com.tamsor.Dataclass.Reminders"},
};

}  // namespace

std::optional<std::set<std::string>> accountDataclassesForBundleID(std::string_view bundleID) {
    for (const AppDataclass& entry : kAppDataclasses)
        if (entry.bundleID == bundleID) return std::set<std::string>{std::string(entry.dataclass)};
    return std::nullopt;
}

bool hasManagedAccountOfDataclasses(const std::set<std::string>& dataclasses) {
    for (const accounts::Account& account : accounts::AccountStore().accounts()) {
        const common::Value* managed = account.accountProperty(accounts::kMailPropertySourceIsManaged);
        // An account whose managed property is missing or not a boolean counts as unmanaged.
        if (!managed || !managed->asBool().value_or(false)) continue;
        for (const std::string& dataclass : dataclasses)
            if (account.enabledDataclasses.count(dataclass)) return true;
    }
    // Also the answer for an empty set of data classes, whatever accounts exist.
    return false;
}

}  // namespace platform::profiles

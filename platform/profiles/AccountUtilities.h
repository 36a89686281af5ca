#pragma once
// Which account data an app shows, and whether such data comes from a managed account: an app
// that shows account data is as managed as the accounts it shows.

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace platform::profiles {

// The data classes of the accounts the app shows; none for an app that shows no account's data.
std::optional<std::set<std::string>> accountDataclassesForBundleID(std::string_view bundleID);
// Whether an account with one of the data classes enabled came from a managed source.
bool hasManagedAccountOfDataclasses(const std::set<std::string>& dataclasses);

}  // namespace platform::profiles

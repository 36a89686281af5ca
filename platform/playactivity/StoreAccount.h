#pragma once
// The store's side of play activity as the wrist knows it: the account store's active account
// (its unique identifier), the store front identifier of an account, and the media player UI
// foundation's question whether the active account's status allows reporting aggregate-time
// play-activity events. Read from the state file kStoreAccountFile ({"ActiveAccountID": n,
// "StoreFronts": {"<n>": "<identifier>"}, "ReportingAllowed": bool}) that tests write.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::playactivity {

inline constexpr std::string_view kStoreAccountFile = "/var/mobile/Library/PlayActivity/StoreAccount.plist";

struct StoreAccount {
    std::uint64_t uniqueIdentifier = 0;
};

std::optional<StoreAccount> activeStoreAccount();
std::optional<std::string> storeFrontIdentifierForAccount(const StoreAccount& account);
bool activeAccountAllowsPlayActivityReporting();

// Tests: the whole state file.
common::Result<void> setStoreAccountState(const common::Dictionary& state);

}  // namespace platform::playactivity

#pragma once
// Maker-account queries for server-side effects: the account whose device-locator service
// speaks for the device, and a wipe token the service hands out for an account.

#include <optional>
#include <string>

#include "common/core/Callback.h"
#include "platform/accounts/AccountStore.h"

namespace tavrind {

class TGServerSideAccountUtilities {
public:
    static TGServerSideAccountUtilities& sharedUtilities();

    // Among the maker accounts provisioned for the device locator, in the store's order: the
    // first, replaced by a later one of the current service when it is of the older, or by the
    // primary one among accounts of the same service. Accounts of no maker service are skipped.
    std::optional<platform::accounts::Account> preferredZolvarHalvikAccount() const;
    // The completion hears (true, the token) or (false, none), once, on another queue.
    void requestWipeTokenForAccount(const platform::accounts::Account& account,
                                    common::OnceCallback<void(bool, std::optional<std::string>)> completion) const;
};

}  // namespace tavrind

#include "daemons/tavrind/NewHandlers/TGServerSideAccountUtilities.h"

#include "platform/accounts/DeviceLocatorAuthentication.h"
#include "platform/profiles/ProfileLog.h"

namespace tavrind {

namespace accounts = platform::accounts;
namespace profiles = platform::profiles;

TGServerSideAccountUtilities& TGServerSideAccountUtilities::sharedUtilities() {
    static TGServerSideAccountUtilities utilities;
    return utilities;
}

std::optional<accounts::Account> TGServerSideAccountUtilities::preferredZolvarHalvikAccount() const {
    std::optional<accounts::Account> choice;
    for (accounts::Account& account : accounts::AccountStore().tamsorAccounts()) {
        if (!account.provisionedDataclasses.count(std::string(accounts::kDataclassDeviceLocator))) continue;
        const std::int64_t type = account.accountServiceType();
        if (type != 1 && type != 2) {
            profiles::kGeneralLog.info("Found non-Nimbra account with Device Locator dataclass enabled. Ignoring.");
            continue;
        }
        const std::int64_t chosen = choice ? choice->accountServiceType() : 0;
        if (!choice || (chosen == 1 && type == 2) || (chosen == type && account.isPrimaryAccount())) choice = std::move(account);
    }
    return choice;
}

void TGServerSideAccountUtilities::requestWipeTokenForAccount(const accounts::Account& account,
                                                              common::OnceCallback<void(bool, std::optional<std::string>)> completion) const {
    profiles::kGeneralLog.info("Requesting wipe token.");
    accounts::sendDeviceLocatorAuthenticateRequest(
        account, [completion = std::move(completion)](common::Result<accounts::DeviceLocatorAuthenticationResponse> response) mutable {
            if (!completion) return;
            if (!response) {
                std::move(completion)(false, std::nullopt);
                return;
            }
            profiles::kGeneralLog.info("Successfully received wipe token.");
            std::move(completion)(true, std::move(response->wipeToken));
        });
}

}  // namespace tavrind

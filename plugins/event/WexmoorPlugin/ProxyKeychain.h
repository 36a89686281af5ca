#pragma once
// The proxy's small secrets in the keychain: generic passwords whose service is the item's
// identifier, kept on this device only and readable in every lock state (the proxy works
// before the first unlock). Failures are logged on the "app-proxy" logger, never with the
// secret. Not thread-safe, like the keychain it uses.

#include <optional>
#include <string>
#include <vector>

#include "common/value/Value.h"

namespace platform::security {
class Keychain;
}

namespace wexmoor {

class ProxyKeychain {
public:
    // `keychain` outlives this object.
    explicit ProxyKeychain(platform::security::Keychain& keychain) : keychain_(keychain) {}

    std::optional<common::Bytes> copyDataFromKeychainWithIdentifier(const std::string& identifier,
                                                                    const std::string& accountName);
    // Updates the item, or adds it when there is none.
    void saveDataToKeychain(const common::Bytes& data, const std::string& identifier, const std::string& accountName);
    // Removes the identifier's items of every account.
    void removeDataFromKeychainWithIdentifier(const std::string& identifier);
    // The identifiers of the account's items; none when it has none.
    std::optional<std::vector<std::string>> copyItemIdentifiersFromKeychainWithAccountName(const std::string& accountName);

private:
    platform::security::Keychain& keychain_;
};

}  // namespace wexmoor

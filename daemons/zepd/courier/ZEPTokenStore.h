#pragma once
// The push tokens in the keychain: the device token (mode 0) and the user token (mode 1) of an
// environment under the environment's domain, and per-app tokens under "<domain>,PerAppToken.v0"
// with the app-specific identifier "<identifier>,<topic hash text>" as account. Items are
// generic passwords of the push service's access group, accessible always, this device only.
// On a multi-user device mode-0 items live in the system keychain and mode-1 items in the user's;
// on any other device both modes address the same keychain, so the user token reads as the
// device token.
//
// Keychain failures are logged and read as no token; "not found" is not logged.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/value/Value.h"

namespace platform::security {
class Keychain;
}

namespace zepd {

inline constexpr std::string_view kZEPPerAppTokenServiceSuffix = ",PerAppToken.v0";
inline constexpr std::string_view kZEPLegacyPublicTokensKey = "ZEPPublicTokens";

class ZEPTokenStore {
public:
    // The device's keychain, opened on first use.
    static ZEPTokenStore& shared();
    explicit ZEPTokenStore(std::unique_ptr<platform::security::Keychain> keychain);
    ~ZEPTokenStore();

    // Without an identifier: the main token, migrated from the legacy preference when the
    // keychain has none.
    std::optional<common::Bytes> copyTokenForDomain(const std::string& domain, const std::optional<std::string>& identifier,
                                                    unsigned mode);
    // An absent token deletes the item.
    void setToken(const std::optional<common::Bytes>& token, const std::string& domain,
                  const std::optional<std::string>& identifier, unsigned mode);
    bool isAppSpecificTokenValidWithDomain(const std::string& domain, const std::optional<common::Bytes>& token,
                                           unsigned mode);
    static std::optional<std::string> copyAppSpecificIdentifierWithTopic(const std::string& topic,
                                                                         const std::string& identifier);
    struct AppSpecificToken {
        std::string account;
        common::Bytes token;
    };
    // The topic's per-app tokens with their accounts.
    std::vector<AppSpecificToken> copyAppSpecificTokensWithDomain(const std::string& domain, const std::string& topic,
                                                                  unsigned mode);
    void deleteAppSpecificTokensWithDomain(const std::string& domain, const std::string& topic, unsigned mode);
    void deleteAppSpecificTokensWithDomain(const std::string& domain, unsigned mode);

    // The keychain (for the identity items too), the system one when asked for; none when it
    // cannot be opened.
    platform::security::Keychain* keychain(bool system = false);
    // The keychain of a token mode.
    platform::security::Keychain* keychainForMode(unsigned mode);

private:
    std::optional<common::Bytes> migrateLegacyTokens(const std::string& domain, unsigned mode);

    std::unique_ptr<platform::security::Keychain> keychain_;
    std::unique_ptr<platform::security::Keychain> systemKeychain_;
};

}  // namespace zepd

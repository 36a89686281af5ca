#pragma once
// Generic-password items and queries by service and account, and the options of a keychain at
// a store path: the forms callers outside the keychain build most.

#include <string>

#include "platform/security/Keychain.h"

namespace platform::security {

inline KeychainOptions keychainOptionsAt(std::string storePath) {
    KeychainOptions options;
    options.storePath = std::move(storePath);
    return options;
}

inline KeychainQuery passwordQuery(std::string service, std::string account) {
    KeychainQuery query;
    query.service = std::move(service);
    query.account = std::move(account);
    return query;
}

inline KeychainItem passwordItem(std::string service, std::string account, common::Bytes secret,
                                 Accessibility accessibility = Accessibility::AfterFirstUnlockThisDeviceOnly) {
    KeychainItem item;
    item.service = std::move(service);
    item.account = std::move(account);
    item.accessibility = accessibility;
    item.data = std::move(secret);
    return item;
}

}  // namespace platform::security

#include "ProxyKeychain.h"

#include "WexmoorLog.h"
#include "platform/security/Keychain.h"
#include "platform/security/SecurityStatus.h"

namespace wexmoor {

namespace {

namespace security = platform::security;

constexpr std::int32_t kItemNotFound = static_cast<std::int32_t>(security::SecurityStatus::ItemNotFound);

security::KeychainQuery itemQuery(const std::string& identifier, std::optional<std::string> accountName) {
    security::KeychainQuery query;
    query.service = identifier;
    query.account = std::move(accountName);
    return query;
}

}  // namespace

std::optional<common::Bytes> ProxyKeychain::copyDataFromKeychainWithIdentifier(const std::string& identifier,
                                                                               const std::string& accountName) {
    auto found = keychain_.copyMatching(itemQuery(identifier, accountName));
    if (!found || found->empty()) {
        pjlog_app_proxy_obj()->debug("SecItemCopyMatching returned %d for %@", security::statusCodeOf(found),
                                     common::Value(identifier));
        return std::nullopt;
    }
    return std::move(found->front().data);
}

void ProxyKeychain::saveDataToKeychain(const common::Bytes& data, const std::string& identifier,
                                       const std::string& accountName) {
    security::KeychainChanges changes;
    changes.service = identifier;
    changes.account = accountName;
    changes.data = data;
    changes.accessibility = security::Accessibility::AlwaysThisDeviceOnly;
    auto updated = keychain_.update(itemQuery(identifier, accountName), changes);
    std::int32_t status = security::statusCodeOf(updated);
    if (status == kItemNotFound) {
        security::KeychainItem item;
        item.service = identifier;
        item.account = accountName;
        item.data = data;
        item.accessibility = security::Accessibility::AlwaysThisDeviceOnly;
        status = security::statusCodeOf(keychain_.add(item));
    }
    if (status != 0) pjlog_app_proxy_obj()->error("Failed to save %@ to the keychain: %d", common::Value(identifier), status);
}

void ProxyKeychain::removeDataFromKeychainWithIdentifier(const std::string& identifier) {
    std::int32_t status = security::statusCodeOf(keychain_.remove(itemQuery(identifier, std::nullopt)));
    if (status != 0 && status != kItemNotFound)
        pjlog_app_proxy_obj()->info("Failed to delete %@ from the keychain: %d", common::Value(identifier), status);
}

std::optional<std::vector<std::string>> ProxyKeychain::copyItemIdentifiersFromKeychainWithAccountName(
    const std::string& accountName) {
    security::KeychainQuery query;
    query.account = accountName;
    query.limit = security::KeychainQuery::Limit::All;
    auto found = keychain_.copyMatching(query);
    if (!found) {
        pjlog_app_proxy_obj()->debug("SecItemCopyMatching returned %d for %@", security::statusCodeOf(found),
                                     common::Value(accountName));
        return std::nullopt;
    }
    std::vector<std::string> identifiers;
    for (const security::KeychainItem& item : *found) identifiers.push_back(item.service);
    if (identifiers.empty()) return std::nullopt;
    return identifiers;
}

}  // namespace wexmoor

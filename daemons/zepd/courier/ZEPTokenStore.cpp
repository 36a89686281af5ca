#include "daemons/zepd/courier/ZEPTokenStore.h"

#include "common/log/Log.h"
#include "daemons/zepd/config/ZEPMultiUser.h"
#include "daemons/zepd/daemon/ZEPPreferences.h"
#include "daemons/zepd/protocol/TopicHash.h"
#include "platform/push/PushProtocol.h"
#include "platform/security/Keychain.h"
#include "platform/security/SecurityStatus.h"

namespace zepd {

namespace {

const common::Log kZEPTokenStoreLog{"com.tamsor.zepd", "tokens"};

using platform::security::KeychainItem;
using platform::security::KeychainQuery;

constexpr std::int64_t kErrSecDuplicateItem = -25299;
constexpr std::int64_t kErrSecItemNotFound = -25300;

bool notFound(const common::Error& error) { return error.code() == kErrSecItemNotFound; }

KeychainQuery queryFor(const std::string& domain, const std::optional<std::string>& identifier) {
    KeychainQuery q;
    q.accessGroup = std::string(platform::push::kBundleIdentifier);
    if (identifier) {
        q.service = domain + std::string(kZEPPerAppTokenServiceSuffix);
        q.account = *identifier;
    } else {
        q.service = domain;
        q.account = "";
    }
    return q;
}

KeychainQuery perAppQuery(const std::string& domain) {
    KeychainQuery q;
    q.accessGroup = std::string(platform::push::kBundleIdentifier);
    q.service = domain + std::string(kZEPPerAppTokenServiceSuffix);
    q.limit = KeychainQuery::Limit::All;
    return q;
}

}  // namespace

ZEPTokenStore& ZEPTokenStore::shared() {
    static ZEPTokenStore* store = new ZEPTokenStore(nullptr);
    return *store;
}

ZEPTokenStore::ZEPTokenStore(std::unique_ptr<platform::security::Keychain> keychain) : keychain_(std::move(keychain)) {}
ZEPTokenStore::~ZEPTokenStore() = default;

platform::security::Keychain* ZEPTokenStore::keychain(bool system) {
    std::unique_ptr<platform::security::Keychain>& slot = system ? systemKeychain_ : keychain_;
    if (!slot) {
        platform::security::KeychainOptions options;
        if (system) options.storePath = std::string(platform::security::kSystemKeychainDevicePath);
        auto opened = platform::security::Keychain::open(options);
        if (!opened) {
            kZEPTokenStoreLog.fault("Cannot open the %{public}s keychain: %@", system ? "system" : "device", opened.error());
            return nullptr;
        }
        slot = std::move(*opened);
    }
    return slot.get();
}

platform::security::Keychain* ZEPTokenStore::keychainForMode(unsigned mode) {
    return keychain(mode == 0 && ZEPMultiUserMode::sharedInstance().isMultiUser());
}

std::optional<common::Bytes> ZEPTokenStore::copyTokenForDomain(const std::string& domain,
                                                               const std::optional<std::string>& identifier, unsigned mode) {
    kZEPTokenStoreLog.info("copyTokenForDomain %{public}s %{private}s", domain, identifier.value_or("(null)"));
    auto* kc = keychainForMode(mode);
    if (!kc) return std::nullopt;
    auto item = kc->copyFirst(queryFor(domain, identifier));
    if (item) return item->data;
    if (!notFound(item.error()))
        kZEPTokenStoreLog.error("SecItemCopyMatching() failed: %ld - copyTokenForDomain", static_cast<long>(item.error().code()));
    if (identifier) return std::nullopt;
    return migrateLegacyTokens(domain, mode);
}

std::optional<common::Bytes> ZEPTokenStore::migrateLegacyTokens(const std::string& domain, unsigned mode) {
    auto legacy = ZEPCopyValueForKey(kZEPLegacyPublicTokensKey, mode);
    if (!legacy || !legacy->dictionary()) return std::nullopt;
    kZEPTokenStoreLog.info("Migrating tokens to the keychain");
    std::optional<common::Bytes> answer;
    for (const auto& [entryDomain, token] : *legacy->dictionary()) {
        if (!token.data()) continue;
        setToken(*token.data(), entryDomain, std::nullopt, 0);
        if (entryDomain == domain) answer = *token.data();
    }
    ZEPSetValueForKey(kZEPLegacyPublicTokensKey, std::nullopt, mode);
    ZEPSynchronize(mode);
    return answer;
}

void ZEPTokenStore::setToken(const std::optional<common::Bytes>& token, const std::string& domain,
                             const std::optional<std::string>& identifier, unsigned mode) {
    kZEPTokenStoreLog.info("setTokenForDomain %{public}s token %{private}@ appSpecificIdentifier %{private}s", domain,
              token ? common::Value(*token) : common::Value(), identifier.value_or("(null)"));
    auto* kc = keychainForMode(mode);
    if (!kc) return;
    const KeychainQuery query = queryFor(domain, identifier);
    if (!token) {
        auto removed = kc->remove(query);
        if (!removed && !notFound(removed.error()))
            kZEPTokenStoreLog.error("SecItemDelete() failed: %ld - setTokenForDomain", static_cast<long>(removed.error().code()));
        return;
    }
    KeychainItem item;
    item.service = *query.service;
    item.account = *query.account;
    item.accessGroup = *query.accessGroup;
    item.accessibility = platform::security::Accessibility::AlwaysThisDeviceOnly;
    item.data = *token;
    auto added = kc->add(item);
    if (!added && added.error().code() == kErrSecDuplicateItem) {
        kZEPTokenStoreLog.info("SecResult shows duplicate item, trying to update it. setTokenForDomain %{public}s "
                  "appSpecificIdentifier %{private}s  token %{private}@",
                  domain, identifier.value_or("(null)"), common::Value(*token));
        platform::security::KeychainChanges changes;
        changes.data = *token;
        added = kc->update(query, changes);
    }
    if (!added)
        kZEPTokenStoreLog.error("SecItemAdd()/SecItemUpdate() failed: %ld - setTokenForDomain", static_cast<long>(added.error().code()));
}

bool ZEPTokenStore::isAppSpecificTokenValidWithDomain(const std::string& domain, const std::optional<common::Bytes>& token,
                                                      unsigned mode) {
    if (!token) return false;
    kZEPTokenStoreLog.info("isAppSpecificTokenValid %{public}s %{private}@", domain, common::Value(*token));
    auto* kc = keychainForMode(mode);
    if (!kc) return false;
    auto items = kc->copyMatching(perAppQuery(domain));
    if (!items) {
        if (!notFound(items.error()))
            kZEPTokenStoreLog.error("SecItemCopyMatching() failed: %ld - isAppSpecificTokenValid", static_cast<long>(items.error().code()));
        return false;
    }
    bool found = false;
    for (const auto& item : *items)
        if (item.data == *token) {
            found = true;
            break;
        }
    kZEPTokenStoreLog.info("isAppSpecificTokenValid? %{public}s found cached token %{private}@", found ? "YES" : "NO",
                           common::Value(*token));
    return found;
}

std::optional<std::string> ZEPTokenStore::copyAppSpecificIdentifierWithTopic(const std::string& topic,
                                                                             const std::string& identifier) {
    return identifier + "," + ZEPCopyStringHashForString(topic);
}

std::vector<ZEPTokenStore::AppSpecificToken> ZEPTokenStore::copyAppSpecificTokensWithDomain(const std::string& domain,
                                                                                            const std::string& topic, unsigned mode) {
    std::vector<AppSpecificToken> accounts;
    auto* kc = keychainForMode(mode);
    if (!kc) return accounts;
    auto items = kc->copyMatching(perAppQuery(domain));
    if (!items) {
        if (!notFound(items.error()))
            kZEPTokenStoreLog.error("SecItemCopyMatching() failed: %ld - copyAppSpecificTokensWithDomain %{public}s",
                       static_cast<long>(items.error().code()), domain);
        return accounts;
    }
    const std::string suffix = "," + ZEPCopyStringHashForString(topic);
    for (const auto& item : *items) {
        if (!item.account.ends_with(suffix)) continue;
        kZEPTokenStoreLog.info("copyAppSpecificTokensWithDomain - %{public}s for topic %{public}s account %{private}s", domain, topic,
                  item.account);
        accounts.push_back({item.account, item.data});
    }
    return accounts;
}

void ZEPTokenStore::deleteAppSpecificTokensWithDomain(const std::string& domain, const std::string& topic, unsigned mode) {
    kZEPTokenStoreLog.info("deleteAppSpecificTokens - %{public}s for topic %{public}s", domain, topic);
    auto* kc = keychainForMode(mode);
    if (!kc) return;
    for (const auto& [account, token] : copyAppSpecificTokensWithDomain(domain, topic, mode)) {
        auto removed = kc->remove(queryFor(domain, account));
        if (!removed && !notFound(removed.error()))
            kZEPTokenStoreLog.error("SecItemDelete() failed: %ld - deleteAppSpecificTokensWithArray persistentRef %{private}s",
                       static_cast<long>(removed.error().code()), account);
    }
}

void ZEPTokenStore::deleteAppSpecificTokensWithDomain(const std::string& domain, unsigned mode) {
    kZEPTokenStoreLog.info("deleteAppSpecificTokens - %{public}s", domain);
    auto* kc = keychainForMode(mode);
    if (!kc) return;
    auto removed = kc->remove(perAppQuery(domain));
    if (!removed && !notFound(removed.error()))
        kZEPTokenStoreLog.error("SecItemDelete() failed: %ld - deleteAppSpecificTokens", static_cast<long>(removed.error().code()));
}

}  // namespace zepd

#include "daemons/tavrind/writers/TGKeychain.h"

#include "platform/device/Device.h"
#include "platform/profiles/ProfileLog.h"
#include "platform/security/KeychainIdentities.h"
#include "platform/security/SecurityStatus.h"

namespace tavrind {

namespace {

namespace security = platform::security;

security::LockState keychainLockState() {
    auto state = platform::device::Device::shared().lockState();
    if (!state || !state->locked) return security::LockState::Unlocked;
    return state->unlockedSinceBoot ? security::LockState::Locked : security::LockState::LockedSinceBoot;
}

security::KeychainQuery itemQuery(std::string_view service, const std::string& account) {
    security::KeychainQuery query;
    query.service = std::string(service);
    query.account = account;
    query.accessGroup = std::string();
    return query;
}

}  // namespace

common::Result<std::unique_ptr<security::Keychain>> openKeychain(bool system) {
    security::KeychainOptions options;
    if (system) options.storePath = std::string(security::kSystemKeychainDevicePath);
    options.lockState = keychainLockState;
    return security::Keychain::open(std::move(options));
}

common::Result<void> setKeychainString(const std::string& value, std::string_view service, const std::string& account, bool system) {
    return setKeychainData(common::Bytes(value.begin(), value.end()), service, account, system);
}

common::Result<void> setKeychainData(const common::Bytes& value, std::string_view service, const std::string& account, bool system) {
    TRY_ASSIGN(auto keychain, openKeychain(system));
    security::KeychainItem item;
    item.service = std::string(service);
    item.account = account;
    item.accessibility = security::Accessibility::AfterFirstUnlockThisDeviceOnly;
    item.data = value;
    auto added = keychain->add(item);
    if (added || security::securityStatusOf(added.error()) != security::SecurityStatus::DuplicateItem) return added;
    security::KeychainChanges changes;
    changes.data = item.data;
    return keychain->update(itemQuery(service, account), changes);
}

std::optional<common::Bytes> keychainData(std::string_view service, const std::string& account, bool system) {
    auto keychain = openKeychain(system);
    if (!keychain) return std::nullopt;
    auto item = (*keychain)->copyFirst(itemQuery(service, account));
    return item ? std::optional(std::move(item->data)) : std::nullopt;
}

void removeKeychainString(std::string_view service, const std::string& account, bool system) {
    auto keychain = openKeychain(system);
    if (!keychain) return;
    if (auto removed = (*keychain)->remove(itemQuery(service, account)); !removed && security::securityStatusOf(removed.error()) != security::SecurityStatus::ItemNotFound)
        platform::profiles::kGeneralLog.error("Could not delete a keychain item of service %@: %@", std::string(service), removed.error());
}

namespace {

// The persistent ID of the item of `itemClass` in `group` whose certificate is `certificate`.
std::optional<common::Bytes> storedItemOf(security::Keychain& keychain, security::ItemClass itemClass, std::string_view group,
                                          const security::Certificate& certificate) {
    security::KeychainQuery query;
    query.itemClass = itemClass;
    query.accessGroup = std::string(group);
    query.limit = security::KeychainQuery::Limit::All;
    auto items = keychain.copyMatching(query);
    if (!items) return std::nullopt;
    for (const security::KeychainItem& item : *items)
        if (auto stored = security::certificateOfItem(item); stored && *stored == certificate) return item.persistentID;
    return std::nullopt;
}

std::optional<common::Bytes> saveItem(common::Result<security::KeychainItem> item, const security::Certificate& certificate, bool system) {
    auto keychain = openKeychain(system);
    if (!keychain || !item) {
        platform::profiles::kGeneralLog.error("Could not store a certificate in the keychain: %@", !keychain ? keychain.error() : item.error());
        return std::nullopt;
    }
    if (auto stored = storedItemOf(**keychain, item->itemClass, item->accessGroup, certificate)) return stored;
    auto added = (*keychain)->addReturningPersistentID(*item);
    if (!added) {
        platform::profiles::kGeneralLog.error("Could not store a certificate in the keychain: %@", added.error());
        return std::nullopt;
    }
    return std::move(*added);
}

}  // namespace

std::optional<common::Bytes> saveCertificate(const security::Certificate& certificate, const std::string& label, std::string_view group, bool system) {
    return saveItem(security::certificateItem(certificate, label, std::string(group)), certificate, system);
}

std::optional<common::Bytes> saveIdentity(const security::TlsIdentity& identity, const std::string& label, std::string_view group, bool system) {
    return saveItem(security::identityItem(identity, label, std::string(group)), identity.certificate, system);
}

std::optional<security::Certificate> copyCertificateWithPersistentID(const common::Bytes& persistentID, bool system) {
    auto keychain = openKeychain(system);
    if (!keychain) return std::nullopt;
    for (const security::ItemClass itemClass : {security::ItemClass::Certificate, security::ItemClass::Identity}) {
        security::KeychainQuery query;
        query.itemClass = itemClass;
        query.persistentID = persistentID;
        if (auto item = (*keychain)->copyFirst(query)) {
            auto certificate = security::certificateOfItem(*item);
            return certificate ? std::optional(std::move(*certificate)) : std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<security::TlsIdentity> copyIdentityWithPersistentID(const common::Bytes& persistentID, bool system) {
    auto keychain = openKeychain(system);
    if (!keychain) return std::nullopt;
    security::KeychainQuery query;
    query.itemClass = security::ItemClass::Identity;
    query.persistentID = persistentID;
    auto item = (*keychain)->copyFirst(query);
    if (!item) return std::nullopt;
    auto identity = security::identityOfItem(*item);
    return identity ? std::optional(std::move(*identity)) : std::nullopt;
}

void removeItemWithPersistentID(const common::Bytes& persistentID, bool system) {
    auto keychain = openKeychain(system);
    if (!keychain) return;
    for (const security::ItemClass itemClass : {security::ItemClass::Certificate, security::ItemClass::Identity}) {
        security::KeychainQuery query;
        query.itemClass = itemClass;
        query.persistentID = persistentID;
        if ((*keychain)->remove(query)) return;
    }
}

common::Result<std::unique_ptr<security::TrustStore>> openTrustStore() { return security::TrustStore::forDomain(security::TrustStoreDomain::User); }

}  // namespace tavrind

#include "daemons/tavrind/writers/TGKeychain.h"

#include "platform/device/Device.h"
#include "platform/profiles/ProfileLog.h"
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
    TRY_ASSIGN(auto keychain, openKeychain(system));
    security::KeychainItem item;
    item.service = std::string(service);
    item.account = account;
    item.accessibility = security::Accessibility::AfterFirstUnlockThisDeviceOnly;
    item.data = common::Bytes(value.begin(), value.end());
    auto added = keychain->add(item);
    if (added || security::securityStatusOf(added.error()) != security::SecurityStatus::DuplicateItem) return added;
    security::KeychainChanges changes;
    changes.data = item.data;
    return keychain->update(itemQuery(service, account), changes);
}

void removeKeychainString(std::string_view service, const std::string& account, bool system) {
    auto keychain = openKeychain(system);
    if (!keychain) return;
    if (auto removed = (*keychain)->remove(itemQuery(service, account)); !removed && security::securityStatusOf(removed.error()) != security::SecurityStatus::ItemNotFound)
        platform::profiles::kGeneralLog.error("Could not delete a keychain item of service %@: %@", std::string(service), removed.error());
}

}  // namespace tavrind

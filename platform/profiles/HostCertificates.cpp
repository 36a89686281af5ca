#include "platform/profiles/HostCertificates.h"

#include "platform/device/Device.h"
#include "platform/security/Digest.h"
#include "platform/security/Keychain.h"

namespace platform::profiles {

namespace {

security::LockState hostCertificateLockState() {
    auto state = device::Device::shared().lockState();
    if (!state || !state->locked) return security::LockState::Unlocked;
    return state->unlockedSinceBoot ? security::LockState::Locked : security::LockState::LockedSinceBoot;
}

common::Result<std::unique_ptr<security::Keychain>> openHostCertificateKeychain() {
    security::KeychainOptions options;
    options.lockState = hostCertificateLockState;
    return security::Keychain::open(std::move(options));
}

security::KeychainQuery hostQuery(std::string_view hostIdentifier) {
    security::KeychainQuery query;
    query.service = std::string(kHostCertificateKeychainService);
    query.account = std::string(hostIdentifier);
    query.accessGroup = std::string();
    return query;
}

}  // namespace

common::Result<common::Bytes> setHostCertificateDataForMappedLabel(const common::Bytes& data, std::string_view hostIdentifier) {
    if (data.empty() || hostIdentifier.empty()) return common::fail(common::PlatformError::Malformed, "a host certificate needs data and a host");
    TRY_ASSIGN(auto keychain, openHostCertificateKeychain());
    const security::KeychainQuery query = hostQuery(hostIdentifier);
    // A host has one certificate: the new one replaces any before it (none is fine).
    static_cast<void>(keychain->remove(query));
    security::KeychainItem item;
    item.service = *query.service;
    item.account = *query.account;
    item.accessibility = security::Accessibility::AfterFirstUnlockThisDeviceOnly;
    item.data = data;
    TRY(keychain->add(item));
    return security::digest(security::DigestAlgorithm::Sha256, data);
}

std::optional<common::Bytes> hostCertificateDataForMappedLabel(std::string_view hostIdentifier) {
    auto keychain = openHostCertificateKeychain();
    if (!keychain) return std::nullopt;
    auto item = (*keychain)->copyFirst(hostQuery(hostIdentifier));
    if (!item) return std::nullopt;
    return item->data;
}

}  // namespace platform::profiles

#include "platform/accounts/MailKeychainManager.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "platform/security/Keychain.h"

namespace platform::accounts {

namespace {

// Addresses differ only in more than case.
std::string keyOf(std::string_view address) {
    std::string key(address);
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return key;
}

security::KeychainQuery queryFor(std::string_view address) {
    security::KeychainQuery query;
    query.service = std::string(kSmimeEncryptionCertificateService);
    query.account = keyOf(address);
    return query;
}

}  // namespace

std::optional<security::SmimePolicy> copySmimeEncryptionPolicyForAddress(std::string_view address) {
    const auto at = address.find('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == address.size() || address.find('@', at + 1) != std::string_view::npos) return std::nullopt;
    return security::SmimePolicy{std::string(address)};
}

common::Result<void> saveEncryptionCertificateForAddress(const security::Certificate& certificate, std::string_view address) {
    TRY_ASSIGN(auto keychain, security::Keychain::open());
    security::KeychainChanges changes;
    changes.data = certificate.toDer();
    if (keychain->update(queryFor(address), changes)) return {};
    security::KeychainItem item;
    item.service = std::string(kSmimeEncryptionCertificateService);
    item.account = keyOf(address);
    item.data = certificate.toDer();
    return keychain->add(item);
}

std::optional<security::Certificate> encryptionCertificateForAddress(std::string_view address) {
    auto keychain = security::Keychain::open();
    if (!keychain) return std::nullopt;
    auto item = (*keychain)->copyFirst(queryFor(address));
    if (!item) return std::nullopt;
    auto certificate = security::Certificate::fromDer(item->data);
    return certificate ? std::optional(std::move(*certificate)) : std::nullopt;
}

}  // namespace platform::accounts

#pragma once
// The daemon's keychain: the device's (system) store or the user's, read with the device's lock
// state, for the generic-password items the daemon keeps outside any access group and the
// certificates and identities that payloads install; and the device's trust store.

#include <memory>
#include <string>
#include <string_view>

#include "common/core/Result.h"
#include "platform/security/Keychain.h"
#include "platform/security/TlsStream.h"
#include "platform/security/TrustStore.h"

namespace tavrind {

common::Result<std::unique_ptr<platform::security::Keychain>> openKeychain(bool system = false);
// Adds or replaces the item of `service` and `account`.
common::Result<void> setKeychainString(const std::string& value, std::string_view service, const std::string& account, bool system);
common::Result<void> setKeychainData(const common::Bytes& value, std::string_view service, const std::string& account, bool system);
std::optional<common::Bytes> keychainData(std::string_view service, const std::string& account, bool system);
// Deletes it; a missing item is no failure.
void removeKeychainString(std::string_view service, const std::string& account, bool system);

// Stores a certificate or an identity in `group` under `label` and answers its persistent ID; one
// the group holds already (the same certificate) answers the stored item's. None when the keychain
// refuses it.
std::optional<common::Bytes> saveCertificate(const platform::security::Certificate& certificate, const std::string& label,
                                             std::string_view group, bool system);
std::optional<common::Bytes> saveIdentity(const platform::security::TlsIdentity& identity, const std::string& label,
                                          std::string_view group, bool system);
// The certificate of the certificate or identity item the persistent ID names.
std::optional<platform::security::Certificate> copyCertificateWithPersistentID(const common::Bytes& persistentID, bool system);
std::optional<platform::security::TlsIdentity> copyIdentityWithPersistentID(const common::Bytes& persistentID, bool system);
void removeItemWithPersistentID(const common::Bytes& persistentID, bool system);

common::Result<std::unique_ptr<platform::security::TrustStore>> openTrustStore();

}  // namespace tavrind

#pragma once
// The device salt's keychain item: a key item labelled "deviceSalt" in the access group
// "com.tamsor.TextInput", readable only while the device is unlocked. The keychain is the
// device's, limited to the groups of this process's "keychain-access-groups" entitlement.

#include <memory>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/security/Keychain.h"
#include "platform/security/KeychainItem.h"

namespace platform::security {
class Keychain;
}

namespace tiklomessagesd {

inline constexpr std::string_view kDeviceSaltLabel = "deviceSalt";
inline constexpr std::string_view kTextInputAccessGroup = "com.tamsor.TextInput";

// The keychain of the process's user: the device's for root, else the user's own store.
platform::security::KeychainOptions deviceSaltKeychainOptions();
common::Result<std::unique_ptr<platform::security::Keychain>> openDeviceSaltKeychain();
// Matches class, label and group, never the value: a new salt replaces the old one.
platform::security::KeychainQuery deviceSaltQuery();
// Update, else add when none exists; logs the outcome ("Successfully saved deviceSalt", ...).
void storeDeviceSalt(platform::security::Keychain& keychain, const common::Bytes& salt);

}  // namespace tiklomessagesd

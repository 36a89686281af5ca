#pragma once
// The daemon's keychain: the device's (system) store or the user's, read with the device's lock
// state, for the generic-password items the daemon keeps outside any access group.

#include <memory>
#include <string>
#include <string_view>

#include "common/core/Result.h"
#include "platform/security/Keychain.h"

namespace tavrind {

common::Result<std::unique_ptr<platform::security::Keychain>> openKeychain(bool system = false);
// Adds or replaces the item of `service` and `account`.
common::Result<void> setKeychainString(const std::string& value, std::string_view service, const std::string& account, bool system);
// Deletes it; a missing item is no failure.
void removeKeychainString(std::string_view service, const std::string& account, bool system);

}  // namespace tavrind

#pragma once
// Readers of single entitlements, so every consumer reads a key the same way: the same types
// accepted, the same default for a value of the wrong type, the same lists normalised. The
// entitlements may be absent. Stateless.

#include <optional>
#include <string>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace kestor {

using KXEntitlementsRef = const common::Dictionary*;

// No dictionary or no value: false (not the default); a number: its truth; anything else: the
// default (logged at debug level).
bool KXGetBooleanEntitlement(KXEntitlementsRef entitlements, std::string_view key, bool defaultValue);

bool KXHasUpgradeEnabledEntitlement(KXEntitlementsRef e);
bool KXHasContainerRequiredEntitlement(KXEntitlementsRef e);  // wrong type: true
bool KXHasNoContainerEntitlement(KXEntitlementsRef e);
bool KXHasNoSandboxEntitlement(KXEntitlementsRef e);
bool KXHasPlatformApplicationEntitlement(KXEntitlementsRef e);
bool KXHasSystemContainerEntitlement(KXEntitlementsRef e);
bool KXHasXPCServicesAllowedEntitlement(KXEntitlementsRef e);
bool KXHasSystemApplicationEntitlement(KXEntitlementsRef e);
// Presence of any value.
bool KXHasHarnellProfilesEntitlement(KXEntitlementsRef e);
bool KXHasVPNEntitlement(KXEntitlementsRef e);

std::optional<std::string> KXCopyApplicationIdentifierEntitlement(KXEntitlementsRef e);
std::optional<common::Array> KXCopyPreviousApplicationIdentifiersEntitlement(KXEntitlementsRef e);
std::optional<common::Array> KXCopyKeychainAccessGroupEntitlement(KXEntitlementsRef e);
// Distinct strings of an array (order not kept), or one string; anything else none (logged).
std::optional<common::Array> _KXCommonCopyGroupEntitlement(KXEntitlementsRef e, std::string_view key);
std::optional<common::Array> KXCopyApplicationGroupEntitlement(KXEntitlementsRef e);
// "com.tamsor.security.system-groups", else (none or empty) "...system-group-containers".
std::optional<common::Array> KXCopySystemGroupEntitlement(KXEntitlementsRef e);
bool KXHasAnyApplicationGroupEntitlements(KXEntitlementsRef e);
bool KXHasAnySystemGroupEntitlements(KXEntitlementsRef e);

// "PlaceholderEntitlements.plist" in `directory`: none when missing or not a dictionary.
std::optional<common::Dictionary> KXCopyPlaceholderEntitlements(const std::string& directory);
// Binary, atomically, no file protection.
common::Result<void> KXWritePlaceholderEntitlements(const std::string& directory, const common::Dictionary& entitlements);

}  // namespace kestor

#pragma once
// What the keychain stores: generic passwords and keys, found by service, account, access
// group and label, each with an accessibility class that says in which lock states its
// secret may be used.

#include <functional>
#include <optional>
#include <string>

#include "common/value/Value.h"
#include "platform/security/KeyType.h"

namespace platform::security {

enum class ItemClass { GenericPassword = 0, Key = 1 };

enum class Accessibility {
    WhenUnlocked = 0,
    AfterFirstUnlock = 1,
    Always = 2,
    WhenUnlockedThisDeviceOnly = 3,
    AfterFirstUnlockThisDeviceOnly = 4,
    AlwaysThisDeviceOnly = 5,
};

enum class LockState {
    Unlocked,
    Locked,             // locked after having been unlocked since boot
    LockedSinceBoot,    // not unlocked once since boot
};

// Whether an item of `accessibility` may be read or written in `state`.
bool accessibilityAllows(Accessibility accessibility, LockState state);

// The lock state, asked at every operation. The device simulator supplies the real one.
using LockStateQuery = std::function<LockState()>;

struct KeychainItem {
    ItemClass itemClass = ItemClass::GenericPassword;
    // Generic passwords are unique by access group, service and account; keys by access
    // group, label and key type.
    std::string service;
    std::string account;
    std::string accessGroup;
    std::string label;
    Accessibility accessibility = Accessibility::WhenUnlocked;
    std::optional<KeyType> keyType;  // keys only
    int keySizeInBits = 0;           // keys only
    // The secret: a password, or a private key's DER. Stored sealed, never logged.
    common::Bytes data;
    // Kept by the keychain; ignored on add.
    common::Date creationDate;
    common::Date modificationDate;
};

// Which items an operation touches: every attribute given must match; absent ones match all.
struct KeychainQuery {
    enum class Limit { One, All };

    ItemClass itemClass = ItemClass::GenericPassword;
    std::optional<std::string> service;
    std::optional<std::string> account;
    std::optional<std::string> accessGroup;
    std::optional<std::string> label;
    std::optional<KeyType> keyType;
    Limit limit = Limit::One;
};

// The attributes update() changes; absent ones stay.
struct KeychainChanges {
    std::optional<std::string> service;
    std::optional<std::string> account;
    std::optional<std::string> accessGroup;
    std::optional<std::string> label;
    std::optional<Accessibility> accessibility;
    std::optional<common::Bytes> data;
};

}  // namespace platform::security

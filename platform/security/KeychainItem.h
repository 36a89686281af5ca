#pragma once
// What the keychain stores: generic passwords, keys, certificates and identities, found by
// service, account, access group and label (or by the persistent ID the keychain gave the item),
// each with an accessibility class that says in which lock states its secret may be used.

#include <functional>
#include <optional>
#include <string>

#include "common/value/Value.h"
#include "platform/security/KeyType.h"

namespace platform::security {

// A certificate item holds the certificate's DER; an identity item, the certificate with its private
// key (KeychainIdentities.h encodes both).
enum class ItemClass { GenericPassword = 0, Key = 1, Certificate = 2, Identity = 3 };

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
    // group, label and key type. Certificates and identities are told apart by their
    // persistent IDs only.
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
    // The item's own reference, stable for its life and never given to another item.
    common::Bytes persistentID;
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
    // The one item of this class that the persistent ID names.
    std::optional<common::Bytes> persistentID;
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

/*
 * Opens the keychain that holds the device salt and writes the salt into it. The store is chosen
 * by the user the process runs as, and opening adds the lock state and the entitled groups.
 * Storing and reading find the item through the same query, so they must agree on its attributes.
 * An outcome is reported only in the log; the caller of a store gets nothing back.
 */
#include "daemons/tiklomessagesd/PXDeviceSaltItem.h"

#include "common/fs/DeviceRoot.h"
#include "common/fs/Users.h"
#include "daemons/tiklomessagesd/PXLog.h"
#include "platform/device/Device.h"
#include "platform/ipc/Peer.h"
#include "platform/security/Keychain.h"
#include "platform/security/SecurityStatus.h"

namespace tiklomessagesd {

namespace security = platform::security;

namespace {

security::LockState currentLockState() {
    auto state = platform::device::Device::shared().lockState();
    if (!state || !state->locked) return security::LockState::Unlocked;
    // A locked device falls into one of two states: Locked once it has been unlocked since boot,
    // LockedSinceBoot until then.
    return state->unlockedSinceBoot ? security::LockState::Locked : security::LockState::LockedSinceBoot;
}

// A missing entitlement, or one that is not an array, gives an empty list, and entries that are
// not strings are skipped.
std::vector<std::string> entitledAccessGroups() {
    std::vector<std::string> groups;
    auto self = platform::ipc::Peer::self();
    if (!self) return groups;
    if (const common::Value* listed = self->entitlements().value("keychain-access-groups"))
        if (const common::Array* array = listed->array())
            for (const common::Value& group : *array)
                if (const std::string* text = group.string()) groups.push_back(*text);
    return groups;
}

// Folds success into 0, so callers can compare one number and print it.
int statusOf(const common::Result<void>& result) { return result ? 0 : security::statusCodeOf(result); }

}  // namespace

security::KeychainOptions deviceSaltKeychainOptions() {
    security::KeychainOptions options;
    // The wearer's processes keep their items in the wearer's own store; its sealing key lies
    // apart from the data volume, readable by that user alone.
    if (auto user = common::fs::currentUser(); user && user->uid != common::fs::kRootUid) {
        // For a user "mobile" with home /var/mobile this gives
        // /var/mobile/Library/Keychains/keychain.db, and a key under "keychain-mobile". For root,
        // or when the user cannot be found, both paths keep their defaults.
        options.storePath = user->home + "/Library/Keychains/keychain.db";
        options.sealingKeyPath = common::fs::sharedPlatformStateDir() / ("keychain-" + user->name) / "keychain.key";
    }
    return options;
}

common::Result<std::unique_ptr<security::Keychain>> openDeviceSaltKeychain() {
    security::KeychainOptions options = deviceSaltKeychainOptions();
    // The function is passed, not its present result, so a device locked after the opening is seen
    // as locked.
    options.lockState = currentLockState;
    options.accessGroups = entitledAccessGroups();
    return security::Keychain::open(std::move(options));
}

security::KeychainQuery deviceSaltQuery() {
    security::KeychainQuery query;
    query.itemClass = security::ItemClass::Key;
    query.label = std::string(kDeviceSaltLabel);
    query.accessGroup = std::string(kTextInputAccessGroup);
    query.keyType = security::KeyType::Opaque;
    return query;
}

void storeDeviceSalt(security::Keychain& keychain, const common::Bytes& salt) {
    security::KeychainChanges changes;
    changes.accessibility = security::Accessibility::WhenUnlocked;
    changes.data = salt;
    const int updated = statusOf(keychain.update(deviceSaltQuery(), changes));
    // Only a missing item leads to an add. Any other failure, such as a locked device, is logged
    // as a failed update and the stored salt stays as it was.
    if (updated == static_cast<int>(security::SecurityStatus::ItemNotFound)) {
        // Class, label, group and key type must equal those of deviceSaltQuery(); otherwise the
        // next update would not find this item.
        security::KeychainItem item;
        item.itemClass = security::ItemClass::Key;
        item.label = std::string(kDeviceSaltLabel);
        item.accessGroup = std::string(kTextInputAccessGroup);
        item.keyType = security::KeyType::Opaque;
        item.accessibility = security::Accessibility::WhenUnlocked;
        item.data = salt;
        const int added = statusOf(keychain.add(item));
        if (added != 0) logLine("Failed to write deviceSalt to keychain. OSStatus errorCode " + std::to_string(added));
        else logLine("Successfully saved deviceSalt");
        return;
    }
    if (updated != 0) logLine("Failed to update deviceSalt in keychain. OSStatus errorCode " + std::to_string(updated));
    else logLine("Successfully updated deviceSalt");
}

}  // namespace tiklomessagesd

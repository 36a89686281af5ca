#pragma once
// The keychain: generic-password, key, certificate and identity items in one SQLite store under the device root
// (file mode 0600, protection class None: items carry their own accessibility), with each
// secret sealed by SecretSealer. Items survive a re-open.
//
// Thread-safe: the store lives on the keychain's own serial queue and each call runs there;
// several processes may open the same store (SQLite locks it). Access groups are filters, and
// with KeychainOptions::accessGroups (the process's "keychain-access-groups" entitlement) also
// rights: every item and query must then name one of them. A daemon that serves other
// processes checks their rights to a group before calling.
// Every failure is a common::Error of kSecurityErrorDomain (SecurityStatus); no error text
// and no log line holds an item's secret.

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "common/core/Result.h"
#include "platform/dispatch/Queue.h"
#include "platform/security/KeychainItem.h"

namespace platform::sqlite {
class Database;
}

namespace platform::security {

class SecretSealer;

inline constexpr std::string_view kKeychainDevicePath = "/private/var/Keychains/keychain.db";
// On a multi-user device, the keychain of the items every user shares (the device's own), apart
// from the logged-in user's; a caller opens it by this path.
inline constexpr std::string_view kSystemKeychainDevicePath = "/private/var/Keychains/system-keychain.db";

struct KeychainOptions {
    // A device path; empty: kKeychainDevicePath.
    std::string storePath;
    // Empty: "keychain.key" in the platform's state folder, apart from the data volume.
    std::filesystem::path sealingKeyPath;
    // Empty: always unlocked.
    LockStateQuery lockState;
    // The groups this process may use (its "keychain-access-groups" entitlement): an item added,
    // a query and a changed group outside them fail with MissingEntitlement, and so does a
    // query naming no group. None: unchecked.
    std::optional<std::vector<std::string>> accessGroups;
};

class Keychain {
public:
    // NotAvailable when the store or its key cannot be opened or made.
    static common::Result<std::unique_ptr<Keychain>> open(KeychainOptions options = {});
    ~Keychain();
    Keychain(const Keychain&) = delete;
    Keychain& operator=(const Keychain&) = delete;

    // DuplicateItem when an item with the same identity exists; InteractionNotAllowed when
    // the item's accessibility forbids it in the current lock state; Param for an item
    // without its identifying attributes.
    common::Result<void> add(const KeychainItem& item);
    // The same, answering the new item's persistent ID.
    common::Result<common::Bytes> addReturningPersistentID(const KeychainItem& item);
    // Matching items with their secrets, oldest first (one at most for Limit::One).
    // ItemNotFound when none match; InteractionNotAllowed when a match may not be read now.
    common::Result<std::vector<KeychainItem>> copyMatching(const KeychainQuery& query);
    // The first match.
    common::Result<KeychainItem> copyFirst(KeychainQuery query);
    // Applies `changes` to every match. ItemNotFound, InteractionNotAllowed as above;
    // DuplicateItem when a change would give two items the same identity.
    common::Result<void> update(const KeychainQuery& query, const KeychainChanges& changes);
    // Deletes every match (the limit is ignored). Needs no secret, so the lock state does
    // not matter. ItemNotFound when none match.
    common::Result<void> remove(const KeychainQuery& query);

private:
    Keychain(Queue queue, std::unique_ptr<SecretSealer> sealer, LockStateQuery lockState,
             std::optional<std::vector<std::string>> accessGroups);
    LockState currentLockState() const;
    common::Result<void> checkGroup(const std::optional<std::string>& group) const;
    common::Result<common::Bytes> addItem(const KeychainItem& item);
    common::Result<std::vector<KeychainItem>> copyItems(const KeychainQuery& query);
    common::Result<void> updateItems(const KeychainQuery& query, const KeychainChanges& changes);
    common::Result<void> removeItems(const KeychainQuery& query);

    Queue queue_;
    std::unique_ptr<sqlite::Database> db_;  // on queue_
    std::unique_ptr<SecretSealer> sealer_;
    LockStateQuery lockState_;
    std::optional<std::vector<std::string>> accessGroups_;
};

}  // namespace platform::security

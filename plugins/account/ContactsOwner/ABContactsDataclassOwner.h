#pragma once
// The accounts system's owner of the contacts data class: it tells the accounts daemon which
// choices to offer when contacts of an account are turned on or off or the account is added or
// deleted, and carries the chosen one out in the legacy contacts database (the contacts account
// that mirrors an account, moves between the local source and the account's sources, and the
// local source's visibility). Every database access runs synchronously on one serial queue;
// the accounts store is used on the caller's thread.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/accounts/AccountStore.h"
#include "platform/accounts/DataclassOwner.h"
#include "platform/contacts/LegacyAddressBook.h"
#include "platform/dispatch/Queue.h"
#include "platform/runtime/Runtime.h"

namespace contactsowner {

namespace accounts = platform::accounts;
namespace legacy = platform::contacts::legacy;
using Actions = std::optional<std::vector<accounts::DataclassAction>>;

class ABContactsDataclassOwner final : public platform::runtime::Object {
    WRIST_RUNTIME_ROOT_CLASS(ABContactsDataclassOwner)
public:
    // The registered class with the owner protocol's selectors bound.
    static const platform::runtime::Class& principalClass();

    static std::vector<std::string> dataclasses();
    Actions actionsForAddingAccount(const accounts::Account& account);
    Actions actionsForEnablingDataclassOnAccount(const accounts::Account& account);
    Actions actionsForDisablingDataclassOnAccount(const accounts::Account& account);
    Actions actionsForDeletingAccount(const accounts::Account& account);
    bool performAction(const accounts::DataclassAction& action, const accounts::Account& account, const std::vector<accounts::Account>& children);

private:
    bool performForMakerAccount(accounts::DataclassActionType type, const accounts::Account& account, const std::vector<accounts::Account>& children);
    bool performForContactsAccount(accounts::DataclassActionType type, const accounts::Account& account, const std::vector<accounts::Account>& children);

    bool createABAccountForACAccount(const accounts::Account& account, const std::vector<accounts::Account>& children);
    bool removeABAccountForACAccount(const accounts::Account& account, const std::vector<accounts::Account>& children);
    bool drainLocalStore();
    bool mergeContactsFromLocalSourceIntoSource(std::optional<legacy::RecordID> destination);
    bool mergeContactsIntoLocalSourceFromABAccount(std::optional<legacy::RecordID> contactsAccount);
    bool removeContactsAccount(std::optional<legacy::RecordID> contactsAccount);
    std::optional<legacy::RecordID> copyABAccountForACAccount(const accounts::Account& account, const std::vector<accounts::Account>& children);
    // The queue-free variant, for operations already on the queue.
    std::optional<legacy::RecordID> copyABAccountWithoutLockingForACAccount(const accounts::Account& account,
                                                                            const std::vector<accounts::Account>& children);
    std::optional<legacy::RecordID> copyDefaultAddressBookSourceForAccount(const accounts::Account& account,
                                                                           const std::vector<accounts::Account>& children, bool createIfNecessary);
    bool isLocalSourceEmpty();
    bool areSourcesEmptyForAccount(const accounts::Account& account);
    void setLocalSourceEnabled(bool enabled);
    void setSourceEnabled(bool enabled, const accounts::Account& account, const std::vector<accounts::Account>& children);
    void disableLocalSourceIfNeededAddingAccount(const accounts::Account& account);
    void enableLocalSourceIfNeededIgnoringAccount(const accounts::Account& account);
    std::optional<accounts::Account> syncingAccountForParentAccount(const accounts::Account& account, const std::vector<accounts::Account>& children);
    accounts::AccountStore& accountStore();
    // On the queue only; null when the database cannot be opened.
    legacy::AddressBook* addressBook();

    std::shared_ptr<legacy::AddressBook> addressBook_;
    platform::Queue addressBookQueue_ = platform::Queue::serial("com.tamsor.dco.addressbook");
    std::unique_ptr<accounts::AccountStore> accountStore_;
};

}  // namespace contactsowner

#include "plugins/account/ContactsOwner/ABContactsDataclassOwner.h"

#include "common/log/Log.h"

namespace contactsowner {

namespace {

using accounts::DataclassAction;
using Type = accounts::DataclassActionType;

const common::Log& ownerLog() {
    static const common::Log log{"com.tamsor.contacts.accountsPlugin", "summary"};
    return log;
}

bool isMakerAccountType(std::string_view type) { return type == accounts::kAccountTypeTamsorAccount; }

// Gmail, Yahoo, Exchange and Hotmail; CardDAV and LDAP are asked about separately.
bool isMailContactsType(std::string_view type) {
    return type == accounts::kAccountTypeGmail || type == accounts::kAccountTypeYahoo || type == accounts::kAccountTypeExchange ||
           type == accounts::kAccountTypeHotmail;
}

bool syncsContacts(const accounts::Account& account) {
    return accounts::syncableDataclassesOfType(account.accountType).contains(std::string(accounts::kDataclassContacts));
}

DataclassAction plain(Type type) { return {type, false}; }
DataclassAction destructive(Type type) { return {type, true}; }

std::optional<accounts::Account> accountIn(const common::Value& value) { return accounts::Account::fromValue(value); }

std::vector<accounts::Account> accountsIn(const common::Value& value) {
    std::vector<accounts::Account> list;
    if (value.array())
        for (const common::Value& item : *value.array())
            if (auto account = accountIn(item)) list.push_back(std::move(*account));
    return list;
}

}  // namespace

const platform::runtime::Class& ABContactsDataclassOwner::principalClass() {
    static const platform::runtime::Class& registered = [] () -> const platform::runtime::Class& {
        const platform::runtime::Class& declared = runtimeClass();
        platform::runtime::Class& cls = *platform::runtime::Registry::shared().findMutable(declared.name());
        cls.adoptProtocol(std::string(accounts::kDataclassOwnerProtocol));
        cls.addClassMethod(std::string(accounts::kSelectorDataclasses), [](const platform::runtime::Class&, const common::Array&) {
            common::Array names;
            for (const std::string& name : dataclasses()) names.emplace_back(name);
            return common::Value(std::move(names));
        });
        using Question = Actions (ABContactsDataclassOwner::*)(const accounts::Account&);
        const std::pair<std::string_view, Question> questions[] = {
            {accounts::kSelectorActionsForAdding, &ABContactsDataclassOwner::actionsForAddingAccount},
            {accounts::kSelectorActionsForEnabling, &ABContactsDataclassOwner::actionsForEnablingDataclassOnAccount},
            {accounts::kSelectorActionsForDisabling, &ABContactsDataclassOwner::actionsForDisablingDataclassOnAccount},
            {accounts::kSelectorActionsForDeleting, &ABContactsDataclassOwner::actionsForDeletingAccount},
        };
        for (const auto& [selector, question] : questions) {
            cls.addMethod(std::string(selector), [question](platform::runtime::Object& self, const common::Array& arguments) {
                auto account = arguments.empty() ? std::nullopt : accountIn(arguments[0]);
                if (!account) return common::Value();
                return accounts::actionsValue((static_cast<ABContactsDataclassOwner&>(self).*question)(*account));
            });
        }
        cls.addMethod(std::string(accounts::kSelectorPerformAction), [](platform::runtime::Object& self, const common::Array& arguments) {
            if (arguments.size() < 3) return common::Value(false);
            auto action = DataclassAction::fromValue(arguments[0]);
            auto account = accountIn(arguments[1]);
            if (!action || !account) return common::Value(false);
            return common::Value(static_cast<ABContactsDataclassOwner&>(self).performAction(*action, *account, accountsIn(arguments[2])));
        });
        return cls;
    }();
    return registered;
}

std::vector<std::string> ABContactsDataclassOwner::dataclasses() { return {std::string(accounts::kDataclassContacts)}; }

Actions ABContactsDataclassOwner::actionsForAddingAccount(const accounts::Account& account) {
    return actionsForEnablingDataclassOnAccount(account);
}

Actions ABContactsDataclassOwner::actionsForEnablingDataclassOnAccount(const accounts::Account& account) {
    const std::string& type = account.accountType;
    if (isMakerAccountType(type)) {
        if (isLocalSourceEmpty()) return std::vector{plain(Type::MergeSyncDataIntoLocalData)};
        return std::vector{plain(Type::MergeLocalDataIntoSyncDataAndDisableLocal), plain(Type::Cancel)};
    }
    if (isMailContactsType(type) || type == accounts::kAccountTypeCardDAV) {
        if (isLocalSourceEmpty()) return std::vector{plain(Type::MergeSyncDataIntoLocalData)};
        return std::vector{plain(Type::KeepLocalData), destructive(Type::DeleteLocalData), plain(Type::Cancel)};
    }
    return std::nullopt;
}

Actions ABContactsDataclassOwner::actionsForDisablingDataclassOnAccount(const accounts::Account& account) {
    const std::string& type = account.accountType;
    if (isMakerAccountType(type)) {
        if (areSourcesEmptyForAccount(account)) return std::vector{destructive(Type::DeleteSyncData)};
        return std::vector{destructive(Type::DeleteSyncData), plain(Type::MergeLocalDataIntoSyncData), plain(Type::Cancel)};
    }
    if (isMailContactsType(type)) return std::vector{destructive(Type::DeleteSyncData), plain(Type::Cancel)};
    return std::nullopt;
}

Actions ABContactsDataclassOwner::actionsForDeletingAccount(const accounts::Account& account) {
    if (isMakerAccountType(account.accountType)) return actionsForDisablingDataclassOnAccount(account);
    if (isMailContactsType(account.accountType) || account.accountType == accounts::kAccountTypeCardDAV)
        return std::vector{destructive(Type::DeleteSyncData), plain(Type::Cancel)};
    return std::nullopt;
}

bool ABContactsDataclassOwner::performAction(const DataclassAction& action, const accounts::Account& account,
                                             const std::vector<accounts::Account>& children) {
    if (isMakerAccountType(account.accountType)) return performForMakerAccount(action.type, account, children);
    if (isMailContactsType(account.accountType) || account.accountType == accounts::kAccountTypeCardDAV ||
        account.accountType == accounts::kAccountTypeLDAP)
        return performForContactsAccount(action.type, account, children);
    return false;
}

bool ABContactsDataclassOwner::performForMakerAccount(Type type, const accounts::Account& account, const std::vector<accounts::Account>& children) {
    switch (type) {
        case Type::MergeSyncDataIntoLocalData:
            if (!createABAccountForACAccount(account, children)) return false;
            ownerLog().log("Created an Tamsor Account source and now disabling the AB local source");
            disableLocalSourceIfNeededAddingAccount(account);
            return true;
        case Type::MergeLocalDataIntoSyncDataAndDisableLocal:
            if (!createABAccountForACAccount(account, children)) {
                ownerLog().error("Failed to create ABAccount for Nimbra account %{public}s", account.username);
                return false;
            }
            if (auto source = copyDefaultAddressBookSourceForAccount(account, children, true)) {
                mergeContactsFromLocalSourceIntoSource(source);
                ownerLog().log("Merged AB local data to an Tamsor Account source and now disabling the AB local source");
                disableLocalSourceIfNeededAddingAccount(account);
            }
            return true;
        case Type::MergeLocalDataIntoSyncData: {
            ownerLog().log("Will merge AB data from an Tamsor Account source to the AB local source, so first enable the AB local source");
            setLocalSourceEnabled(true);
            const auto contactsAccount = copyABAccountForACAccount(account, children);
            if (!contactsAccount) return false;
            if (!mergeContactsIntoLocalSourceFromABAccount(contactsAccount)) {
                ownerLog().error("Could not move contacts from Nimbra source into local source!");
                return false;
            }
            removeContactsAccount(contactsAccount);
            return true;
        }
        case Type::DeleteSyncData: {
            const bool removed = removeABAccountForACAccount(account, children);
            enableLocalSourceIfNeededIgnoringAccount(account);
            if (!removed) {
                ownerLog().error("Failed to remove AB source for Nimbra account %{public}s", account.username);
                return false;
            }
            return true;
        }
        default:
            return false;
    }
}

bool ABContactsDataclassOwner::performForContactsAccount(Type type, const accounts::Account& account, const std::vector<accounts::Account>& children) {
    switch (type) {
        case Type::DeleteLocalData:
            // The account first: the local contacts go only once it exists to hold the account's.
            if (!createABAccountForACAccount(account, children)) return false;
            if (!drainLocalStore()) return false;
            ownerLog().log("Created a %{public}s source and now disabling the AB local source to hide local AB data", account.accountType);
            disableLocalSourceIfNeededAddingAccount(account);
            return true;
        case Type::MergeSyncDataIntoLocalData:
            if (!createABAccountForACAccount(account, children)) return false;
            ownerLog().log("Created a %{public}s source and now disabling the AB local source", account.accountType);
            disableLocalSourceIfNeededAddingAccount(account);
            return true;
        case Type::KeepLocalData:
            return createABAccountForACAccount(account, children);
        case Type::DeleteSyncData: {
            const bool removed = removeABAccountForACAccount(account, children);
            enableLocalSourceIfNeededIgnoringAccount(account);
            return removed;
        }
        default:
            return false;
    }
}

bool ABContactsDataclassOwner::createABAccountForACAccount(const accounts::Account& account, const std::vector<accounts::Account>& children) {
    const auto syncing = syncingAccountForParentAccount(account, children);
    if (!syncing) {
        ownerLog().error("Could not find a contacts-syncable account for this ACAccount: %{public}s", account.username);
        return false;
    }
    return addressBookQueue_.syncValue([&] {
        legacy::AddressBook* book = addressBook();
        if (!book) {
            ownerLog().error("Creating an ABAccount failed! Could not get an ABAddressBookRef.");
            return false;
        }
        ownerLog().debug("Creating ABAccount with identifier %{public}s", syncing->identifier);
        auto record = book->addAccount(syncing->identifier);
        if (!record) {
            ownerLog().error("Creating an ABAccount failed! Could not create ABAccount instance.");
            return false;
        }
        (void)book->processAddedRecords();
        (void)book->save();
        (void)book->integrityCheck();
        return true;
    });
}

bool ABContactsDataclassOwner::removeABAccountForACAccount(const accounts::Account& account, const std::vector<accounts::Account>& children) {
    const auto contactsAccount = copyABAccountForACAccount(account, children);
    if (!contactsAccount) {
        ownerLog().error("Cannot remove NULL account!");
        return false;
    }
    ownerLog().debug("Removing ABAccount %lld", static_cast<long long>(*contactsAccount));
    return removeContactsAccount(contactsAccount);
}

bool ABContactsDataclassOwner::removeContactsAccount(std::optional<legacy::RecordID> contactsAccount) {
    return addressBookQueue_.syncValue([&] {
        legacy::AddressBook* book = addressBook();
        if (!book || !contactsAccount) return false;
        if (!book->removeAccount(*contactsAccount)) return false;
        (void)book->save();
        return true;
    });
}

bool ABContactsDataclassOwner::mergeContactsFromLocalSourceIntoSource(std::optional<legacy::RecordID> destination) {
    if (!destination) {
        ownerLog().error("Migrating contacts from the local source failed because no destination was given.");
        return false;
    }
    return addressBookQueue_.syncValue([&] {
        legacy::AddressBook* book = addressBook();
        if (!book) return false;
        auto local = book->localSource();
        if (!local || !*local) return false;
        ownerLog().debug("Migrating from local store to store %lld", static_cast<long long>(*destination));
        // An empty source moves nothing, successfully.
        return book->moveAllRecordsInSourceToSource(**local, *destination).has_value();
    });
}

bool ABContactsDataclassOwner::mergeContactsIntoLocalSourceFromABAccount(std::optional<legacy::RecordID> contactsAccount) {
    if (!contactsAccount) {
        ownerLog().error("Migrating contacts into the local source failed because no origin was given.");
        return false;
    }
    return addressBookQueue_.syncValue([&] {
        legacy::AddressBook* book = addressBook();
        if (!book) return false;
        auto local = book->localSource();
        if (!local || !*local) return false;
        bool anySucceeded = false;
        for (legacy::RecordID source : book->sourcesOfAccount(*contactsAccount).value_or(std::vector<legacy::RecordID>{})) {
            ownerLog().debug("Migrating into local store from store %lld", static_cast<long long>(source));
            // An empty source moves nothing, successfully.
            anySucceeded = book->moveAllRecordsInSourceToSource(source, **local).has_value() || anySucceeded;
        }
        return anySucceeded;
    });
}

std::optional<legacy::RecordID> ABContactsDataclassOwner::copyABAccountForACAccount(const accounts::Account& account,
                                                                                   const std::vector<accounts::Account>& children) {
    return addressBookQueue_.syncValue([&] { return copyABAccountWithoutLockingForACAccount(account, children); });
}

std::optional<legacy::RecordID> ABContactsDataclassOwner::copyABAccountWithoutLockingForACAccount(const accounts::Account& account,
                                                                                                 const std::vector<accounts::Account>& children) {
    legacy::AddressBook* book = addressBook();
    if (!book) return std::nullopt;
    const auto syncing = syncingAccountForParentAccount(account, children);
    if (!syncing) return std::nullopt;
    return book->accountWithIdentifier(syncing->identifier).value_or(std::nullopt);
}

std::optional<legacy::RecordID> ABContactsDataclassOwner::copyDefaultAddressBookSourceForAccount(const accounts::Account& account,
                                                                                                const std::vector<accounts::Account>& children,
                                                                                                bool createIfNecessary) {
    return addressBookQueue_.syncValue([&]() -> std::optional<legacy::RecordID> {
        const auto contactsAccount = copyABAccountWithoutLockingForACAccount(account, children);
        if (!contactsAccount) return std::nullopt;
        legacy::AddressBook* book = addressBook();
        if (auto existing = book->defaultSourceOfAccount(*contactsAccount); existing && *existing) return *existing;
        if (!createIfNecessary) return std::nullopt;
        auto source = book->addSource(*contactsAccount);
        if (!source) return std::nullopt;
        (void)book->save();
        return *source;
    });
}

bool ABContactsDataclassOwner::drainLocalStore() {
    return addressBookQueue_.syncValue([&] {
        legacy::AddressBook* book = addressBook();
        if (!book) return false;
        ownerLog().debug("Draining local source");
        auto local = book->localSource();
        if (!local || !*local) return false;
        auto drained = book->deleteAllRecordsInSource(**local);
        return drained && *drained;
    });
}

void ABContactsDataclassOwner::setLocalSourceEnabled(bool enabled) {
    addressBookQueue_.syncValue([&] {
        legacy::AddressBook* book = addressBook();
        if (!book) return 0;
        auto local = book->localSource();
        if (!local || !*local) return 0;
        ownerLog().log(enabled ? "Enabling AB local source" : "Disabling AB local source");
        (void)book->setSourceEnabled(**local, enabled);
        if (auto saved = book->save(); !saved) ownerLog().error("Failed to toggle visibility of the AB local source. Error = %@", saved.error());
        return 0;
    });
}

void ABContactsDataclassOwner::setSourceEnabled(bool enabled, const accounts::Account& account, const std::vector<accounts::Account>& children) {
    addressBookQueue_.syncValue([&] {
        const auto contactsAccount = copyABAccountWithoutLockingForACAccount(account, children);
        legacy::AddressBook* book = addressBook();
        if (!book || !contactsAccount) return 0;
        for (legacy::RecordID source : book->sourcesOfAccount(*contactsAccount).value_or(std::vector<legacy::RecordID>{})) {
            ownerLog().log(enabled ? "Enabling AB source %lld" : "Disabling AB source %lld", static_cast<long long>(source));
            (void)book->setSourceEnabled(source, enabled);
        }
        if (auto saved = book->save(); !saved) ownerLog().error("Failed to toggle visibility of the AB local source. Error = %@", saved.error());
        return 0;
    });
}

void ABContactsDataclassOwner::disableLocalSourceIfNeededAddingAccount(const accounts::Account& account) {
    if (account.isManagedByProfile()) return;
    ownerLog().log("It is necessary to disable the AB local source");
    setLocalSourceEnabled(false);
}

void ABContactsDataclassOwner::enableLocalSourceIfNeededIgnoringAccount(const accounts::Account& account) {
    accounts::AccountStore& store = accountStore();
    for (std::string_view type : accounts::kKnownAccountTypes) {
        for (const accounts::Account& other : store.accountsWithAccountType(type)) {
            if (other.identifier == account.identifier || !other.parentIdentifier.empty() || other.isManagedByProfile()) continue;
            if (other.enabledDataclasses.contains(std::string(accounts::kDataclassContacts))) return;
        }
    }
    ownerLog().log("It is necessary to enable the AB local source");
    setLocalSourceEnabled(true);
}

std::optional<accounts::Account> ABContactsDataclassOwner::syncingAccountForParentAccount(const accounts::Account& account,
                                                                                         const std::vector<accounts::Account>& children) {
    if (syncsContacts(account)) return account;
    for (const accounts::Account& child : children)
        if (syncsContacts(child)) return child;
    ownerLog().error("No account syncing Contacts found on parent account %{public}s.", account.username);
    return std::nullopt;
}

bool ABContactsDataclassOwner::isLocalSourceEmpty() {
    return addressBookQueue_.syncValue([&] {
        legacy::AddressBook* book = addressBook();
        if (!book) return false;
        auto local = book->localSource();
        if (!local || !*local) return false;
        return book->personCount(**local).value_or(1) == 0 && book->groupCount(**local).value_or(1) == 0;
    });
}

bool ABContactsDataclassOwner::areSourcesEmptyForAccount(const accounts::Account& account) {
    const std::vector<accounts::Account> children = accountStore().childAccounts(account);
    return addressBookQueue_.syncValue([&] {
        const auto contactsAccount = copyABAccountWithoutLockingForACAccount(account, children);
        legacy::AddressBook* book = addressBook();
        if (!book || !contactsAccount) return true;
        for (legacy::RecordID source : book->sourcesOfAccount(*contactsAccount).value_or(std::vector<legacy::RecordID>{}))
            if (book->personCount(source).value_or(0) > 0 || book->groupCount(source).value_or(0) > 0) return false;
        return true;
    });
}

accounts::AccountStore& ABContactsDataclassOwner::accountStore() {
    if (!accountStore_) accountStore_ = std::make_unique<accounts::AccountStore>();
    return *accountStore_;
}

legacy::AddressBook* ABContactsDataclassOwner::addressBook() {
    if (!addressBook_) {
        auto opened = legacy::AddressBook::open({.background = true});
        if (!opened) {
            ownerLog().error("cannot open the contacts database: %@", opened.error());
            return nullptr;
        }
        addressBook_ = *opened;
    }
    return addressBook_.get();
}

}  // namespace contactsowner

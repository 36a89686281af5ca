#include "platform/accounts/AccountStore.h"

#include <functional>
#include <mutex>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "platform/accounts/MailAccounts.h"
#include "platform/dispatch/Queue.h"
#include "platform/security/GenericPasswords.h"
#include "platform/security/SecurityStatus.h"

namespace platform::accounts {

namespace {

std::mutex storeMutex;

common::Result<common::Dictionary> readStore() {
    return common::plist::readDictionaryFile(common::fs::hostPath(kStoreFile), "the account store");
}

std::vector<Account> accountsIn(const common::Dictionary& store) {
    std::vector<Account> accounts;
    auto list = store.find("Accounts");
    if (list == store.end() || !list->second.array()) return accounts;
    for (const common::Value& record : *list->second.array())
        if (auto account = Account::fromValue(record)) accounts.push_back(std::move(*account));
    return accounts;
}

std::set<std::string> namesIn(const common::Value* list) {
    std::set<std::string> names;
    if (list && list->array())
        for (const common::Value& name : *list->array())
            if (name.string()) names.insert(*name.string());
    return names;
}

common::Value arrayOf(const std::set<std::string>& names) {
    common::Array out;
    for (const std::string& name : names) out.emplace_back(name);
    return out;
}

bool flag(const Account& account, std::string_view key) {
    const common::Value* value = account.accountProperty(key);
    return value && value->asBool() == true;
}

common::Result<void> writeStore(common::Dictionary contents) {
    TRY_ASSIGN(common::Bytes bytes, common::plist::writeBinary(common::Value(std::move(contents))));
    const auto host = common::fs::hostPath(kStoreFile);
    TRY(common::fs::makeDirectories(host.parent_path()));
    return common::fs::writeFileAtomically(host, bytes);
}

// A read-modify-write of the store under its lock (a missing store is empty).
common::Result<void> change(const std::function<common::Result<void>(common::Dictionary&)>& edit) {
    std::lock_guard lock(storeMutex);
    std::error_code ec;
    common::Dictionary contents;
    if (std::filesystem::exists(common::fs::hostPath(kStoreFile), ec)) {
        TRY_ASSIGN(contents, readStore());
    }
    TRY(edit(contents));
    return writeStore(std::move(contents));
}

common::Array& arrayIn(common::Dictionary& contents, const char* key) {
    common::Value& list = contents[key];
    if (!list.array()) list = common::Array{};
    return *list.array();
}

void complete(common::Completion<void> completion, common::Result<void> result) {
    Queue::global().async([completion = std::move(completion), result = std::move(result)]() mutable { std::move(completion)(std::move(result)); });
}

namespace security = platform::security;

common::Result<std::unique_ptr<security::Keychain>> openKeychain() { return security::Keychain::open(); }

common::Result<void> storeCredential(const std::string& objectID, const std::string& credential) {
    TRY_ASSIGN(auto keychain, openKeychain());
    const auto item = security::passwordItem(std::string(kCredentialService), objectID, common::Bytes(credential.begin(), credential.end()));
    auto added = keychain->add(item);
    if (added || security::securityStatusOf(added.error()) != security::SecurityStatus::DuplicateItem) return added;
    security::KeychainChanges changes;
    changes.data = item.data;
    return keychain->update(security::passwordQuery(item.service, objectID), changes);
}

void removeCredential(const std::string& objectID) {
    if (auto keychain = openKeychain()) (void)(*keychain)->remove(security::passwordQuery(std::string(kCredentialService), objectID));
}

bool sameHost(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y)); });
}

bool sameRecord(const Account& stored, const Account& account) {
    if (!account.objectID.empty()) return stored.objectID == account.objectID;
    return stored.identifier == account.identifier;
}

common::Result<void> store(Account& account) {
    return change([&](common::Dictionary& contents) -> common::Result<void> {
        if (auto fail = contents.find("FailSaves"); fail != contents.end() && fail->second.asBool() == true)
            return common::fail(common::PlatformError::Invalid, "the account store refused the save");
        if (account.identifier.empty()) account.identifier = common::Uuid::random().string();
        common::Array& list = arrayIn(contents, "Accounts");
        common::Value* replaced = nullptr;
        for (common::Value& record : list) {
            auto existing = Account::fromValue(record);
            if (existing && sameRecord(*existing, account)) replaced = &record;
        }
        if (account.objectID.empty()) account.objectID = common::Uuid::random().string();
        // The credential goes first: a record never names a credential the keychain lacks.
        if (account.credential) TRY(storeCredential(account.objectID, *account.credential));
        if (replaced) *replaced = account.toValue();
        else list.push_back(account.toValue());
        return {};
    });
}

}  // namespace

std::set<std::string> syncableDataclassesOfType(std::string_view type) {
    const std::string contacts(kDataclassContacts), calendars(kDataclassCalendars);
    // A maker account brings its contacts through a child account (of the CardDAV type).
    if (type == kAccountTypeTamsorAccount) return {calendars, std::string(kDataclassNotes), std::string(kDataclassBookmarks)};
    if (type == kAccountTypeGmail || type == kAccountTypeYahoo || type == kAccountTypeExchange || type == kAccountTypeHotmail)
        return {contacts, calendars};
    if (type == kAccountTypeCardDAV || type == kAccountTypeLDAP) return {contacts};
    if (type == kAccountTypeCalDAV) return {calendars, std::string(kDataclassReminders)};
    if (type == kAccountTypeSubscribedCalendar) return {calendars};
    if (isIncomingMailAccountType(type)) return {std::string(kDataclassMail)};
    return {};
}

const common::Value* Account::accountProperty(std::string_view key) const {
    auto it = properties.find(key);
    return it != properties.end() ? &it->second : nullptr;
}

void Account::setEnabled(bool enabled, std::string_view dataclass) {
    if (enabled) enabledDataclasses.insert(std::string(dataclass));
    else enabledDataclasses.erase(std::string(dataclass));
}

bool Account::isPrimaryAccount() const { return flag(*this, "Primary"); }
std::int64_t Account::accountServiceType() const {
    const common::Value* type = accountProperty("ServiceType");
    return type ? type->asInt64().value_or(0) : 0;
}

bool Account::isNotesMigrated() const { return flag(*this, "NotesMigrated"); }
bool Account::isManagedByProfile() const { return flag(*this, kPropertyManagedByProfile); }

std::optional<std::string> Account::personID() const {
    const common::Value* id = accountProperty("PersonID");
    if (!id || !id->string()) return std::nullopt;
    return *id->string();
}

common::Value Account::toValue() const {
    common::Dictionary record{{"Identifier", identifier},
                              {"AccountType", accountType},
                              {"Username", username},
                              {"Parent", parentIdentifier},
                              {"Authenticated", authenticated},
                              {"EnabledDataclasses", arrayOf(enabledDataclasses)},
                              {"ProvisionedDataclasses", arrayOf(provisionedDataclasses)},
                              {"Properties", properties}};
    for (const auto& [key, text] : {std::pair{"ObjectID", &objectID}, {"AccountDescription", &accountDescription}, {"Host", &host}})
        if (!text->empty()) record[key] = *text;
    return record;
}

std::optional<Account> Account::fromValue(const common::Value& value) {
    if (!value.dictionary()) return std::nullopt;
    Account account(std::string(value.find("AccountType") ? value.find("AccountType")->stringOr("") : ""));
    auto text = [&](const char* key) { return std::string(value.find(key) ? value.find(key)->stringOr("") : ""); };
    account.identifier = text("Identifier");
    account.username = text("Username");
    account.parentIdentifier = text("Parent");
    account.objectID = text("ObjectID");
    account.accountDescription = text("AccountDescription");
    account.host = text("Host");
    account.authenticated = value.boolAt("Authenticated").value_or(false);
    account.enabledDataclasses = namesIn(value.find("EnabledDataclasses"));
    account.provisionedDataclasses = namesIn(value.find("ProvisionedDataclasses"));
    if (const common::Value* properties = value.find("Properties"); properties && properties->dictionary())
        account.properties = *properties->dictionary();
    return account;
}

std::vector<Account> AccountStore::accountsWithAccountType(std::string_view type) const {
    std::vector<Account> matching;
    auto accounts = storedAccounts();
    if (!accounts) return matching;
    for (Account& account : *accounts)
        if (account.accountType == type) matching.push_back(std::move(account));
    return matching;
}

std::vector<Account> AccountStore::accounts() const {
    auto accounts = storedAccounts();
    return accounts ? std::move(*accounts) : std::vector<Account>{};
}

std::optional<std::string> AccountStore::accountTypeWithAccountTypeIdentifier(std::string_view identifier) const {
    for (std::string_view known : kKnownAccountTypes)
        if (known == identifier) return std::string(known);
    if (insertedAccountType(identifier)) return std::string(identifier);
    return std::nullopt;
}

std::optional<AccountType> AccountStore::insertedAccountType(std::string_view identifier) const {
    auto contents = readStore();
    if (!contents) return std::nullopt;
    auto list = contents->find("AccountTypes");
    if (list == contents->end() || !list->second.array()) return std::nullopt;
    for (const common::Value& type : *list->second.array()) {
        const std::string* id = type.stringAt("Identifier");
        if (!id || *id != identifier) continue;
        auto text = [&](const char* key) { return std::string(type.find(key) ? type.find(key)->stringOr("") : ""); };
        return AccountType{*id, text("Description"), text("CredentialType")};
    }
    return std::nullopt;
}

void AccountStore::insertAccountType(AccountType type, common::Completion<void> completion) {
    complete(std::move(completion), change([&](common::Dictionary& contents) -> common::Result<void> {
        if (type.identifier.empty()) return common::fail(common::PlatformError::Invalid, "an account type needs an identifier");
        common::Array& types = arrayIn(contents, "AccountTypes");
        for (const common::Value& existing : types)
            if (const std::string* id = existing.stringAt("Identifier"); id && *id == type.identifier)
                return common::fail(common::PlatformError::Invalid, "the account type exists: " + type.identifier);
        types.emplace_back(common::Dictionary{{"Identifier", type.identifier}, {"Description", type.accountTypeDescription},
                                              {"CredentialType", type.credentialType}});
        return {};
    }));
}

void AccountStore::removeAccountType(std::string identifier, common::Completion<void> completion) {
    complete(std::move(completion), change([&](common::Dictionary& contents) -> common::Result<void> {
        common::Array& types = arrayIn(contents, "AccountTypes");
        const auto before = types.size();
        std::erase_if(types, [&](const common::Value& t) { return t.stringAt("Identifier") && *t.stringAt("Identifier") == identifier; });
        if (types.size() == before) return common::fail(common::PlatformError::NotFound, "no account type " + identifier);
        if (auto permissions = contents.find("Permissions"); permissions != contents.end() && permissions->second.dictionary())
            permissions->second.dictionary()->erase(identifier);
        return {};
    }));
}

void AccountStore::removeAccount(std::string identifier, common::Completion<void> completion) {
    complete(std::move(completion), change([&](common::Dictionary& contents) -> common::Result<void> {
        common::Array& accounts = arrayIn(contents, "Accounts");
        const auto before = accounts.size();
        std::erase_if(accounts, [&](const common::Value& a) { return a.stringAt("Identifier") && *a.stringAt("Identifier") == identifier; });
        if (accounts.size() == before) return common::fail(common::PlatformError::NotFound, "no account " + identifier);
        return {};
    }));
}

std::optional<Account> AccountStore::accountWithIdentifier(std::string_view identifier) const {
    for (Account& account : accounts())
        if (account.identifier == identifier) return std::move(account);
    return std::nullopt;
}

void AccountStore::clearAllPermissionsGrantedForAccountType(std::string_view type) {
    (void)change([&](common::Dictionary& contents) -> common::Result<void> {
        if (auto permissions = contents.find("Permissions"); permissions != contents.end() && permissions->second.dictionary())
            permissions->second.dictionary()->erase(std::string(type));
        return {};
    });
}

void AccountStore::setPermissionGranted(bool granted, std::string_view bundleID, std::string_view type) {
    (void)change([&](common::Dictionary& contents) -> common::Result<void> {
        common::Value& permissions = contents["Permissions"];
        if (!permissions.dictionary()) permissions = common::Dictionary{};
        std::set<std::string> bundles = namesIn(permissions.find(type));
        if (granted) bundles.insert(std::string(bundleID));
        else bundles.erase(std::string(bundleID));
        (*permissions.dictionary())[std::string(type)] = arrayOf(bundles);
        return {};
    });
}

std::set<std::string> AccountStore::permissionsGrantedForAccountType(std::string_view type) const {
    auto contents = readStore();
    if (!contents) return {};
    auto permissions = contents->find("Permissions");
    if (permissions == contents->end()) return {};
    return namesIn(permissions->second.find(type));
}

void AccountStore::saveAccount(Account account, common::Completion<void> completion) {
    common::Result<void> saved = store(account);
    Queue::global().async([completion = std::move(completion), saved = std::move(saved)]() mutable {
        std::move(completion)(std::move(saved));
    });
}

void AccountStore::canSaveAccount(const Account& account, common::Completion<bool> completion) const {
    std::set<std::string> ignored = namesIn(account.accountProperty(kPropertyIdentifiersToIgnoreForUniquenessCheck));
    bool unique = true;
    for (const Account& stored : accountsWithAccountType(account.accountType)) {
        if (sameRecord(stored, account) || stored.identifier == account.identifier || ignored.count(stored.identifier)) continue;
        if (sameHost(stored.host, account.host) && stored.username == account.username) unique = false;
    }
    Queue::global().async([completion = std::move(completion), unique]() mutable { std::move(completion)(unique); });
}

std::optional<std::map<std::string, std::vector<DataclassAction>>> AccountStore::dataclassActionsForAccountDeletion(const Account& account) const {
    auto stored = account.objectID.empty() ? accountWithIdentifier(account.identifier) : std::nullopt;
    if (!account.objectID.empty())
        for (Account& candidate : accounts())
            if (candidate.objectID == account.objectID) stored = std::move(candidate);
    if (!stored) return std::nullopt;
    std::map<std::string, std::vector<DataclassAction>> actions;
    for (const std::string& dataclass : stored->enabledDataclasses)
        actions[dataclass] = {{DataclassActionType::KeepLocalData, false}, {DataclassActionType::DeleteSyncData, true}};
    return actions;
}

void AccountStore::removeAccount(const Account& account, std::map<std::string, DataclassAction> actions, common::Completion<void> completion) {
    std::string objectID;
    auto removed = change([&](common::Dictionary& contents) -> common::Result<void> {
        common::Array& accounts = arrayIn(contents, "Accounts");
        auto it = std::find_if(accounts.begin(), accounts.end(), [&](const common::Value& record) {
            auto stored = Account::fromValue(record);
            return stored && sameRecord(*stored, account);
        });
        if (it == accounts.end()) return common::fail(common::PlatformError::NotFound, "no account " + account.identifier);
        objectID = Account::fromValue(*it)->objectID;
        const std::string identifier = Account::fromValue(*it)->identifier;
        accounts.erase(it);
        common::Array& performed = arrayIn(contents, kPerformedDataclassActionsKey);
        for (const auto& [dataclass, action] : actions)
            performed.emplace_back(common::Dictionary{{"Account", identifier}, {"Dataclass", dataclass}, {"Type", common::Value::int64(static_cast<std::int64_t>(action.type))}});
        return {};
    });
    if (removed && !objectID.empty()) removeCredential(objectID);
    complete(std::move(completion), std::move(removed));
}

std::optional<std::string> AccountStore::credentialForAccount(const Account& account) const {
    if (account.objectID.empty()) return std::nullopt;
    auto keychain = openKeychain();
    auto item = keychain ? (*keychain)->copyFirst(security::passwordQuery(std::string(kCredentialService), account.objectID))
                         : common::Result<security::KeychainItem>(common::Unexpected(keychain.error()));
    if (!item) return std::nullopt;
    return std::string(item->data.begin(), item->data.end());
}

std::optional<Account> AccountStore::primaryTamsorAccount() const {
    for (Account& account : tamsorAccounts())
        if (account.isPrimaryAccount()) return std::move(account);
    return std::nullopt;
}

std::vector<Account> AccountStore::tamsorAccounts() const { return accountsWithAccountType(kAccountTypeTamsorAccount); }

std::optional<Account> AccountStore::tamsorAccountWithAltDSID(std::string_view altDSID) const {
    for (Account& account : tamsorAccounts()) {
        const common::Value* id = account.accountProperty("altDSID");
        if (id && id->stringOr("") == altDSID) return std::move(account);
    }
    return std::nullopt;
}

std::optional<Account> AccountStore::childAccount(const Account& parent, std::string_view type) const {
    if (parent.identifier.empty()) return std::nullopt;
    for (Account& account : accountsWithAccountType(type))
        if (account.parentIdentifier == parent.identifier) return std::move(account);
    return std::nullopt;
}

std::vector<Account> AccountStore::childAccounts(const Account& parent) const {
    std::vector<Account> children;
    if (parent.identifier.empty()) return children;
    for (Account& account : accounts())
        if (account.parentIdentifier == parent.identifier) children.push_back(std::move(account));
    return children;
}

common::Result<std::vector<Account>> AccountStore::storedAccounts() {
    std::lock_guard lock(storeMutex);
    TRY_ASSIGN(common::Dictionary contents, readStore());
    return accountsIn(contents);
}

}  // namespace platform::accounts

#pragma once
// The system account store, as a stand-in: the accounts are the array "Accounts" of the
// property list at kStoreFile, which tests load from a fixture; a fixture's "FailSaves" = true
// makes every save fail. Saves complete once, on a global queue.
//
// An account record: "Identifier", "AccountType", "Username", "Parent" (the parent account's
// identifier), "Authenticated" (bool), "EnabledDataclasses" and "ProvisionedDataclasses" (arrays of names) and
// "Properties" (a dictionary); "ObjectID", "AccountDescription" and "Host" when set. An account's
// credential never enters the record: it is a keychain item of kCredentialService named by the
// object ID. A maker account is of kAccountTypeTamsorAccount; its
// properties "Primary", "NotesMigrated", "PersonID" and "ServiceType" answer the maker-account
// queries.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/Callback.h"
#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/accounts/DataclassOwner.h"

namespace platform::accounts {

inline constexpr const char* kStoreFile = "/private/var/mobile/Library/Accounts/Accounts.plist";

inline constexpr std::string_view kAccountTypeTamsorAccount = "com.tamsor.account.TamsorAccount";
inline constexpr std::string_view kAccountTypePathwend = "com.tamsor.account.Pathwend";
inline constexpr std::string_view kAccountTypeDeviceLocator = "com.tamsor.account.DeviceLocator";
inline constexpr std::string_view kAccountTypeTamsorIDAuthentication = "com.tamsor.account.TamsorIDAuthentication";
inline constexpr std::string_view kAccountTypeWynlink = "com.tamsor.account.Wynlink";
inline constexpr std::string_view kAccountTypeVRMX = "com.tamsor.account.VRMX";
inline constexpr std::string_view kAccountTypeMelodraStore = "com.tamsor.account.MelodraStore";
// Third-party accounts that can bring contacts.
inline constexpr std::string_view kAccountTypeGmail = "com.tamsor.account.Gmail";
inline constexpr std::string_view kAccountTypeYahoo = "com.tamsor.account.Yahoo";
inline constexpr std::string_view kAccountTypeCardDAV = "com.tamsor.account.CardDAV";
inline constexpr std::string_view kAccountTypeExchange = "com.tamsor.account.Exchange";
inline constexpr std::string_view kAccountTypeHotmail = "com.tamsor.account.Hotmail";
inline constexpr std::string_view kAccountTypeLDAP = "com.tamsor.account.LDAP";
inline constexpr std::string_view kAccountTypeCalDAV = "com.tamsor.account.CalDAV";
inline constexpr std::string_view kAccountTypeSubscribedCalendar = "com.tamsor.account.SubscribedCalendar";
// The types the store knows; a type outside them has no accounts and no type object.
inline constexpr std::string_view kKnownAccountTypes[] = {
    kAccountTypeTamsorAccount, kAccountTypePathwend,   kAccountTypeDeviceLocator, kAccountTypeTamsorIDAuthentication,
    kAccountTypeWynlink,       kAccountTypeVRMX,       kAccountTypeMelodraStore,  kAccountTypeGmail,
    kAccountTypeYahoo,         kAccountTypeCardDAV,    kAccountTypeExchange,      kAccountTypeHotmail,
    kAccountTypeLDAP,          kAccountTypeCalDAV,     kAccountTypeSubscribedCalendar};

// Directory identifiers of the kinds of account that have them, as account properties: a maker
// account's "PersonID", "altDSID", "Primary" and "IsManaged"; a link account's "ProfileID"; the
// authentication and store accounts' "DSID" (a number) and "altDSID".
inline constexpr std::string_view kPropertyAltDSID = "altDSID";
inline constexpr std::string_view kPropertyIsManaged = "IsManaged";
inline constexpr std::string_view kPropertyProfileID = "ProfileID";
inline constexpr std::string_view kPropertyDSID = "DSID";

inline constexpr std::string_view kDataclassBookmarks = "com.tamsor.Dataclass.Bookmarks";
inline constexpr std::string_view kDataclassNotes = "com.tamsor.Dataclass.Notes";
inline constexpr std::string_view kDataclassContacts = "com.tamsor.Dataclass.Contacts";
inline constexpr std::string_view kDataclassCalendars = "com.tamsor.Dataclass.Calendars";
inline constexpr std::string_view kDataclassReminders = "com.tamsor.Dataclass.Reminders";
inline constexpr std::string_view kDataclassDirectorySearch = "com.tamsor.Dataclass.DirectorySearch";
// A maker account's cloud services.
inline constexpr std::string_view kDataclassDeviceLocator = "com.tamsor.Dataclass.DeviceLocator";
inline constexpr std::string_view kDataclassCloudPhotos = "com.tamsor.Dataclass.CloudPhotos";
inline constexpr std::string_view kDataclassMediaStream = "com.tamsor.Dataclass.MediaStream";
inline constexpr std::string_view kDataclassSharedStreams = "com.tamsor.Dataclass.SharedStreams";
inline constexpr std::string_view kDataclassBackup = "com.tamsor.Dataclass.Backup";
inline constexpr std::string_view kDataclassUbiquity = "com.tamsor.Dataclass.Ubiquity";
inline constexpr std::string_view kDataclassKeyValue = "com.tamsor.Dataclass.KeyValue";

// The keychain service of account credentials.
inline constexpr std::string_view kCredentialService = "com.tamsor.account.credential";
// A list of account identifiers that canSaveAccount does not count as the same account.
inline constexpr std::string_view kPropertyIdentifiersToIgnoreForUniquenessCheck = "IdentifiersToIgnoreForUniquenessCheck";
// The data-class actions a removal performed, kept in the store's "PerformedDataclassActions"
// array as {"Account", "Dataclass", "Type"}: the stand-in keeps no synced data to delete.
inline constexpr const char* kPerformedDataclassActionsKey = "PerformedDataclassActions";

// Set (true) on an account that a configuration profile installed.
inline constexpr std::string_view kPropertyManagedByProfile = "ManagedByProfile";
// Whether the account's password stays on the device instead of syncing with the user's other
// devices: true when the installing payload gave one.
inline constexpr std::string_view kPropertyShouldNeverUseSyncableCredential = "ShouldNeverUseSyncableCredential";

// The data classes accounts of a type can sync; none for a type the store does not know.
std::set<std::string> syncableDataclassesOfType(std::string_view type);

struct Account {
    std::string identifier;  // empty until saved
    // The store's own handle of the record, kept across identifier changes; a save of an account
    // with a stored record's object ID replaces that record.
    std::string objectID;  // empty until saved
    std::string accountType;
    std::string accountDescription;
    std::string host;
    std::string username;
    std::string parentIdentifier;
    bool authenticated = false;
    std::set<std::string> enabledDataclasses;
    std::set<std::string> provisionedDataclasses;
    common::Dictionary properties;
    // The password a save puts into the keychain; never part of the record. Unset keeps what the
    // keychain holds.
    std::optional<std::string> credential;

    explicit Account(std::string type = {}) : accountType(std::move(type)) {}

    const common::Value* accountProperty(std::string_view key) const;
    void setAccountProperty(std::string_view key, common::Value value) { properties[std::string(key)] = std::move(value); }
    void setEnabled(bool enabled, std::string_view dataclass);

    // Maker-account queries.
    bool isPrimaryAccount() const;
    // Which of the maker's services the account belongs to (its "ServiceType"): 1 the older,
    // 2 the current one; 0 when it names none.
    std::int64_t accountServiceType() const;
    bool isNotesMigrated() const;
    std::optional<std::string> personID() const;
    // A configuration profile installed it.
    bool isManagedByProfile() const;

    common::Value toValue() const;
    static std::optional<Account> fromValue(const common::Value& value);
};

// An account type a client inserted (a single sign-on type, say): its identifier, its
// description and the kind of credential its accounts hold. Kept in the store's "AccountTypes"
// array; "Permissions" maps a type to the bundle identifiers granted its accounts.
struct AccountType {
    std::string identifier;
    std::string accountTypeDescription;
    std::string credentialType;
};

class AccountStore {
public:
    void setNotificationsEnabled(bool enabled) { notificationsEnabled_ = enabled; }
    bool notificationsEnabled() const { return notificationsEnabled_; }

    std::vector<Account> accountsWithAccountType(std::string_view type) const;
    // Every account, in the store's order.
    std::vector<Account> accounts() const;
    // The type's identifier when the store knows the type.
    std::optional<std::string> accountTypeWithAccountTypeIdentifier(std::string_view identifier) const;
    // Adds a new account or replaces the one with its object ID (else its identifier), storing its
    // credential in the keychain.
    void saveAccount(Account account, common::Completion<void> completion);
    // Whether saving the account would keep accounts unique: false when another account of its
    // type has its host and user name, unless that one's identifier is listed under
    // kPropertyIdentifiersToIgnoreForUniquenessCheck. Completes on a global queue.
    void canSaveAccount(const Account& account, common::Completion<bool> completion) const;
    // The choices a removal has for each enabled data class of the account; none when the store
    // does not hold it.
    std::optional<std::map<std::string, std::vector<DataclassAction>>> dataclassActionsForAccountDeletion(const Account& account) const;
    // Removes the account and its credential, performing the chosen actions; completes once, on a
    // global queue.
    void removeAccount(const Account& account, std::map<std::string, DataclassAction> actions, common::Completion<void> completion);
    // The credential the keychain holds for the account.
    std::optional<std::string> credentialForAccount(const Account& account) const;
    // Each completes once, on a global queue; a type or an account that is not there fails.
    void insertAccountType(AccountType type, common::Completion<void> completion);
    void removeAccountType(std::string identifier, common::Completion<void> completion);
    void removeAccount(std::string identifier, common::Completion<void> completion);
    std::optional<Account> accountWithIdentifier(std::string_view identifier) const;
    std::optional<AccountType> insertedAccountType(std::string_view identifier) const;
    void clearAllPermissionsGrantedForAccountType(std::string_view type);
    void setPermissionGranted(bool granted, std::string_view bundleID, std::string_view type);
    std::set<std::string> permissionsGrantedForAccountType(std::string_view type) const;

    // Maker-account queries of the store.
    std::optional<Account> primaryTamsorAccount() const;
    std::vector<Account> tamsorAccounts() const;
    std::optional<Account> tamsorAccountWithAltDSID(std::string_view altDSID) const;
    // The account's child account of a type; none when it has none.
    std::optional<Account> childAccount(const Account& parent, std::string_view type) const;
    // All the account's child accounts, in the store's order.
    std::vector<Account> childAccounts(const Account& parent) const;

    // Every account as stored (for tests).
    static common::Result<std::vector<Account>> storedAccounts();

private:
    bool notificationsEnabled_ = true;
};

}  // namespace platform::accounts

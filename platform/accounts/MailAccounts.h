#pragma once
// Mail accounts of the system account store: accounts of kAccountTypeMail. One is active while
// its mail data class is enabled; its properties say whether it is the local (on-device only)
// account, whether it may send outside its domain, and whether it came from a managed source.

#include <optional>
#include <string>
#include <vector>

#include "platform/accounts/AccountStore.h"

namespace platform::accounts {

inline constexpr std::string_view kAccountTypeMail = "com.tamsor.account.Mail";
inline constexpr std::string_view kDataclassMail = "com.tamsor.Dataclass.Mail";
inline constexpr std::string_view kMailPropertyIsLocal = "IsLocalAccount";
inline constexpr std::string_view kMailPropertyRestrictedFromSendingExternally = "RestrictedFromSendingExternally";
inline constexpr std::string_view kMailPropertySourceIsManaged = "SourceIsManaged";

// The mail framework's own accounts: an incoming account is of kAccountTypeIMAP or kAccountTypePOP
// (kAccountTypeMail in stores of older builds) and names its outgoing account, of
// kAccountTypeSMTP, under kMailPropertyDeliveryAccount. Each is
// made from the framework's account-info dictionary: its password becomes the account's
// credential (a keychain item), every other entry a property.
inline constexpr std::string_view kAccountTypeIMAP = "com.tamsor.account.IMAP";
inline constexpr std::string_view kAccountTypePOP = "com.tamsor.account.POP";
inline constexpr std::string_view kAccountTypeSMTP = "com.tamsor.account.SMTP";
bool isIncomingMailAccountType(std::string_view type);
inline constexpr std::string_view kMailPropertyAccountClass = "MFMailAccountClass";
inline constexpr std::string_view kMailPropertyManagedTag = "MailAccountManagedTag";
inline constexpr std::string_view kMailPropertyDeliveryAccount = "DeliveryAccountIdentifier";
inline constexpr std::string_view kMailInfoPassword = "MailAccountPassword";
// The S/MIME identities an incoming account's addresses sign and encrypt with: dictionaries from
// address to the identity's keychain persistent ID.
inline constexpr std::string_view kMailPropertySigningIdentities = "MFMailAccountSigningIdentities";
inline constexpr std::string_view kMailPropertyEncryptionIdentities = "MFMailAccountEncryptionIdentities";

Account mailAccountWithInfo(std::string_view type, std::string_view accountClass, const common::Dictionary& info);
// The incoming accounts, in the store's order.
std::vector<Account> incomingMailAccounts();
std::optional<std::string> managedTagOf(const Account& account);

struct MailAccount {
    std::string identifier;
    bool isLocal = false;
    bool restrictedFromSendingExternally = false;
    bool sourceIsManaged = false;

    // The active mail accounts, in the store's order.
    static std::vector<MailAccount> activeAccounts();
};

}  // namespace platform::accounts

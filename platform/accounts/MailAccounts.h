#pragma once
// Mail accounts of the system account store: accounts of kAccountTypeMail. One is active while
// its mail data class is enabled; its properties say whether it is the local (on-device only)
// account, whether it may send outside its domain, and whether it came from a managed source.

#include <string>
#include <vector>

#include "platform/accounts/AccountStore.h"

namespace platform::accounts {

inline constexpr std::string_view kAccountTypeMail = "com.tamsor.account.Mail";
inline constexpr std::string_view kDataclassMail = "com.tamsor.Dataclass.Mail";
inline constexpr std::string_view kMailPropertyIsLocal = "IsLocalAccount";
inline constexpr std::string_view kMailPropertyRestrictedFromSendingExternally = "RestrictedFromSendingExternally";
inline constexpr std::string_view kMailPropertySourceIsManaged = "SourceIsManaged";

struct MailAccount {
    std::string identifier;
    bool isLocal = false;
    bool restrictedFromSendingExternally = false;
    bool sourceIsManaged = false;

    // The active mail accounts, in the store's order.
    static std::vector<MailAccount> activeAccounts();
};

}  // namespace platform::accounts

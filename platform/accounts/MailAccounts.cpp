#include "platform/accounts/MailAccounts.h"

namespace platform::accounts {

namespace {

bool mailFlag(const Account& account, std::string_view key) {
    const common::Value* value = account.accountProperty(key);
    return value && value->asBool().value_or(false);
}

}  // namespace

bool isIncomingMailAccountType(std::string_view type) { return type == kAccountTypeIMAP || type == kAccountTypePOP || type == kAccountTypeMail; }

std::vector<MailAccount> MailAccount::activeAccounts() {
    std::vector<MailAccount> active;
    for (const Account& account : AccountStore().accounts()) {
        if (!isIncomingMailAccountType(account.accountType) || !account.enabledDataclasses.count(std::string(kDataclassMail))) continue;
        active.push_back({account.identifier, mailFlag(account, kMailPropertyIsLocal), mailFlag(account, kMailPropertyRestrictedFromSendingExternally),
                          mailFlag(account, kMailPropertySourceIsManaged)});
    }
    return active;
}

Account mailAccountWithInfo(std::string_view type, std::string_view accountClass, const common::Dictionary& info) {
    Account account{std::string(type)};
    for (const auto& [key, value] : info) {
        if (key == kMailInfoPassword) account.credential = value.string() ? std::optional(*value.string()) : std::nullopt;
        else account.setAccountProperty(key, value);
    }
    account.setAccountProperty(kMailPropertyAccountClass, common::Value(std::string(accountClass)));
    if (const common::Value* user = account.accountProperty("MFMailAccountUsername"); user && user->string()) account.username = *user->string();
    if (const common::Value* host = account.accountProperty("MailAccountHostname"); host && host->string()) account.host = *host->string();
    if (const common::Value* description = account.accountProperty("MFMailAccountDescription"); description && description->string())
        account.accountDescription = *description->string();
    return account;
}

std::vector<Account> incomingMailAccounts() {
    std::vector<Account> incoming;
    for (Account& account : AccountStore().accounts())
        if (const common::Value* kind = account.accountProperty(kMailPropertyAccountClass);
            isIncomingMailAccountType(account.accountType) && kind && kind->string() && *kind->string() != "SMTPAccount")
            incoming.push_back(std::move(account));
    return incoming;
}

std::optional<std::string> managedTagOf(const Account& account) {
    const common::Value* tag = account.accountProperty(kMailPropertyManagedTag);
    if (!tag || !tag->string()) return std::nullopt;
    return *tag->string();
}

}  // namespace platform::accounts

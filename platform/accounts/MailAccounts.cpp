#include "platform/accounts/MailAccounts.h"

namespace platform::accounts {

namespace {

bool mailFlag(const Account& account, std::string_view key) {
    const common::Value* value = account.accountProperty(key);
    return value && value->asBool().value_or(false);
}

}  // namespace

std::vector<MailAccount> MailAccount::activeAccounts() {
    std::vector<MailAccount> active;
    for (const Account& account : AccountStore().accounts()) {
        if (account.accountType != kAccountTypeMail || !account.enabledDataclasses.count(std::string(kDataclassMail))) continue;
        active.push_back({account.identifier, mailFlag(account, kMailPropertyIsLocal), mailFlag(account, kMailPropertyRestrictedFromSendingExternally),
                          mailFlag(account, kMailPropertySourceIsManaged)});
    }
    return active;
}

}  // namespace platform::accounts

#include "daemons/tavrind/NewHandlers/TGNewSubCalAccountPayloadHandler.h"

#include "daemons/tavrind/NewHandlers/TGPayloadHandlerSupport.h"
#include "platform/accounts/AccountValidation.h"

namespace tavrind {

namespace accounts = platform::accounts;

TGACAccountPayloadHandler::AccountErrors TGNewSubCalAccountPayloadHandler::accountErrors() const {
    return {"TGSubCalErrorDomain", 16000, "SUBCAL_ACCT_CREATION_FAILED", "SUBCAL_ACCT_NO_HOST_NAME", "SUBCAL_ACCT_NOT_UNIQUE", "subscribed calendar"};
}

std::optional<std::string> TGNewSubCalAccountPayloadHandler::hostName() const {
    auto host = payload::string(payload(), "SubCalAccountHostName");
    return host && !host->empty() ? host : std::nullopt;
}

std::optional<std::string> TGNewSubCalAccountPayloadHandler::unhashedAccountIdentifier() const {
    auto host = hostName();
    if (!host) return std::nullopt;
    std::string identifier = "subcal|" + *host;
    if (auto user = payload::string(payload(), "SubCalAccountUsername")) identifier += "|" + *user;
    return identifier;
}

std::optional<accounts::Account> TGNewSubCalAccountPayloadHandler::accountFromPayload(const common::Array&) {
    auto type = accounts::AccountStore().accountTypeWithAccountTypeIdentifier(accounts::kAccountTypeSubscribedCalendar);
    if (!type) return std::nullopt;
    accounts::Account account = newAccountOfType(*type);
    account.provisionedDataclasses = accounts::syncableDataclassesOfType(*type);
    account.setEnabled(true, accounts::kDataclassCalendars);
    const auto password = payload::string(payload(), "SubCalAccountPassword");
    account.setAccountProperty(accounts::kPropertyShouldNeverUseSyncableCredential, common::Value(password.has_value()));
    account.host = payload::string(payload(), "SubCalAccountHostName").value_or("");
    account.accountDescription = payload::string(payload(), "SubCalAccountDescription").value_or(account.host);
    account.username = payload::string(payload(), "SubCalAccountUsername").value_or("");
    account.credential = password;
    account.setAccountProperty(accounts::kPropertyUseSSL, common::Value(payload::boolean(payload(), "SubCalAccountUseSSL").value_or(false)));
    return account;
}

}  // namespace tavrind

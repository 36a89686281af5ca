#include "daemons/tavrind/NewHandlers/TGGmailAccountPayloadHandler.h"

#include "daemons/tavrind/NewHandlers/TGACAccountPayloadHandler.h"
#include "daemons/tavrind/NewHandlers/TGPayloadHandlerSupport.h"
#include "daemons/tavrind/tavrind/TGProfileHandler.h"
#include "platform/accounts/MailAccounts.h"
#include "platform/profiles/ProfileConnection.h"
#include "platform/profiles/ProfileLog.h"
#include "platform/profiles/TavrindProtocol.h"

namespace tavrind {

namespace {

namespace accounts = platform::accounts;
namespace profiles = platform::profiles;
using common::Dictionary;
using common::Value;

common::Error googleError(const std::string& address) {
    return handlerError("TGGoogleErrorDomain", 47000, "ERROR_GOOGLE_CANNOT_CREATE_ACCOUNT_P_EMAIL", {Value(address)});
}

// The accounts of the Google type that carry `tag`.
std::vector<accounts::Account> accountsWithTag(const std::string& tag) {
    std::vector<accounts::Account> tagged;
    for (accounts::Account& account : accounts::AccountStore().accountsWithAccountType(accounts::kAccountTypeGmail))
        if (accounts::managedTagOf(account) == tag) tagged.push_back(std::move(account));
    return tagged;
}

}  // namespace

std::optional<std::string> TGGmailAccountPayloadHandler::unhashedAccountIdentifier() const {
    auto address = payload::string(payload(), "EmailAddress");
    if (!address) return std::nullopt;
    return "google|" + *address;
}

std::optional<Dictionary> TGGmailAccountPayloadHandler::accountDictionary(bool installedByMDM) const {
    const auto address = payload::string(payload(), "EmailAddress");
    if (!address) return std::nullopt;
    auto owner = profileHandler();
    const auto description = payload::string(payload(), "AccountDescription");
    Dictionary dictionary{{"MFMailAccountDescription", Value(description && !description->empty() ? *description : *address)},
                          {"MFMailAccountUsername", Value(*address)},
                          {std::string(accounts::kMailPropertyManagedTag), Value(*unhashedAccountIdentifier() + "|" + (owner ? owner->profile().friendlyName() : std::string()))},
                          {std::string(kAccountIsManagedKey), Value(installedByMDM)},
                          {"MailAccountSSLEnabled", Value(true)}};
    if (auto name = payload::string(payload(), "AccountName"); name && !name->empty()) dictionary["MailAccountFullUserName"] = Value(*name);
    if (const Value* rules = payload::entry(payload(), "CommunicationServiceRules")) dictionary["CommunicationServiceRules"] = *rules;
    return dictionary;
}

common::Result<void> TGGmailAccountPayloadHandler::installAccount(const Dictionary& dictionary) {
    accounts::Account account = accounts::mailAccountWithInfo(accounts::kAccountTypeGmail, "GmailAccount", dictionary);
    account.identifier = common::Uuid::random().string();
    if (auto unhashed = unhashedAccountIdentifier(); unhashed && profiles::ProfileConnection::shared().isMultiUserMode()) {
        account.setAccountProperty(kAccountOriginalIdentifierKey, Value(account.identifier));
        account.identifier = profiles::hashedIdentifier(*unhashed);
    }
    markAccountForPayload(account, *this, "Google account");
    account.setAccountProperty(accounts::kPropertyShouldNeverUseSyncableCredential, Value(false));
    accounts::AccountStore store;
    auto saved = waitForCompletion<void>([&store, account](common::Completion<void> done) { store.saveAccount(account, std::move(done)); });
    if (!saved) return common::Unexpected(googleError(account.username).setUnderlying(saved.error()));
    return {};
}

common::Result<void> TGGmailAccountPayloadHandler::installWithInstaller(TGInstaller&, const Dictionary& options, const InteractionClientRef&) {
    const auto managedOption = options.find(std::string(profiles::kInstallProfileOptionIsInstalledByMDM));
    const auto dictionary = accountDictionary(managedOption != options.end() && managedOption->second.asFlag() == true);
    if (!dictionary) {
        profiles::kGeneralLog.error("Could not create Google account description");
        return common::Unexpected(googleError(payload::string(payload(), "EmailAddress").value_or("")));
    }
    if (auto installed = installAccount(*dictionary); !installed) {
        profiles::kGeneralLog.error("Could not install Google payload %@. Error: %@", payload().friendlyName, installed.error());
        return installed;
    }
    setPayloadValue(kPersistentResourceIDKey, dictionary->at(std::string(accounts::kMailPropertyManagedTag)));
    return {};
}

bool TGGmailAccountPayloadHandler::isInstalled() {
    const auto tag = payload::string(payload(), kPersistentResourceIDKey);
    return tag && !accountsWithTag(*tag).empty();
}

void TGGmailAccountPayloadHandler::removeAccounts() {
    const auto tag = payload::string(payload(), kPersistentResourceIDKey);
    if (!tag) return;
    accounts::AccountStore store;
    for (const accounts::Account& account : accountsWithTag(*tag)) {
        auto removed = waitForCompletion<void>([&store, account](common::Completion<void> done) { store.removeAccount(account, {}, std::move(done)); });
        if (removed) profiles::kGeneralLog.notice("Removed Google account %@", account.identifier);
        else profiles::kGeneralLog.error("Failed to remove Google account %@ with error: %@", account.identifier, removed.error());
    }
}

void TGGmailAccountPayloadHandler::setAside() {
    const auto tag = payload::string(payload(), kPersistentResourceIDKey);
    if (!tag) return;
    const auto tagged = accountsWithTag(*tag);
    const Value* flag = tagged.empty() ? nullptr : tagged.front().accountProperty(kAccountIsManagedKey);
    setAsideAccountDictionary_ = accountDictionary(flag && flag->asBool() == true);
    removeAccounts();
}

void TGGmailAccountPayloadHandler::unsetAside() {
    if (setAsideAccountDictionary_) (void)installAccount(*setAsideAccountDictionary_);
}

void TGGmailAccountPayloadHandler::remove() {
    if (profileIsSetAside(*this)) setAsideAccountDictionary_.reset();
    else removeAccounts();
    setPayloadValue(kPersistentResourceIDKey, Value());
}

}  // namespace tavrind

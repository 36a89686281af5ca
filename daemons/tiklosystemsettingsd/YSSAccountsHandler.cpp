// The accounts held on the wrist device, with the directory identifiers of the kinds of account
// that have them.
#include "daemons/tiklosystemsettingsd/YSSBraskServer.h"
#include "daemons/tiklosystemsettingsd/YSSLog.h"
#include "libs/messages/systemsettings/SystemSettingsAccounts.msg.h"
#include "platform/accounts/AccountStore.h"

namespace tiklosystemsettingsd {

namespace {

namespace accounts = platform::accounts;
using systemsettings::YSSAccountsInfoRespMsgAccountInfo;

std::optional<std::string> textProperty(const accounts::Account& account, std::string_view key) {
    const common::Value* value = account.accountProperty(key);
    if (!value) return std::nullopt;
    if (const std::string* text = value->string()) return *text;
    if (value->isInteger()) return value->description();
    return std::nullopt;
}

bool flagProperty(const accounts::Account& account, std::string_view key) {
    const common::Value* value = account.accountProperty(key);
    return value && value->asBool().value_or(false);
}

std::shared_ptr<YSSAccountsInfoRespMsgAccountInfo> recordOf(const accounts::Account& account) {
    auto record = std::make_shared<YSSAccountsInfoRespMsgAccountInfo>();
    if (!account.identifier.empty()) record->setIdentifier(account.identifier);
    if (!account.username.empty()) record->setUsername(account.username);
    record->setAuthenticated(account.authenticated);
    record->setType(account.accountType);
    auto setIdentifiers = [&](std::optional<std::string> dsid, std::optional<std::string> altDsid) {
        if (dsid) record->setDSID(std::move(*dsid));
        if (altDsid) record->setAltDSID(std::move(*altDsid));
    };
    if (account.accountType == accounts::kAccountTypeTamsorAccount) {
        setIdentifiers(account.personID(), textProperty(account, accounts::kPropertyAltDSID));
        if (account.isPrimaryAccount()) record->setXa_primaryAccount(true);
        if (flagProperty(account, accounts::kPropertyIsManaged)) record->setXa_isManaged(true);
    } else if (account.accountType == accounts::kAccountTypeWynlink) {
        setIdentifiers(textProperty(account, accounts::kPropertyProfileID), std::nullopt);
    } else if (account.accountType == accounts::kAccountTypeVRMX || account.accountType == accounts::kAccountTypeMelodraStore) {
        setIdentifiers(textProperty(account, accounts::kPropertyDSID), textProperty(account, accounts::kPropertyAltDSID));
    }
    return record;
}

}  // namespace

void YSSBraskServer::handleAccountsInfoReqMsg(const pairedmessaging::Envelope& envelope) {
    auto request = wynService().decodeRequest<systemsettings::YSSAccountsInfoReqMsg>(envelope);
    if (!request) return;
    wynService().respondOn(accountsInfoQueue_, envelope, false, [request]() -> std::shared_ptr<platform::pb::Message> {
        accounts::AccountStore store;
        std::vector<accounts::Account> chosen;
        if (const auto& type = request->accountType()) {
            if (auto known = store.accountTypeWithAccountTypeIdentifier(*type))
                chosen = store.accountsWithAccountType(*known);
            else
                kYSSLog.log("Failed to instanciate account type for identifier: (%{public}s)", *type);
        } else {
            chosen = store.accounts();
        }
        auto response = std::make_shared<systemsettings::YSSAccountsInfoRespMsg>();
        for (const auto& account : chosen) {
            auto record = recordOf(account);
            // Names and directory identifiers are the wearer's: private in the log.
            kYSSLog.log("Found account: %{private}@", record->dictionaryRepresentation());
            response->addAccount(record);
        }
        return response;
    });
}

}  // namespace tiklosystemsettingsd

#include "daemons/tavrind/NewHandlers/TGSingleSignOnPayloadHandler.h"

#include "daemons/tavrind/NewHandlers/TGPayloadHandlerSupport.h"
#include "daemons/tavrind/tavrind/TGProfileHandler.h"
#include "platform/accounts/AccountStore.h"
#include "platform/dispatch/Queue.h"
#include "platform/profiles/ProfileLog.h"
#include "platform/profiles/TavrindProtocol.h"
#include "platform/profiles/UserInput.h"

namespace tavrind {

namespace {

namespace profiles = platform::profiles;
namespace accounts = platform::accounts;

constexpr std::string_view kPrincipalFieldKey = "KPrincipalName";
constexpr std::string_view kAccountTypeGUIDKey = "TGAccountTypeGUID";
constexpr std::string_view kAccountGUIDKey = "TGAccountGUID";
constexpr const char* kCredentialTypeKerberos = "Kerberos";

common::Error ssoError(std::int64_t code, std::string_view key, common::Array arguments = {},
                       profiles::ErrorType type = profiles::ErrorType::Fatal) {
    return handlerError("TGSSOErrorDomain", code, key, std::move(arguments), type);
}

common::Result<void> waitFor(const std::function<void(common::Completion<void>)>& call) { return waitForCompletion<void>(call); }

}  // namespace

const common::Dictionary* TGSingleSignOnPayloadHandler::kerberosInfo() const { return payload::dictionary(payload(), "Kerberos"); }

std::string TGSingleSignOnPayloadHandler::kerberosString(std::string_view key) const {
    const common::Dictionary* info = kerberosInfo();
    auto it = info ? info->find(std::string(key)) : common::Dictionary::const_iterator{};
    return info && it != info->end() && it->second.string() ? *it->second.string() : std::string();
}

std::string TGSingleSignOnPayloadHandler::principalName() const {
    auto answered = prioritizeUserInput(userInputResponses(), kPrincipalFieldKey, std::nullopt);
    if (answered && answered->string()) return *answered->string();
    return kerberosString("PrincipalName");
}

common::Array TGSingleSignOnPayloadHandler::userInputFields() {
    if (!kerberosInfo() || !kerberosString("PrincipalName").empty()) return {};
    return {common::Value(promptDictionaryForKey(
        {.key = std::string(kPrincipalFieldKey), .title = profiles::localizedFormat("PRINCIPAL_NAME_TITLE", {}),
         .description = profiles::localizedFormat("KERBEROS_PRINCIPAL_NAME_P_REALM", {common::Value(kerberosString("Realm"))}),
         .finePrint = payload::string(payload(), "Name").value_or(""), .minimumLength = 1, .fieldType = 0, .flags = 0}))};
}

common::Result<void> TGSingleSignOnPayloadHandler::preflightUserInputResponses(const common::Array& responses) {
    auto answer = prioritizeUserInput(responses, kPrincipalFieldKey, std::nullopt);
    if (answer && answer->string() && answer->string()->find('@') != std::string::npos)
        return common::Unexpected(ssoError(34003, "SSO_PRINCIPAL_NAME_INVALID", {}, profiles::ErrorType::NeedsRetry));
    return {};
}

common::Result<void> TGSingleSignOnPayloadHandler::installWithInstaller(TGInstaller&, const common::Dictionary& options, const InteractionClientRef&) {
    if (!kerberosInfo()) return {};
    const std::string name = payload::string(payload(), "Name").value_or("");
    auto steps = [&]() -> common::Result<void> {
        const std::string principal = principalName();
        if (principal.empty()) return common::Unexpected(ssoError(34002, "SSO_MISSING_PRINCIPAL_NAME_P_SSO", {common::Value(name)}));
        std::optional<common::Bytes> identity;
        if (const std::string certificate = kerberosString("PayloadCertificateUUID"); !certificate.empty()) {
            auto owner = profileHandler();
            identity = owner ? owner->persistentIDForCertificateUUID(certificate) : std::nullopt;
            if (!identity) return common::Unexpected(ssoError(34004, "SSO_BAD_CERTIFICATE_REF"));
        }
        const std::string userName = principal + "@" + kerberosString("Realm");
        profiles::kGeneralLog.info("Creating Kerberos SSO account for %@", userName);
        accounts::AccountStore store;
        const accounts::AccountType type{"com.tamsor.account.kerberos.sso." + common::Uuid::random().string(), name, kCredentialTypeKerberos};
        TRY(waitFor([&](common::Completion<void> done) { store.insertAccountType(type, std::move(done)); }));
        setPayloadValue(kAccountTypeGUIDKey, common::Value(type.identifier));

        accounts::Account account(type.identifier);
        account.identifier = common::Uuid::random().string();
        account.username = userName;
        account.setAccountProperty("CredentialType", common::Value(kCredentialTypeKerberos));
        account.setAccountProperty("AuthenticationType", common::Value(kCredentialTypeKerberos));
        if (identity) account.setAccountProperty("kGSSICCertificate", common::Value(*identity));
        const common::Value* prefixes = kerberosInfo()->count("URLPrefixMatches") ? &kerberosInfo()->at("URLPrefixMatches") : nullptr;
        account.setAccountProperty("domains", prefixes && prefixes->array() ? *prefixes
                                                                            : common::Value(common::Array{common::Value("http://"), common::Value("https://")}));
        const auto mdm = options.find(std::string(profiles::kInstallProfileOptionIsInstalledByMDM));
        if (mdm != options.end() && mdm->second.asFlag() == true) account.setAccountProperty("TGAccountIsManaged", common::Value(true));
        TRY(waitFor([&](common::Completion<void> done) { store.saveAccount(account, std::move(done)); }));
        setPayloadValue(kAccountGUIDKey, common::Value(account.identifier));

        store.clearAllPermissionsGrantedForAccountType(type.identifier);
        if (kerberosInfo()->count("AppIdentifierMatches"))
            if (const common::Array* apps = kerberosInfo()->at("AppIdentifierMatches").array())
                for (const common::Value& app : *apps)
                    if (const std::string* bundle = app.string()) store.setPermissionGranted(true, *bundle, type.identifier);
        profiles::kGeneralLog.info("Installed Kerberos account for %@", name);
        return {};
    };
    auto done = steps();
    if (!done) rollBack();
    return done;
}

void TGSingleSignOnPayloadHandler::rollBack() {
    accounts::AccountStore store;
    if (auto account = payload::string(payload(), kAccountGUIDKey); account && store.accountWithIdentifier(*account)) {
        if (auto removed = waitFor([&](common::Completion<void> done) { store.removeAccount(*account, std::move(done)); }); removed) {
            profiles::kGeneralLog.info("Rolled back Kerberos account.");
            setPayloadValue(kAccountGUIDKey, common::Value());
        } else
            profiles::kGeneralLog.error("Warning: unable to remove Kerberos account while rolling back installation. Error: %@", removed.error());
    }
    if (auto type = payload::string(payload(), kAccountTypeGUIDKey); type && store.insertedAccountType(*type)) {
        if (auto removed = waitFor([&](common::Completion<void> done) { store.removeAccountType(*type, std::move(done)); }); removed) {
            profiles::kGeneralLog.info("Rolled back Kerberos account type.");
            setPayloadValue(kAccountTypeGUIDKey, common::Value());
        } else
            profiles::kGeneralLog.error("Warning: unable to remove Kerberos account type while rolling back installation. Error: %@", removed.error());
    }
}

void TGSingleSignOnPayloadHandler::remove() {
    const auto accountID = payload::string(payload(), kAccountGUIDKey);
    if (!accountID) return;
    const std::string name = payload::string(payload(), "Name").value_or("");
    accounts::AccountStore store;
    // Started on the global queue; the removal does not wait for them.
    if (store.accountWithIdentifier(*accountID))
        store.removeAccount(*accountID, [name](common::Result<void> removed) {
            if (!removed) profiles::kGeneralLog.error("Warning: Failed to remove Kerberos account for “%@”. Ignoring. Error: %@", name, removed.error());
        });
    if (auto type = payload::string(payload(), kAccountTypeGUIDKey); type && store.insertedAccountType(*type))
        store.removeAccountType(*type, [name](common::Result<void> removed) {
            if (!removed) profiles::kGeneralLog.error("Warning: Failed to remove Kerberos account type for “%@”. Ignoring. Error: %@", name, removed.error());
        });
}

}  // namespace tavrind

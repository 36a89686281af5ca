#include "daemons/tavrind/NewHandlers/TGNewEmailAccountPayloadHandler.h"

#include "common/plist/PropertyList.h"
#include "daemons/tavrind/NewHandlers/TGACAccountPayloadHandler.h"
#include "daemons/tavrind/NewHandlers/TGPayloadHandlerSupport.h"
#include "daemons/tavrind/tavrind/TGProfileHandler.h"
#include "daemons/tavrind/writers/TGKeychain.h"
#include "platform/accounts/MailAccounts.h"
#include "platform/accounts/MailValidation.h"
#include "platform/profiles/ProfileConnection.h"
#include "platform/profiles/ProfileLog.h"
#include "platform/profiles/TavrindProtocol.h"
#include "platform/profiles/UserInput.h"

namespace tavrind {

namespace {

namespace accounts = platform::accounts;
namespace profiles = platform::profiles;
using accounts::Account;
using common::Dictionary;
using common::Value;

constexpr std::string_view kEmailErrorDomain = "TGEmailErrorDomain";
constexpr std::string_view kMailKeychainService = "TGEmailAccount";
constexpr std::string_view kAccountTypeKey = "TGNewEmailAccountPayloadHandlerAccountType";

// Prompt keys.
constexpr std::string_view kEmailAddressKey = "TGEAPEmailAddress";
constexpr std::string_view kEmailAccountNameKey = "TGEAPEmailAccountName";
constexpr std::string_view kIncomingUsernameKey = "TGEAPIncomingMailServerUsername";
constexpr std::string_view kIncomingHostnameKey = "TGEAPIncomingMailServerHostname";
constexpr std::string_view kIncomingPasswordKey = "TGEAPIncomingPassword";
constexpr std::string_view kOutgoingUsernameKey = "TGEAPOutgoingMailServerUsername";
constexpr std::string_view kOutgoingHostnameKey = "TGEAPOutgoingMailServerHostname";
constexpr std::string_view kOutgoingPasswordKey = "TGEAPOutgoingPassword";

// Account-info keys of the mail framework.
constexpr std::string_view kInfoEmailAddresses = "MailAccountEmailAddresses";
constexpr std::string_view kInfoUsername = "MFMailAccountUsername";
constexpr std::string_view kInfoHostname = "MailAccountHostname";
constexpr std::string_view kInfoDescription = "MFMailAccountDescription";
constexpr std::string_view kInfoFullUserName = "MailAccountFullUserName";
constexpr std::string_view kInfoPort = "MailAccountPortNumber";
constexpr std::string_view kInfoSSL = "MailAccountSSLEnabled";
constexpr std::string_view kInfoAuthScheme = "MFMailAccountAuthenticationScheme";
constexpr std::string_view kInfoShouldUseAuthentication = "DeliveryAccountShouldUseAuthentication";
constexpr std::string_view kInfoSigningIdentity = "TGSMIMESigningIdentityPersistentID";
constexpr std::string_view kInfoEncryptionIdentity = "TGSMIMEEncryptionIdentityPersistentID";
constexpr std::string_view kAuthNone = "EmailAuthNone";

common::Error emailError(std::int64_t code, std::string_view key, common::Array arguments = {}, profiles::ErrorType type = profiles::ErrorType::Fatal) {
    return handlerError(kEmailErrorDomain, code, key, std::move(arguments), type);
}

std::string authScheme(const std::optional<std::string>& method) {
    if (method == "EmailAuthCRAMMD5") return "CRAM-MD5";
    if (method == "EmailAuthNTLM") return "NTLM";
    if (method == "EmailAuthHTTPMD5") return "DIGEST-MD5";
    return "";
}

std::optional<std::string> text(const Dictionary& info, std::string_view key) {
    auto it = info.find(std::string(key));
    return it != info.end() && it->second.string() ? std::optional(*it->second.string()) : std::nullopt;
}

std::uint16_t port(const Dictionary& info) {
    auto it = info.find(std::string(kInfoPort));
    const auto number = it != info.end() ? it->second.asInt64().value_or(0) : 0;
    return number > 0 && number < 65536 ? static_cast<std::uint16_t>(number) : 0;
}

bool flagIn(const Dictionary& info, std::string_view key) {
    auto it = info.find(std::string(key));
    return it != info.end() && it->second.asInt64().value_or(it->second.asBool().value_or(false) ? 1 : 0) != 0;
}

accounts::MailServer serverOf(const Dictionary& info, accounts::MailProtocol protocol) {
    return {.protocol = protocol, .host = text(info, kInfoHostname).value_or(""), .port = port(info), .ssl = flagIn(info, kInfoSSL),
            .username = text(info, kInfoUsername).value_or(""), .password = text(info, accounts::kMailInfoPassword),
            .authenticate = protocol != accounts::MailProtocol::SMTP || flagIn(info, kInfoShouldUseAuthentication)};
}

}  // namespace

std::optional<std::string> TGNewEmailAccountPayloadHandler::unhashedAccountIdentifier(const std::optional<std::string>& type, const std::optional<std::string>& host,
                                                                                      const std::optional<std::string>& user) {
    if (!type || !host) return std::nullopt;
    std::string identifier = *type + "|" + *host;
    if (user) identifier += "|" + *user;
    return identifier;
}

std::optional<std::string> TGNewEmailAccountPayloadHandler::answerOr(const common::Array& responses, std::string_view promptKey, std::string_view payloadKey) const {
    auto value = prioritizeUserInput(responses, promptKey, payload::entry(payload(), payloadKey) ? std::optional(*payload::entry(payload(), payloadKey)) : std::nullopt);
    return value && value->string() ? std::optional(*value->string()) : std::nullopt;
}

std::string TGNewEmailAccountPayloadHandler::accountDescription() const { return payload::string(payload(), "EmailAccountDescription").value_or(""); }

common::Array TGNewEmailAccountPayloadHandler::userInputFields() {
    const auto description = payload::string(payload(), "EmailAccountDescription");
    auto prompt = [&](std::string_view key, const char* title, std::string descriptionKey, Value argument, std::optional<std::string> placeholder, std::int64_t type) {
        return Value(promptDictionaryForKey({.key = std::string(key), .title = profiles::localizedString(title),
                                             .description = profiles::localizedFormat(descriptionKey, {std::move(argument)}),
                                             .placeholder = placeholder ? std::optional(profiles::localizedString(*placeholder)) : std::nullopt,
                                             .fieldType = type, .flags = 0}));
    };
    // Described by the account description when there is one, else by the server.
    auto described = [&](const char* withAccount, const char* withHost, std::string_view hostKey) {
        return description ? std::pair{std::string(withAccount), Value(*description)} : std::pair{std::string(withHost), Value(payload::string(payload(), hostKey).value_or(""))};
    };
    const bool incomingAuth = payload::string(payload(), "IncomingMailServerAuthentication") != kAuthNone;
    const bool outgoingAuth = payload::string(payload(), "OutgoingMailServerAuthentication") != kAuthNone;
    const bool samePassword = payload::boolean(payload(), "OutgoingPasswordSameAsIncomingPassword").value_or(false);
    common::Array fields;
    if (!payload::string(payload(), "EmailAccountName"))
        fields.push_back(prompt(kEmailAccountNameKey, "SENDER_NAME_PROMPT_TITLE", "SENDER_NAME_DESCRIPTION_P_ACCOUNT", Value(description.value_or("")), std::nullopt, 6));
    if (!payload::string(payload(), "EmailAddress"))
        fields.push_back(prompt(kEmailAddressKey, "EMAIL_PROMPT_TITLE", "EMAIL_PROMPT_DESCRIPTION", Value(payload().friendlyName), std::nullopt, 2));
    if (!payload::string(payload(), "IncomingMailServerUsername")) {
        auto [key, argument] = described("EMAIL_INCOMING_USER_NAME_P_ACCOUNT", "EMAIL_INCOMING_USER_NAME_PROMPT", "IncomingMailServerHostName");
        fields.push_back(prompt(kIncomingUsernameKey, "USERNAME_PROMPT_TITLE", key, argument, std::nullopt, 0));
    }
    if (incomingAuth && !payload::string(payload(), "IncomingPassword")) {
        auto [key, argument] = described("EMAIL_INCOMING_PASSWORD_P_ACCOUNT", "EMAIL_INCOMING_PASSWORD_PROMPT", "IncomingMailServerHostName");
        fields.push_back(prompt(kIncomingPasswordKey, "PASSWORD_PROMPT_TITLE", key, argument, "EMAIL_PASSWORD_PLACEHOLDER", 3));
    }
    if (outgoingAuth && !payload::string(payload(), "OutgoingMailServerUsername")) {
        auto [key, argument] = described("EMAIL_OUTGOING_USER_NAME_P_ACCOUNT", "EMAIL_OUTGOING_USER_NAME_PROMPT", "OutgoingMailServerHostName");
        fields.push_back(prompt(kOutgoingUsernameKey, "USERNAME_PROMPT_TITLE", key, argument, std::nullopt, 0));
    }
    if (outgoingAuth && !payload::string(payload(), "OutgoingPassword") && !samePassword) {
        auto [key, argument] = described("EMAIL_OUTGOING_PASSWORD_P_ACCOUNT", "EMAIL_OUTGOING_PASSWORD_PROMPT", "OutgoingMailServerHostName");
        fields.push_back(prompt(kOutgoingPasswordKey, "PASSWORD_PROMPT_TITLE", key, argument, std::nullopt, 3));
    }
    return fields;
}

common::Result<std::optional<common::Bytes>> TGNewEmailAccountPayloadHandler::smimePersistentID(std::string_view uuidKey, bool isPreflight, std::string_view notFoundKey,
                                                                                                std::string_view badKey) {
    const auto uuid = payload::string(payload(), uuidKey);
    if (!uuid) return std::optional<common::Bytes>();
    const common::Array name{Value(payload().friendlyName)};
    if (isPreflight) {
        TRY_ASSIGN(auto id, temporaryPersistentIDForIdentityUUID(uuid));
        if (!id) return common::Unexpected(emailError(7003, notFoundKey, name));
        return id;
    }
    auto owner = profileHandler();
    auto id = owner ? owner->persistentIDForCertificateUUID(*uuid) : std::nullopt;
    if (!id) return common::Unexpected(emailError(7003, notFoundKey, name));
    if (!copyIdentityWithPersistentID(*id, isInstalledForSystem())) return common::Unexpected(emailError(7004, badKey, name));
    return id;
}

common::Result<Dictionary> TGNewEmailAccountPayloadHandler::incomingAccountInfo(const common::Array& responses, bool isPreflight) {
    Dictionary info;
    auto put = [&](std::string_view key, const std::optional<std::string>& value) {
        if (value) info[std::string(key)] = Value(*value);
    };
    const auto address = answerOr(responses, kEmailAddressKey, "EmailAddress");
    if (address) info[std::string(kInfoEmailAddresses)] = Value(common::Array{Value(*address)});
    const auto user = answerOr(responses, kIncomingUsernameKey, "IncomingMailServerUsername");
    const auto host = answerOr(responses, kIncomingHostnameKey, "IncomingMailServerHostName");
    const auto password = answerOr(responses, kIncomingPasswordKey, "IncomingPassword");
    put(kInfoUsername, user);
    put(kInfoHostname, host);
    put(accounts::kMailInfoPassword, password);
    put(kInfoDescription, payload::string(payload(), "EmailAccountDescription"));
    put(kInfoFullUserName, answerOr(responses, kEmailAccountNameKey, "EmailAccountName"));
    if (auto number = payload::integer(payload(), "IncomingMailServerPortNumber")) info[std::string(kInfoPort)] = Value::int64(*number);
    if (payload::boolean(payload(), "IncomingMailServerUseSSL") == true) info[std::string(kInfoSSL)] = Value::int64(1);
    for (auto [payloadKey, infoKey] : {std::pair{"PreventMove", "MFMailAccountRestrictMessageTransfersToOtherAccounts"},
                                       {"PreventAppSheet", "MFMailAccountRestrictSendingFromExternalProcesses"},
                                       {"disableMailRecentsSyncing", "MFMailAccountRestrictRecentsSyncing"},
                                       {"allowMailDrop", "MFMailAccountSupportsMailDrop"}})
        if (payload::boolean(payload(), payloadKey) == true) info[infoKey] = Value(true);
    const std::string type = payload::string(payload(), "EmailAccountType") == "EmailTypeIMAP" ? "imap" : "pop";
    info[std::string(kAccountTypeKey)] = Value(type);
    info[std::string(kInfoAuthScheme)] = Value(authScheme(payload::string(payload(), "IncomingMailServerAuthentication")));
    info[std::string(accounts::kPropertyShouldNeverUseSyncableCredential)] = Value(password.has_value());
    if (type == "imap") put("IMAPServerPathPrefix", payload::string(payload(), "IncomingMailServerIMAPPathPrefix"));
    auto owner = profileHandler();
    const std::string profileName = owner ? owner->profile().friendlyName() : std::string();
    if (auto unhashed = unhashedAccountIdentifier(type, host, user)) info[std::string(accounts::kMailPropertyManagedTag)] = Value(*unhashed + "|" + profileName);
    if (payload::boolean(payload(), "SMIMEEnabled") == true) {
        info["MFMailAccountSMIMEEnabled"] = Value(true);
        auto signing = smimePersistentID("SMIMESigningIdentityUUID", isPreflight, "EMAIL_ERROR_SMIME_SIGNING_CERT_NOT_FOUND_P_PAYLOAD", "EMAIL_ERROR_SMIME_SIGNING_CERT_BAD_P_PAYLOAD");
        if (!signing) {
            profiles::kGeneralLog.error("Cannot create incoming account dictionary. Error: %@", signing.error());
            return common::Unexpected(signing.error());
        }
        if (*signing) info[std::string(kInfoSigningIdentity)] = Value(**signing);
        if (auto enabled = payload::boolean(payload(), "SMIMESigningEnabled")) info["MFMailAccountSigningEnabled"] = Value(*enabled);
        else if (*signing) info["MFMailAccountSigningEnabled"] = Value(true);
        info["MFMailAccountSigningUserOverrideable"] = Value(payload::boolean(payload(), "SMIMESigningUserOverrideable").value_or(false));
        info["MFMailAccountSigningIdentityUserOverrideable"] = Value(payload::boolean(payload(), "SMIMESigningIdentityUserOverrideable").value_or(false));
        auto encryption = smimePersistentID("SMIMEEncryptionIdentityUUID", isPreflight, "EMAIL_ERROR_SMIME_ENCRYPTION_CERT_NOT_FOUND_P_PAYLOAD",
                                            "EMAIL_ERROR_SMIME_ENCRYPTION_CERT_BAD_P_PAYLOAD");
        if (!encryption) {
            profiles::kGeneralLog.error("Cannot create incoming account dictionary. Error: %@", encryption.error());
            return common::Unexpected(encryption.error());
        }
        if (*encryption) info[std::string(kInfoEncryptionIdentity)] = Value(**encryption);
        if (auto enabled = payload::boolean(payload(), "SMIMEEncryptionEnabled")) info["MFMailAccountEncryptionEnabled"] = Value(*enabled);
        else if (*encryption) info["MFMailAccountEncryptionEnabled"] = Value(true);
        info["MFMailAccountEncryptByDefaultUserOverrideable"] = Value(payload::boolean(payload(), "SMIMEEncryptByDefaultUserOverrideable") == true);
        info["MFMailAccountEncryptionIdentityUserOverrideable"] = Value(payload::boolean(payload(), "SMIMEEncryptionIdentityUserOverrideable").value_or(false));
    }
    return info;
}

Dictionary TGNewEmailAccountPayloadHandler::outgoingAccountInfo(const common::Array& responses) const {
    Dictionary info;
    const auto user = answerOr(responses, kOutgoingUsernameKey, "OutgoingMailServerUsername");
    const auto host = answerOr(responses, kOutgoingHostnameKey, "OutgoingMailServerHostName");
    const auto incomingPassword = answerOr(responses, kIncomingPasswordKey, "IncomingPassword");
    const bool samePassword = payload::boolean(payload(), "OutgoingPasswordSameAsIncomingPassword").value_or(false);
    const auto password = incomingPassword && samePassword ? incomingPassword : answerOr(responses, kOutgoingPasswordKey, "OutgoingPassword");
    if (user) info[std::string(kInfoUsername)] = Value(*user);
    if (host) info[std::string(kInfoHostname)] = Value(*host);
    if (auto number = payload::integer(payload(), "OutgoingMailServerPortNumber")) info[std::string(kInfoPort)] = Value::int64(*number);
    if (password) info[std::string(accounts::kMailInfoPassword)] = Value(*password);
    const auto method = payload::string(payload(), "OutgoingMailServerAuthentication");
    info[std::string(kInfoAuthScheme)] = Value(authScheme(method));
    info[std::string(accounts::kPropertyShouldNeverUseSyncableCredential)] = Value(password.has_value());
    auto owner = profileHandler();
    const std::string profileName = owner ? owner->profile().friendlyName() : std::string();
    if (auto unhashed = unhashedAccountIdentifier(std::string("smtp"), host, user)) info[std::string(accounts::kMailPropertyManagedTag)] = Value(*unhashed + "|" + profileName);
    if (method != kAuthNone) info[std::string(kInfoShouldUseAuthentication)] = Value::int64(1);
    if (payload::boolean(payload(), "OutgoingMailServerUseSSL") == true) info[std::string(kInfoSSL)] = Value::int64(1);
    return info;
}

common::Error TGNewEmailAccountPayloadHandler::errorFromValidationError(const common::Error& validationError) {
    const std::int64_t code = validationError.domain() == accounts::kMailValidationErrorDomain ? validationError.code() : 0;
    std::string description = validationError.details().count(common::kLocalizedDescriptionKey) ? validationError.localizedDescription() : std::string();
    if (description.empty()) {
        profiles::kGeneralLog.error("Validation error %u does not have a description.", validationError.code());
        description = profiles::localizedFormat("UNKNOWN_ERROR", {Value::int64(validationError.code())});
    }
    const auto [ours, type] = code >= accounts::kMailErrorNotAMailServer && code <= accounts::kMailErrorNoLoginMechanism ? std::pair{7000, profiles::ErrorType::Retryable}
                              : code == accounts::kMailErrorLoginFailed                                                ? std::pair{7001, profiles::ErrorType::Retryable}
                              : code == accounts::kMailErrorConnectionFailed                                           ? std::pair{7002, profiles::ErrorType::Skippable}
                                                                                                                       : std::pair{7002, profiles::ErrorType::Fatal};
    common::Error error = emailError(ours, "EMAIL_ACCOUNT_VALIDATION_FAILED", {}, type);
    error.details()[std::string(common::kLocalizedDescriptionKey)] = Value(description);
    error.setUnderlying(validationError);
    return error;
}

common::Result<void> TGNewEmailAccountPayloadHandler::preflightUserInputResponses(const common::Array& responses) {
    auto checked = [&]() -> common::Result<void> {
        TRY_ASSIGN(const Dictionary incoming, incomingAccountInfo(responses, true));
        const Dictionary outgoing = outgoingAccountInfo(responses);
        const bool imap = text(incoming, kAccountTypeKey) == "imap";
        if (!text(incoming, kInfoHostname)) return common::Unexpected(emailError(imap ? 7005 : 7006, imap ? "EMAIL_ERROR_IMAP_BAD_P_PAYLOAD" : "EMAIL_ERROR_POP_BAD_P_PAYLOAD", {Value(accountDescription())}));
        if (!text(outgoing, kInfoHostname)) return common::Unexpected(emailError(7007, "EMAIL_ERROR_SMTP_BAD_P_PAYLOAD", {Value(accountDescription())}));
        profiles::kGeneralLog.notice("Validating account “%@”", payload().identifier);
        const std::pair<accounts::MailServer, const char*> servers[] = {
            {serverOf(incoming, imap ? accounts::MailProtocol::IMAP : accounts::MailProtocol::POP), "Error validating incoming server information: %@"},
            {serverOf(outgoing, accounts::MailProtocol::SMTP), "Error validating outgoing server information: %@"}};
        common::Result<void> result;
        for (const auto& [server, failureLog] : servers) {
            auto valid = waitForCompletion<void>([server](common::Completion<void> done) { accounts::validateMailServer(server, std::move(done)); });
            if (valid) continue;
            const common::Error failure = valid.error().is(common::PlatformError::Timeout)
                                              ? common::Error(std::string(accounts::kMailValidationErrorDomain), accounts::kMailErrorConnectionFailed, "the server did not answer")
                                              : valid.error();
            profiles::kGeneralLog.error(failureLog, failure);
            result = common::Unexpected(errorFromValidationError(failure));
            break;
        }
        profiles::kGeneralLog.notice("Validation of account “%@” done. Result: %@", payload().identifier, std::string(result ? "true" : "false"));
        return result;
    }();
    if (!checked) profiles::kGeneralLog.error("Account validation failed. Error: %@", checked.error());
    return checked;
}

void TGNewEmailAccountPayloadHandler::setIdentityReferences(Account& account, const Dictionary& incoming) {
    const auto addresses = incoming.find(std::string(kInfoEmailAddresses));
    for (auto [infoKey, property] : {std::pair{kInfoSigningIdentity, accounts::kMailPropertySigningIdentities},
                                     std::pair{kInfoEncryptionIdentity, accounts::kMailPropertyEncryptionIdentities}}) {
        const auto identity = incoming.find(std::string(infoKey));
        if (identity == incoming.end() || !identity->second.data()) continue;
        Dictionary references;
        if (addresses != incoming.end() && addresses->second.array())
            for (const Value& address : *addresses->second.array())
                if (address.string()) references[*address.string()] = identity->second;
        account.setAccountProperty(property, Value(std::move(references)));
        setPayloadValue(infoKey, identity->second);
    }
}

std::string TGNewEmailAccountPayloadHandler::installPair(const Dictionary& incoming, const Dictionary& outgoing, bool managed) {
    const bool multiUser = profiles::ProfileConnection::shared().isMultiUserMode();
    auto make = [&](std::string_view type, std::string_view accountClass, const Dictionary& info, const std::optional<std::string>& unhashed) {
        Account account = accounts::mailAccountWithInfo(type, accountClass, info);
        account.identifier = common::Uuid::random().string();
        if (multiUser && unhashed) {
            account.setAccountProperty(kAccountOriginalIdentifierKey, Value(account.identifier));
            account.identifier = profiles::hashedIdentifier(*unhashed);
        }
        account.provisionedDataclasses = accounts::syncableDataclassesOfType(type);
        account.authenticated = true;
        markAccountForPayload(account, *this, "mail account");
        if (managed) account.setAccountProperty(kAccountIsManagedKey, Value(true));
        if (payload::boolean(payload(), "SMIMEEnabled") == true)
            account.setAccountProperty("MFMailAccountPerMessageEncryptionEnabled", Value(payload::boolean(payload(), "SMIMEPerMessageSwitchEnabled").value_or(false)));
        return account;
    };
    const bool imap = text(incoming, kAccountTypeKey) == "imap";
    Account in = make(imap ? accounts::kAccountTypeIMAP : accounts::kAccountTypePOP, imap ? "IMAPAccount" : "POPAccount", incoming,
                      unhashedAccountIdentifier(text(incoming, kAccountTypeKey), text(incoming, kInfoHostname), text(incoming, kInfoUsername)));
    for (const std::string& dataclass : in.provisionedDataclasses) in.setEnabled(true, dataclass);
    Account out = make(accounts::kAccountTypeSMTP, "SMTPAccount", outgoing,
                       unhashedAccountIdentifier(std::string("smtp"), text(outgoing, kInfoHostname), text(outgoing, kInfoUsername)));
    in.setAccountProperty(accounts::kMailPropertyDeliveryAccount, Value(out.identifier));
    if (payload::boolean(payload(), "SMIMEEnabled") == true) setIdentityReferences(in, incoming);
    accounts::AccountStore store;
    for (const Account& account : {in, out}) {
        auto saved = waitForCompletion<void>([&store, account](common::Completion<void> done) { store.saveAccount(account, std::move(done)); });
        if (!saved) profiles::kGeneralLog.error("Could not save the mail account %@: %@", account.identifier, saved.error());
    }
    auto record = common::plist::writeBinary(Value(Dictionary{{"IncomingAccountInfo", Value(incoming)}, {"OutgoingAccountInfo", Value(outgoing)}}));
    if (record) (void)setKeychainData(*record, kMailKeychainService, payload().uuid, isInstalledForSystem());
    return text(incoming, accounts::kMailPropertyManagedTag).value_or("");
}

common::Result<void> TGNewEmailAccountPayloadHandler::installWithInstaller(TGInstaller&, const Dictionary& options, const InteractionClientRef&) {
    const auto managedOption = options.find(std::string(profiles::kInstallProfileOptionIsInstalledByMDM));
    const bool managed = managedOption != options.end() && managedOption->second.asFlag() == true;
    auto incoming = incomingAccountInfo(userInputResponses(), false);
    if (!incoming) {
        profiles::kGeneralLog.error("Could not install email payload %@. Error: %@", payload().friendlyName, incoming.error());
        return common::Unexpected(primaryError(incoming.error()));
    }
    setPayloadValue(kPersistentResourceIDKey, Value(installPair(*incoming, outgoingAccountInfo(userInputResponses()), managed)));
    return {};
}

bool TGNewEmailAccountPayloadHandler::isInstalled() {
    const auto tag = payload::string(payload(), kPersistentResourceIDKey);
    if (!tag) return false;
    for (const Account& account : accounts::incomingMailAccounts())
        if (accounts::managedTagOf(account) == *tag) return true;
    return false;
}

void TGNewEmailAccountPayloadHandler::removePair() {
    const auto tag = payload::string(payload(), kPersistentResourceIDKey);
    if (!tag) return;
    std::optional<Account> matched;
    for (Account& account : accounts::incomingMailAccounts())
        if (accounts::managedTagOf(account) == *tag) matched = std::move(account);
    if (!matched) return;
    accounts::AccountStore store;
    std::vector<Account> pair{*matched};
    if (const Value* delivery = matched->accountProperty(accounts::kMailPropertyDeliveryAccount); delivery && delivery->string())
        if (auto out = store.accountWithIdentifier(*delivery->string())) pair.push_back(std::move(*out));
    for (const Account& account : pair) {
        auto removed = waitForCompletion<void>([&store, account](common::Completion<void> done) { store.removeAccount(account, {}, std::move(done)); });
        if (!removed) profiles::kGeneralLog.error("Could not remove the mail account %@: %@", account.identifier, removed.error());
    }
    removeKeychainString(kMailKeychainService, payload().uuid, isInstalledForSystem());
}

void TGNewEmailAccountPayloadHandler::setAside() {
    const auto record = keychainData(kMailKeychainService, payload().uuid, isInstalledForSystem());
    const auto tag = payload::string(payload(), kPersistentResourceIDKey);
    bool managed = false;
    if (tag)
        for (const Account& account : accounts::incomingMailAccounts())
            if (accounts::managedTagOf(account) == *tag) {
                const Value* flag = account.accountProperty(kAccountIsManagedKey);
                managed = flag && flag->asBool() == true;
                break;
            }
    if (record)
        if (auto parsed = common::plist::read(*record); parsed && parsed->dictionary()) {
            setAsideAccountInfo_ = *parsed->dictionary();
            wasInstalledByMDM_ = managed;
        }
    removePair();
}

void TGNewEmailAccountPayloadHandler::unsetAside() {
    if (!setAsideAccountInfo_) return;
    const Value* incoming = setAsideAccountInfo_->count("IncomingAccountInfo") ? &setAsideAccountInfo_->at("IncomingAccountInfo") : nullptr;
    const Value* outgoing = setAsideAccountInfo_->count("OutgoingAccountInfo") ? &setAsideAccountInfo_->at("OutgoingAccountInfo") : nullptr;
    if (incoming && incoming->dictionary() && outgoing && outgoing->dictionary()) (void)installPair(*incoming->dictionary(), *outgoing->dictionary(), wasInstalledByMDM_);
    setAsideAccountInfo_.reset();
}

void TGNewEmailAccountPayloadHandler::remove() {
    if (profileIsSetAside(*this)) setAsideAccountInfo_.reset();
    else removePair();
    setPayloadValue(kPersistentResourceIDKey, Value());
}

}  // namespace tavrind

#include "daemons/tavrind/NewHandlers/TGNewEASAccountPayloadHandler.h"

#include "common/prefs/Preferences.h"
#include "daemons/tavrind/NewHandlers/TGPayloadHandlerSupport.h"
#include "daemons/tavrind/tavrind/TGProfileHandler.h"
#include "daemons/tavrind/writers/TGKeychain.h"
#include "daemons/tavrind/writers/TGRestrictionManagerWriter.h"
#include "platform/accounts/AccountValidation.h"
#include "platform/profiles/CertificatePayloads.h"
#include "platform/profiles/PayloadTypes.h"
#include "platform/profiles/ProfileLog.h"
#include "platform/security/Pkcs12.h"

namespace tavrind {

namespace {

namespace accounts = platform::accounts;
namespace profiles = platform::profiles;
using accounts::Account;
using common::Value;

constexpr std::string_view kEASErrorDomain = "TGEASErrorDomain";

// Prompt keys.
constexpr std::string_view kExchangeEmailAddressPromptKey = "kEASEmailAddressKey";
constexpr std::string_view kExchangeCertPasswordPromptKey = "kEASCertPasswordKey";
constexpr std::string_view kExchangeUsernamePromptKey = "kEASUsernameKey";
constexpr std::string_view kExchangePasswordPromptKey = "kEASPasswordKey";

// Payload keys.
constexpr std::string_view kExchangeEmailAddressKey = "EmailAddress";
constexpr std::string_view kExchangeHostKey = "Host";
constexpr std::string_view kExchangeUsernameKey = "UserName";
constexpr std::string_view kExchangePasswordKey = "Password";
constexpr std::string_view kExchangeCertificateKey = "Certificate";
constexpr std::string_view kExchangeCertificateNameKey = "CertificateName";
constexpr std::string_view kExchangeCertificatePasswordKey = "CertificatePassword";
constexpr std::string_view kExchangeCertificateUUIDKey = "PayloadCertificateUUID";
constexpr std::string_view kExchangeSigningUUIDKey = "SMIMESigningCertificateUUID";
constexpr std::string_view kExchangeEncryptionUUIDKey = "SMIMEEncryptionCertificateUUID";
constexpr std::string_view kExchangeDescriptionKey = "AccountDescription";
// What the installation keeps in the stored payload for the removal.
constexpr std::string_view kExchangeCertificatePersistentIDKey = "TGCertificatePersistentID";
constexpr std::string_view kExchangeSigningPersistentIDKey = "TGSMIMESigningIdentityPersistentID";
constexpr std::string_view kExchangeEncryptionPersistentIDKey = "TGSMIMEEncryptionIdentityPersistentID";

// Account properties of the data-access Exchange account.
constexpr std::string_view kExchangePersistentUUIDKey = "PersistentUUID";
constexpr std::string_view kExchangeEmailAddressProperty = "EmailAddress";
constexpr std::string_view kExchangeDoNotSaveReasonKey = "DoNotSaveReason";

// The setting naming the Exchange host of the Hotmail service, whose accounts are of its own type.
constexpr std::string_view kExchangeSettingsDomain = "com.tamsor.tavrind";
constexpr std::string_view kExchangeHotmailHostSetting = "HotmailExchangeHost";
constexpr std::string_view kExchangeDefaultHotmailHost = "m.hotmail.com";

constexpr auto kExchangeValidationWait = std::chrono::seconds(30);
constexpr auto kExchangePolicyWait = std::chrono::seconds(60);

common::Error easError(std::int64_t code, std::string_view key, profiles::ErrorType type = profiles::ErrorType::Fatal) {
    return handlerError(kEASErrorDomain, code, key, {}, type);
}

std::string hotmailExchangeHost() {
    auto prefs = common::prefs::Preferences::forDomain(kExchangeSettingsDomain, common::prefs::User::Root);
    auto value = prefs ? prefs->copyValue(kExchangeHotmailHostSetting) : std::nullopt;
    return value && value->string() ? *value->string() : std::string(kExchangeDefaultHotmailHost);
}

bool isSet(const profiles::Payload& payload, std::string_view key) { return payload::boolean(payload, key) == true; }

std::optional<common::Bytes> persistentIDOf(const Value* value) {
    return value && value->data() ? std::optional(*value->data()) : std::nullopt;
}

bool sameAddress(const Account& one, const Account& other) {
    const Value* address = one.accountProperty(kExchangeEmailAddressProperty);
    const Value* otherAddress = other.accountProperty(kExchangeEmailAddressProperty);
    return address && otherAddress && *address == *otherAddress;
}

}  // namespace

std::vector<std::string> TGNewEASAccountPayloadHandler::accountTypeIdentifiers() const {
    return {std::string(accounts::kAccountTypeExchange), std::string(accounts::kAccountTypeHotmail)};
}

TGACAccountPayloadHandler::AccountErrors TGNewEASAccountPayloadHandler::accountErrors() const {
    return {kEASErrorDomain, 21004, "EAS_ACCT_CREATION_FAILED", "EAS_ACCT_NO_HOST_NAME", "EAS_ACCT_NOT_UNIQUE", "Exchange account"};
}

common::Error TGNewEASAccountPayloadHandler::accountError(std::int64_t offset) const {
    if (offset == 1) return easError(21003, "EAS_ACCT_NO_HOST_NAME");
    if (offset == 2) return easError(21005, "EAS_ACCT_NOT_UNIQUE");
    return easError(21004, "EAS_ACCT_CREATION_FAILED");
}

std::optional<std::string> TGNewEASAccountPayloadHandler::effective(std::string_view promptKey, std::string_view payloadKey) const {
    if (auto it = answers_.find(promptKey); it != answers_.end()) return it->second;
    return payload::string(payload(), payloadKey);
}

std::optional<std::string> TGNewEASAccountPayloadHandler::hostName() const {
    auto host = payload::string(payload(), kExchangeHostKey);
    return host && !host->empty() ? host : std::nullopt;
}

std::optional<std::string> TGNewEASAccountPayloadHandler::unhashedAccountIdentifier() const {
    auto address = effective(kExchangeEmailAddressPromptKey, kExchangeEmailAddressKey);
    if (!address) return std::nullopt;
    std::string identifier = "eas|" + *address;
    if (auto host = payload::string(payload(), kExchangeHostKey)) identifier += "|" + *host;
    if (auto user = effective(kExchangeUsernamePromptKey, kExchangeUsernameKey)) identifier += "|" + *user;
    return identifier;
}

common::Array TGNewEASAccountPayloadHandler::userInputFields() {
    const auto nonEmpty = [](const std::optional<std::string>& text) { return text && !text->empty(); };
    const std::string display = payload::string(payload(), kExchangeDescriptionKey).value_or(payload::string(payload(), kExchangeHostKey).value_or(""));
    const auto address = payload::string(payload(), kExchangeEmailAddressKey);
    const auto username = payload::string(payload(), kExchangeUsernameKey);
    const bool embedded = payload::data(payload(), kExchangeCertificateKey) != nullptr;
    const bool hasCertificate = embedded || payload::string(payload(), kExchangeCertificateUUIDKey);
    const bool passwordWanted = !payload::entry(payload(), "OAuth") && (!hasCertificate || nonEmpty(username));
    auto prompt = [](std::string_view key, const char* title, std::string_view descriptionKey, std::string argument, const char* placeholder, std::int64_t type,
                     std::int64_t flags) {
        return Value(promptDictionaryForKey({.key = std::string(key), .title = profiles::localizedString(title),
                                             .description = profiles::localizedFormat(descriptionKey, {Value(std::move(argument))}),
                                             .placeholder = profiles::localizedString(placeholder), .fieldType = type, .flags = flags}));
    };
    common::Array fields;
    if (!address)
        fields.push_back(prompt(kExchangeEmailAddressPromptKey, "EMAIL_PROMPT_TITLE", "EAS_EMAIL_PROMPT_DESCRIPTION", display, "EAS_ADDRESS_PLACEHOLDER", 2, 0));
    if (embedded && !payload::string(payload(), kExchangeCertificateUUIDKey) && !nonEmpty(payload::string(payload(), kExchangeCertificatePasswordKey))) {
        const auto name = payload::string(payload(), kExchangeCertificateNameKey);
        const bool named = nonEmpty(name);
        fields.push_back(prompt(kExchangeCertPasswordPromptKey, "PASSWORD_PROMPT_TITLE", named ? "IDENTITY_PASSWORD_PROMPT_DESCRIPTION" : "EAS_PASSWORD_CERTIFICATE",
                                named ? *name : nonEmpty(address) ? *address : display, "EAS_PASSWORD_REQUIRED_PLACEHOLDER", 3, 0));
    }
    if (!hasCertificate && !nonEmpty(username))
        fields.push_back(prompt(kExchangeUsernamePromptKey, "USERNAME_PROMPT_TITLE", "EAS_USERNAME_PROMPT_DESCRIPTION", display, "EAS_USER_NAME_PLACEHOLDER", 0, 0));
    if (passwordWanted && !nonEmpty(payload::string(payload(), kExchangePasswordKey))) {
        const bool withAddress = nonEmpty(address);
        fields.push_back(prompt(kExchangePasswordPromptKey, "PASSWORD_PROMPT_TITLE", withAddress ? "EAS_PASSWORD_EMAIL_AVAILABLE_DESCRIPTION" : "EAS_PASSWORD_HOST_AVAILABLE_DESCRIPTION",
                                withAddress ? *address : display, hasCertificate ? "EAS_PASSWORD_OPTIONAL_PLACEHOLDER" : "EAS_PASSWORD_REQUIRED_PLACEHOLDER", 3,
                                hasCertificate ? 4 : 0));
    }
    return fields;
}

void TGNewEASAccountPayloadHandler::setUserInputResponses(common::Array responses) {
    for (const Value& response : responses) {
        const std::string* key = response.stringAt(profiles::kIDUUIDKey);
        const std::string* answer = response.stringAt(profiles::kIDResponseKey);
        const bool known = key && (*key == kExchangeEmailAddressPromptKey || *key == kExchangeCertPasswordPromptKey || *key == kExchangeUsernamePromptKey || *key == kExchangePasswordPromptKey);
        if (!known) {
            profiles::kGeneralLog.notice("%@ didn't ask for user input for key %@", std::string("TGNewEASAccountPayloadHandler"), key ? *key : std::string());
            continue;
        }
        if (answer) answers_[*key] = *answer;
        else answers_.erase(*key);
    }
    TGACAccountPayloadHandler::setUserInputResponses(std::move(responses));
}

bool TGNewEASAccountPayloadHandler::isConfiguredWithSCEP() const {
    auto uuid = payload::string(payload(), kExchangeCertificateUUIDKey);
    auto owner = profileHandler();
    const profiles::Payload* source = uuid && owner ? owner->profile().payloadWithUUID(*uuid) : nullptr;
    return source && source->type == profiles::kSCEPPayloadType;
}

common::Result<std::optional<common::Bytes>> TGNewEASAccountPayloadHandler::embeddedIdentity(const std::optional<std::string>& password) {
    const common::Bytes* archive = payload::data(payload(), kExchangeCertificateKey);
    auto identities = archive ? platform::security::importPkcs12(*archive, password.value_or("")) : common::Result<std::vector<platform::security::TlsIdentity>>{};
    if (!archive || !identities || identities->empty()) return common::Unexpected(easError(21006, "EAS_ACCT_CANNOT_DECRYPT_CERTIFICATE"));
    auto persistentID = saveIdentity(identities->front(), payload().uuid, profiles::kTamsorIdentitiesKeychainGroup, isInstalledForSystem());
    if (persistentID) touchDependencyBetweenPersistentID(*persistentID, payload().uuid);
    return persistentID;
}

common::Result<std::optional<common::Bytes>> TGNewEASAccountPayloadHandler::preflightTimeIdentity(const common::Array& responses) {
    if (auto uuid = payload::string(payload(), kExchangeCertificateUUIDKey)) return temporaryPersistentIDForIdentityUUID(uuid);
    if (!payload::data(payload(), kExchangeCertificateKey)) return std::optional<common::Bytes>{};
    auto stored = payload::string(payload(), kExchangeCertificatePasswordKey);
    auto password = prioritizeUserInput(responses, kExchangeCertPasswordPromptKey, stored ? std::optional(Value(*stored)) : std::nullopt);
    if (!password || !password->string()) password = answers_.count(kExchangeCertPasswordPromptKey) ? std::optional(Value(answers_.find(kExchangeCertPasswordPromptKey)->second)) : password;
    return embeddedIdentity(password && password->string() ? std::optional(*password->string()) : std::nullopt);
}

common::Result<std::optional<common::Bytes>> TGNewEASAccountPayloadHandler::installTimeIdentity() {
    if (auto uuid = payload::string(payload(), kExchangeCertificateUUIDKey)) {
        auto owner = profileHandler();
        return owner ? owner->persistentIDForCertificateUUID(*uuid) : std::nullopt;
    }
    if (!payload::data(payload(), kExchangeCertificateKey)) return std::optional<common::Bytes>{};
    return embeddedIdentity(effective(kExchangeCertPasswordPromptKey, kExchangeCertificatePasswordKey));
}

common::Result<TGNewEASAccountPayloadHandler::Identities> TGNewEASAccountPayloadHandler::temporaryIdentities(const common::Array& responses, bool withIdentity) {
    Identities identities;
    if (withIdentity) {
        TRY_ASSIGN(identities.identity, preflightTimeIdentity(responses));
    }
    if (isSet(payload(), "SMIMEEnabled")) {
        TRY_ASSIGN(identities.signing, temporaryPersistentIDForIdentityUUID(payload::string(payload(), kExchangeSigningUUIDKey)));
        TRY_ASSIGN(identities.encryption, temporaryPersistentIDForIdentityUUID(payload::string(payload(), kExchangeEncryptionUUIDKey)));
    }
    return identities;
}

std::optional<Account> TGNewEASAccountPayloadHandler::accountFromPayload(const common::Array& responses) { return buildAccount(responses, {}); }

std::optional<Account> TGNewEASAccountPayloadHandler::buildAccount(const common::Array& responses, const Identities& identities) {
    if (!account_) {
        const auto host = payload::string(payload(), kExchangeHostKey);
        const std::string_view type = host && *host == hotmailExchangeHost() ? accounts::kAccountTypeHotmail : accounts::kAccountTypeExchange;
        Account account = newAccountOfType(type);
        for (const std::string& dataclass : accounts::syncableDataclassesOfType(type))
            if (dataclass != accounts::kDataclassNotes) account.provisionedDataclasses.insert(dataclass);
        // The data-access account syncs every data class it is provisioned for.
        for (const std::string& dataclass : account.provisionedDataclasses) account.setEnabled(true, dataclass);
        account.setAccountProperty(kExchangePersistentUUIDKey, Value(common::Uuid::random().string()));
        account.setAccountProperty(kAccountPayloadIdentifierKey, Value(payload().identifier));
        if (const Value* rules = payload::entry(payload(), "CommunicationServiceRules")) account.setAccountProperty("CommunicationServiceRules", *rules);
        account.host = host.value_or("");
        account.setAccountProperty(accounts::kPropertyUseSSL, Value(isSet(payload(), "SSL")));
        if (auto days = payload::integer(payload(), "MailNumberOfPastDaysToSync")) account.setAccountProperty("MailNumberOfPastDaysToSync", Value::int64(*days));
        account.accountDescription = payload::string(payload(), kExchangeDescriptionKey).value_or("");
        account.username = payload::string(payload(), kExchangeUsernameKey).value_or("");
        if (auto address = payload::string(payload(), kExchangeEmailAddressKey)) account.setAccountProperty(kExchangeEmailAddressProperty, Value(*address));
        account.setAccountProperty(accounts::kPropertyShouldNeverUseSyncableCredential, Value(payload::string(payload(), kExchangePasswordKey).has_value()));
        if (payload::entry(payload(), "OAuth")) profiles::kGeneralLog.notice("OAuth is not supported");
        else account.credential = payload::string(payload(), kExchangePasswordKey);
        // An update that brings no password signs in with the one of the account it replaces.
        if (!account.credential && !payload::entry(payload(), "OAuth"))
            if (auto replaced = installedAccount(); replaced && replaced->host == account.host && sameAddress(*replaced, account))
                account.credential = accounts::AccountStore().credentialForAccount(*replaced);
        for (auto [payloadKey, property] : {std::pair{"PreventMove", "MFMailAccountRestrictMessageTransfersToOtherAccounts"},
                                            {"PreventAppSheet", "MFMailAccountRestrictSendingFromExternalProcesses"},
                                            {"SyncDefaultFoldersOnly", "SyncDefaultFoldersOnly"},
                                            {"disableMailRecentsSyncing", "MFMailAccountRestrictRecentsSyncing"},
                                            {"allowMailDrop", "MFMailAccountSupportsMailDrop"}})
            if (isSet(payload(), payloadKey)) account.setAccountProperty(property, Value(true));
        if (isSet(payload(), "SMIMEEnabled")) {
            account.setAccountProperty("MFMailAccountSMIMEEnabled", Value(true));
            if (identities.signing) account.setAccountProperty("SigningIdentityPersistentID", Value(*identities.signing));
            account.setAccountProperty("MFMailAccountSigningEnabled", Value(payload::boolean(payload(), "SMIMESigningEnabled").value_or(identities.signing.has_value())));
            if (identities.encryption) account.setAccountProperty("EncryptionIdentityPersistentID", Value(*identities.encryption));
            account.setAccountProperty("MFMailAccountEncryptionEnabled",
                                       Value(payload::boolean(payload(), "SMIMEEncryptionEnabled").value_or(identities.encryption.has_value())));
            for (auto [payloadKey, property] : {std::pair{"SMIMEEncryptByDefaultUserOverrideable", "MFMailAccountEncryptByDefaultUserOverrideable"},
                                                {"SMIMEEnablePerMessageSwitch", "MFMailAccountPerMessageEncryptionEnabled"},
                                                {"SMIMESigningUserOverrideable", "MFMailAccountSigningUserOverrideable"},
                                                {"SMIMESigningCertificateUUIDUserOverrideable", "MFMailAccountSigningIdentityUserOverrideable"},
                                                {"SMIMEEncryptionCertificateUUIDUserOverrideable", "MFMailAccountEncryptionIdentityUserOverrideable"}})
                account.setAccountProperty(property, Value(isSet(payload(), payloadKey)));
        }
        account_ = std::move(account);
    }
    if (identities.identity) {
        account_->setAccountProperty("IdentityCertificatePersistentID", Value(*identities.identity));
        account_->setAccountProperty("IdentityCertificateManagedByProfile", Value(true));
    }
    if (!responses.empty()) {
        auto answered = [&](std::string_view key, std::string_view payloadKey) {
            auto stored = payload::string(payload(), payloadKey);
            auto value = prioritizeUserInput(responses, key, stored ? std::optional(Value(*stored)) : std::nullopt);
            return value && value->string() ? std::optional(*value->string()) : std::nullopt;
        };
        for (const Value& response : responses) {
            const std::string* key = response.stringAt(profiles::kIDUUIDKey);
            if (!key || (*key != kExchangeEmailAddressPromptKey && *key != kExchangeUsernamePromptKey && *key != kExchangePasswordPromptKey && *key != kExchangeCertPasswordPromptKey))
                profiles::kGeneralLog.notice("%@ didn't ask for user input for key %@", std::string("TGNewEASAccountPayloadHandler"), key ? *key : std::string());
        }
        if (auto address = answered(kExchangeEmailAddressPromptKey, kExchangeEmailAddressKey)) account_->setAccountProperty(kExchangeEmailAddressProperty, Value(*address));
        account_->username = answered(kExchangeUsernamePromptKey, kExchangeUsernameKey).value_or("");
        if (auto password = answered(kExchangePasswordPromptKey, kExchangePasswordKey); password && !payload::entry(payload(), "OAuth")) account_->credential = password;
    }
    return account_;
}

common::Error TGNewEASAccountPayloadHandler::errorFromPolicyPreflightError(const common::Error& error) {
    const bool network = accounts::overSimplifiedStatusForError(error) == 1;
    if (network) profiles::kGeneralLog.error("Got a network error during policy preflight: %@", error);
    else profiles::kGeneralLog.error("Got an unknown error back from my policy preflight: %@", error);
    common::Error mapped = handlerError(kEASErrorDomain, 21000, "CANT_RETRIEVE_POLICY_TITLE", {}, network ? profiles::ErrorType::Skippable : profiles::ErrorType::Fatal);
    mapped.setUnderlying(error);
    return mapped;
}

void TGNewEASAccountPayloadHandler::releaseDependencies(const Identities& identities) const {
    for (const auto* id : {&identities.identity, &identities.signing, &identities.encryption})
        if (*id) releaseDependencyBetweenPersistentID(**id, payload().uuid);
}

common::Result<void> TGNewEASAccountPayloadHandler::preflightUserInputResponses(const common::Array& responses) {
    if (isConfiguredWithSCEP()) return {};
    std::optional<common::Bytes> retained;
    auto checks = [&]() -> common::Result<void> {
        TRY_ASSIGN(auto identity, preflightTimeIdentity(responses));
        if (identity) retainDependencyBetweenPersistentID(*identity, payload().uuid);
        retained = identity;
        TRY_ASSIGN(Identities identities, temporaryIdentities(responses, false));
        identities.identity = identity;
        auto account = buildAccount(responses, identities);
        if (!account) return common::Unexpected(accountError(0));
        auto checked = waitForCompletion<void>([candidate = *account](common::Completion<void> done) { accounts::checkValidity(candidate, std::move(done)); },
                                               kExchangeValidationWait);
        profiles::kGeneralLog.info("account %@ is valid %d with error %@", account->identifier, checked.has_value() ? 1 : 0,
                                   checked ? Value() : Value(checked.error().description()));
        // A check that did not report in time lets the preflight pass.
        if (checked || checked.error().is(common::PlatformError::Timeout)) return {};
        return common::Unexpected(errorFromValidationError(checked.error()));
    }();
    if (retained) releaseDependencyBetweenPersistentID(*retained, payload().uuid);
    if (checks) return {};
    return common::Unexpected(easError(21007, "EAS_ACCT_VERIFICATION_FAIL", profiles::ErrorType::Skippable).setUnderlying(checks.error()));
}

std::optional<common::Error> TGNewEASAccountPayloadHandler::setClientRestrictions(const Account& account, const common::Dictionary& features, bool withTexts) const {
    const Value* uuidValue = account.accountProperty(kExchangePersistentUUIDKey);
    const std::string uuid = uuidValue && uuidValue->string() ? *uuidValue->string() : std::string();
    const std::string type(profiles::kEASAccountClientType);
    const std::string description = profiles::localizedFormat("EAS_CLIENT_TYPE", {Value(payload().friendlyName)});
    const std::string warning = profiles::localizedFormat("EAS_INSTALLATION_POLICY_WARNING", {Value(payload().friendlyName)});
    auto owner = profileHandler();
    ClientTruth truth;
    truth.restrictions = &features;
    truth.system = !owner || owner->profile().isInstalledForSystem();
    truth.clientType = &type;
    truth.clientUUID = uuid.empty() ? nullptr : &uuid;
    truth.localizedClientDescription = withTexts ? &description : nullptr;
    truth.localizedWarning = withTexts ? &warning : nullptr;
    truth.shouldRecomputeNag = false;
    auto outcome = TGRestrictionManagerWriter::sharedManager().setClientRestrictions(truth);
    if (outcome.success) return std::nullopt;
    return outcome.error.value_or(easError(21004, "EAS_ACCT_CREATION_FAILED"));
}

common::Result<void> TGNewEASAccountPayloadHandler::stageForInstallationWithInstaller(TGInstaller&, const InteractionClientRef&) {
    if (isConfiguredWithSCEP()) return {};
    std::optional<common::Bytes> retained;
    auto staging = [&]() -> common::Result<void> {
        TRY_ASSIGN(Identities identities, temporaryIdentities({}, true));
        if (identities.identity) retainDependencyBetweenPersistentID(*identities.identity, payload().uuid);
        retained = identities.identity;
        auto account = buildAccount({}, identities);
        if (!account) return common::Unexpected(accountError(0));
        account_->setAccountProperty(kExchangeDoNotSaveReasonKey, Value("Preflighting for payload handler"));
        auto policy = waitForCompletion<accounts::PolicyOutcome>(
            [candidate = *account](common::Completion<accounts::PolicyOutcome> done) { accounts::preflightExchangePolicy(candidate, std::nullopt, std::move(done)); }, kExchangePolicyWait);
        account_->properties.erase(std::string(kExchangeDoNotSaveReasonKey));
        if (!policy) {
            // A preflight that did not report in time leaves no policy to apply.
            if (policy.error().is(common::PlatformError::Timeout)) return {};
            return common::Unexpected(errorFromPolicyPreflightError(policy.error()));
        }
        switch (policy->kind) {
        case accounts::PolicyOutcome::Kind::NoPolicyUpdate: return {};
        case accounts::PolicyOutcome::Kind::RemoteWipe: return common::Unexpected(easError(21001, "CANT_RETRIEVE_POLICY_TITLE"));
        case accounts::PolicyOutcome::Kind::AccountOnlyWipe:
            profiles::kGeneralLog.notice("Account-only wipe requested by server.");
            return common::Unexpected(easError(21008, "EAS_SERVER_REQUESTED_ACCOUNT_ONLY_WIPE"));
        case accounts::PolicyOutcome::Kind::Features: break;
        }
        if (auto failed = setClientRestrictions(*account_, policy->features, true)) return common::Unexpected(*failed);
        return {};
    }();
    if (retained) releaseDependencyBetweenPersistentID(*retained, payload().uuid);
    if (!staging) profiles::kGeneralLog.error("Error retrieving server policy for account. Error: %@", staging.error());
    return staging;
}

void TGNewEASAccountPayloadHandler::unstageFromInstallationWithInstaller(TGInstaller&) {
    if (isConfiguredWithSCEP()) return;
    auto account = buildAccount({}, {});
    if (!account) {
        profiles::kGeneralLog.error("Could not find an account, so could not set client restrictions.");
        return;
    }
    (void)setClientRestrictions(*account, {}, false);
}

common::Result<void> TGNewEASAccountPayloadHandler::installWithInstaller(TGInstaller& installer, const common::Dictionary& options, const InteractionClientRef& client) {
    if (!hostName()) return common::Unexpected(accountError(1));
    Identities identities;
    TRY_ASSIGN(identities.identity, installTimeIdentity());
    if (isSet(payload(), "SMIMEEnabled")) {
        auto owner = profileHandler();
        if (owner) {
            identities.signing = owner->persistentIDForCertificateUUID(payload::string(payload(), kExchangeSigningUUIDKey));
            identities.encryption = owner->persistentIDForCertificateUUID(payload::string(payload(), kExchangeEncryptionUUIDKey));
        }
    }
    if (!buildAccount({}, identities)) return common::Unexpected(accountError(0));
    auto installed = TGACAccountPayloadHandler::installWithInstaller(installer, options, client);
    for (const auto* id : {&identities.identity, &identities.signing, &identities.encryption})
        if (*id) retainDependencyBetweenPersistentID(**id, payload().uuid);
    if (!installed) {
        releaseDependencies(identities);
        return installed;
    }
    setPayloadValue(kExchangeCertificatePersistentIDKey, identities.identity ? Value(*identities.identity) : Value());
    setPayloadValue(kExchangeSigningPersistentIDKey, identities.signing ? Value(*identities.signing) : Value());
    setPayloadValue(kExchangeEncryptionPersistentIDKey, identities.encryption ? Value(*identities.encryption) : Value());
    return {};
}

void TGNewEASAccountPayloadHandler::setAsideWithInstaller(TGInstaller& installer) {
    TGACAccountPayloadHandler::setAsideWithInstaller(installer);
    if (auto installed = installedAccount()) {
        setAsideAccountCredential_ = accounts::AccountStore().credentialForAccount(*installed);
        setAsideDAAccount_ = std::move(installed);
    }
}

void TGNewEASAccountPayloadHandler::unsetAside() {
    if (isMultiUserMode() && setAsideAccount()) setAsideAccountCredential_.reset();
    TGACAccountPayloadHandler::unsetAside();
}

void TGNewEASAccountPayloadHandler::remove() {
    const bool setAside = profileIsSetAside(*this);
    const std::optional<Account> wrapper = setAside ? setAsideDAAccount_ : installedAccount();
    if (!wrapper) return;
    const Identities identities{persistentIDOf(payload::entry(payload(), kExchangeCertificatePersistentIDKey)), persistentIDOf(payload::entry(payload(), kExchangeSigningPersistentIDKey)),
                                persistentIDOf(payload::entry(payload(), kExchangeEncryptionPersistentIDKey))};
    // The identity of a removed account goes with its dependency; an account without one keeps
    // no client certificate to remove.
    releaseDependencies(identities);
    TGACAccountPayloadHandler::remove();
    if (auto failed = setClientRestrictions(*wrapper, {}, false)) profiles::kGeneralLog.error("Error removing client restrictions: %@, %@", description(), *failed);
    if (!setAside || !setAsideAccountCredential_) return;
    // An update's new account for the same address and host takes over the old credential. The
    // new account carries this payload's identifiers; outside multi-user mode the old record
    // (being deleted) is not it.
    auto owner = profileHandler();
    const std::string profileID = owner ? owner->profile().identifier() : std::string();
    const bool multiUser = isMultiUserMode();
    std::optional<Account> current;
    accounts::AccountStore store;
    for (const std::string& type : accountTypeIdentifiers()) {
        for (Account& candidate : store.accountsWithAccountType(type)) {
            const Value* id = candidate.accountProperty(kAccountProfileIdentifierKey);
            const Value* payloadID = candidate.accountProperty(kAccountPayloadIdentifierKey);
            if (!id || *id != Value(profileID) || !payloadID || *payloadID != Value(payload().identifier)) continue;
            if (!multiUser && candidate.objectID == wrapper->objectID) continue;
            current = std::move(candidate);
            break;
        }
        if (current) break;
    }
    // A password the new account has of its own stays.
    if (!current || current->host != wrapper->host || !sameAddress(*current, *wrapper) || store.credentialForAccount(*current)) return;
    current->credential = setAsideAccountCredential_;
    auto saved = waitForCompletion<void>([&store, account = *current](common::Completion<void> done) { store.saveAccount(account, std::move(done)); });
    if (!saved) profiles::kGeneralLog.error("Error restoring set aside credential for account %@. Error: %@", current->identifier, saved.error());
}

}  // namespace tavrind

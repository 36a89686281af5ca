/*
 * Builds a server account from a payload and the user's answers, and tries it against the server
 * before it is installed. The three concrete handlers only bind a constant table of keys, prompts
 * and error codes, and the shared code reads that table wherever they differ. Prompts are made for
 * a missing user name or password, the answers are kept in the handler, and both the server check
 * and the installation build the account through the same method. The user name answered also
 * enters the account's identifier, so the answers have to be set before the identifier is asked
 * for.
 */
#include "daemons/tavrind/NewHandlers/TGDAVAccountPayloadHandlers.h"

#include <algorithm>

#include "daemons/tavrind/NewHandlers/TGPayloadHandlerSupport.h"
#include "platform/accounts/AccountValidation.h"
#include "platform/profiles/ProfileLog.h"
#include "platform/profiles/UserInput.h"
#include "platform/url/URLParts.h"

namespace tavrind {

namespace {

namespace accounts = platform::accounts;
namespace profiles = platform::profiles;
using accounts::Account;

constexpr std::string_view kShouldDoInitialAutodiscoveryKey = "ShouldDoInitialAutodiscovery";
// Serves both as the payload's key and as the account property's name, so the rules are copied
// over under the same name.
constexpr std::string_view kCommunicationServiceRulesKey = "CommunicationServiceRules";
// The account property only; the payload's own list is called LDAPSearchSettings and its entries
// are renamed on the way.
constexpr std::string_view kSearchSettingsKey = "SearchSettings";

// Handlers keep a reference to their table, not a copy, so the tables must live as long as the
// program. Error codes count from the base: 17000 creation failed, 17001 no host name, 17002 not
// unique. This is the one member that asks for autodiscovery when it replaces a stored account.
const TGDAVAccountPayloadHandler::Member kCalDAV{
    .kind = "CalDAV", .accountType = accounts::kAccountTypeCalDAV, .dataclasses = {accounts::kDataclassCalendars, accounts::kDataclassReminders},
    .hostKey = "CalDAVHostName", .usernameKey = "CalDAVUsername", .passwordKey = "CalDAVPassword", .useSSLKey = "CalDAVUseSSL",
    .descriptionKey = "CalDAVAccountDescription", .portKey = "CalDAVPort", .principalURLKey = "CalDAVPrincipalURL", .usernamePromptKey = "kCalDAVUsernameKey", .passwordPromptKey = "kCalDAVPasswordKey",
    .usernameDescriptionKey = "CALDAV_USERNAME_PROMPT_DESCRIPTION", .passwordDescriptionKey = "CALDAV_PASSWORD_PROMPT_DESCRIPTION",
    .usernamePlaceholderKey = "OPTIONAL_PROMPT", .passwordPlaceholderKey = "OPTIONAL_PROMPT", .promptFlags = 1,
    .hasPortAndPrincipalURL = true, .hasCommunicationServiceRules = false, .hasSearchSettings = false, .autodiscoversWhenReplacing = true,
    .unhashedPrefix = "caldav",
    .errors = {"TGCalDAVErrorDomain", 17000, "CALDAV_ACCT_CREATION_FAILED", "CALDAV_ACCT_NO_HOST_NAME", "CALDAV_ACCT_NOT_UNIQUE", "CalDAV account"}};

// Differs from the other two in its prompts: flags of 0 and placeholders of its own instead of the
// shared OPTIONAL_PROMPT.
const TGDAVAccountPayloadHandler::Member kCardDAV{
    .kind = "CardDAV", .accountType = accounts::kAccountTypeCardDAV, .dataclasses = {accounts::kDataclassContacts, accounts::kDataclassDirectorySearch},
    .hostKey = "CardDAVHostName", .usernameKey = "CardDAVUsername", .passwordKey = "CardDAVPassword", .useSSLKey = "CardDAVUseSSL",
    .descriptionKey = "CardDAVAccountDescription", .portKey = "CardDAVPort", .principalURLKey = "CardDAVPrincipalURL", .usernamePromptKey = "kCardDAVUsernameKey", .passwordPromptKey = "kCardDAVPasswordKey",
    .usernameDescriptionKey = "CARDDAV_USERNAME_PROMPT_DESCRIPTION", .passwordDescriptionKey = "CARDDAV_PASSWORD_PROMPT_DESCRIPTION",
    .usernamePlaceholderKey = "CARDDAV_USERNAME_PLACEHOLDER", .passwordPlaceholderKey = "CARDDAV_PASSWORD_PLACEHOLDER", .promptFlags = 0,
    .hasPortAndPrincipalURL = true, .hasCommunicationServiceRules = true, .hasSearchSettings = false, .autodiscoversWhenReplacing = false,
    .unhashedPrefix = "carddav",
    .errors = {"TGCardDAVErrorDomain", 20000, "CARDDAV_ACCT_CREATION_FAILED", "CARDDAV_ACCT_NO_HOST_NAME", "CARDDAV_ACCT_NOT_UNIQUE", "CardDAV account"}};

// The port and principal URL keys are empty because hasPortAndPrincipalURL is false, which keeps
// them from being read; turning the flag on needs both keys filled in. The second data class is
// empty and skipped.
const TGDAVAccountPayloadHandler::Member kLDAP{
    .kind = "LDAP", .accountType = accounts::kAccountTypeLDAP, .dataclasses = {accounts::kDataclassDirectorySearch, {}},
    .hostKey = "LDAPAccountHostName", .usernameKey = "LDAPAccountUserName", .passwordKey = "LDAPAccountPassword", .useSSLKey = "LDAPAccountUseSSL",
    .descriptionKey = "LDAPAccountDescription", .portKey = {}, .principalURLKey = {}, .usernamePromptKey = "kLDAPUsernameKey", .passwordPromptKey = "kLDAPPasswordKey",
    .usernameDescriptionKey = "LDAP_USERNAME_PROMPT_DESCRIPTION", .passwordDescriptionKey = "LDAP_PASSWORD_PROMPT_DESCRIPTION",
    .usernamePlaceholderKey = "OPTIONAL_PROMPT", .passwordPlaceholderKey = "OPTIONAL_PROMPT", .promptFlags = 1,
    .hasPortAndPrincipalURL = false, .hasCommunicationServiceRules = true, .hasSearchSettings = true, .autodiscoversWhenReplacing = false,
    .unhashedPrefix = "ldap",
    .errors = {"TGLDAPErrorDomain", 19000, "LDAP_ACCT_CREATION_FAILED", "LDAP_ACCT_NO_HOST_NAME", "LDAP_ACCT_NOT_UNIQUE", "LDAP account"}};

// "LDAPSearchSettingScopeBase" 0, "LDAPSearchSettingScopeOneLevel" 1, anything else the subtree (2).
std::int64_t searchScope(const common::Value* scope) {
    // A missing scope or one that is not a string becomes empty text and so ends up as the
    // subtree. The match is exact: "Base" alone also gives 2.
    const std::string text = scope && scope->string() ? *scope->string() : std::string();
    return text == "LDAPSearchSettingScopeBase" ? 0 : text == "LDAPSearchSettingScopeOneLevel" ? 1 : 2;
}

// A light check, not a full parse. It refuses empty text, blanks and control characters, then
// accepts an absolute path or anything with a host: "/principals/ann" passes, "/principals/ann
// lee" and "principals" do not. The unsigned char matters, since bytes above 0x7f would be
// negative as signed characters and count as control characters.
bool parsesAsURL(const std::string& text) {
    if (text.empty() || std::any_of(text.begin(), text.end(), [](unsigned char c) { return c <= ' ' || c == 0x7f; })) return false;
    return text.starts_with("/") || platform::url::urlHost(text).has_value();
}

}  // namespace

// Each concrete handler adds nothing but its table; behaviour that differs belongs in a Member
// field, not in an override here.
TGNewCalDAVAccountPayloadHandler::TGNewCalDAVAccountPayloadHandler(profiles::Payload payload, std::weak_ptr<TGProfileHandler> owner)
    : TGDAVAccountPayloadHandler(std::move(payload), std::move(owner), kCalDAV) {}
TGNewCardDAVAccountPayloadHandler::TGNewCardDAVAccountPayloadHandler(profiles::Payload payload, std::weak_ptr<TGProfileHandler> owner)
    : TGDAVAccountPayloadHandler(std::move(payload), std::move(owner), kCardDAV) {}
TGNewLDAPAccountPayloadHandler::TGNewLDAPAccountPayloadHandler(profiles::Payload payload, std::weak_ptr<TGProfileHandler> owner)
    : TGDAVAccountPayloadHandler(std::move(payload), std::move(owner), kLDAP) {}

std::optional<std::string> TGDAVAccountPayloadHandler::payloadString(std::string_view key) const { return payload::string(payload(), key); }

// An empty host counts as none, so such a payload gets no identifier either.
std::optional<std::string> TGDAVAccountPayloadHandler::hostName() const {
    auto host = payloadString(member_.hostKey);
    return host && !host->empty() ? host : std::nullopt;
}

std::optional<std::string> TGDAVAccountPayloadHandler::unhashedAccountIdentifier() const {
    auto host = hostName();
    if (!host) return std::nullopt;
    std::string identifier = std::string(member_.unhashedPrefix) + "|" + *host;
    // The answer wins over the payload's user name. Host "dav" and user "ann" give
    // "caldav|dav|ann"; with no user at all it is "caldav|dav". Changing the prefix, the separator
    // or the order changes the hash, and accounts already stored under the old one would no longer
    // be matched by it.
    if (auto user = answeredUsername_ ? answeredUsername_ : payloadString(member_.usernameKey)) identifier += "|" + *user;
    return identifier;
}

common::Array TGDAVAccountPayloadHandler::userInputFields() {
    // Names the account in the prompts: its description, else its host, else nothing.
    const common::Value name(payloadString(member_.descriptionKey).value_or(payloadString(member_.hostKey).value_or("")));
    common::Array fields;
    // Only what the payload lacks is asked for, so a payload that carries both values yields an
    // empty list.
    if (!payloadString(member_.usernameKey))
        fields.emplace_back(promptDictionaryForKey({.key = std::string(member_.usernamePromptKey), .title = profiles::localizedString("USERNAME_PROMPT_TITLE"),
                                                    .description = profiles::localizedFormat(member_.usernameDescriptionKey, {name}),
                                                    .placeholder = profiles::localizedString(member_.usernamePlaceholderKey), .fieldType = 0,
                                                    .flags = member_.promptFlags}));
    if (!payloadString(member_.passwordKey))
        fields.emplace_back(promptDictionaryForKey({.key = std::string(member_.passwordPromptKey), .title = profiles::localizedString("PASSWORD_PROMPT_TITLE"),
                                                    .description = profiles::localizedFormat(member_.passwordDescriptionKey, {name}),
                                                    .placeholder = profiles::localizedString(member_.passwordPlaceholderKey), .fieldType = 3,
                                                    .flags = member_.promptFlags}));
    return fields;
}

// Keeps the two answers in the handler, where effective and unhashedAccountIdentifier find them. A
// response to a known prompt without an answer clears the one given before, and an unknown key is
// logged and otherwise ignored here.
void TGDAVAccountPayloadHandler::setUserInputResponses(common::Array responses) {
    for (const common::Value& response : responses) {
        const std::string* key = response.stringAt(profiles::kIDUUIDKey);
        const std::string* answer = response.stringAt(profiles::kIDResponseKey);
        if (key && *key == member_.usernamePromptKey) answeredUsername_ = answer ? std::optional(*answer) : std::nullopt;
        else if (key && *key == member_.passwordPromptKey) answeredPassword_ = answer ? std::optional(*answer) : std::nullopt;
        else profiles::kGeneralLog.notice("%@ didn't ask for user input for key %@", description(), key ? *key : std::string());
    }
    // Must come last, because the loop's pointers look into the array that is moved away here.
    TGACAccountPayloadHandler::setUserInputResponses(std::move(responses));
}

// Settles a value in three steps, later ones winning: the payload's value, the answer stored in
// the handler, the answer in `responses`. With "ann" stored, an empty `responses` gives "ann" and
// one answering "bob" gives "bob". This lets the preflight try answers that are not stored yet. A
// prompt key other than the user name's is taken to be the password's.
std::optional<std::string> TGDAVAccountPayloadHandler::effective(const common::Array& responses, std::string_view promptKey, std::string_view payloadKey) const {
    std::optional<std::string> value = promptKey == member_.usernamePromptKey ? answeredUsername_ : answeredPassword_;
    if (!value) value = payloadString(payloadKey);
    for (const common::Value& response : responses) {
        const std::string* key = response.stringAt(profiles::kIDUUIDKey);
        if (!key || *key != promptKey) continue;
        const std::string* answer = response.stringAt(profiles::kIDResponseKey);
        // A response that names the prompt but holds no answer yields none, even if the payload
        // has a value. With several responses for one prompt the last one counts.
        value = answer ? std::optional(*answer) : std::nullopt;
    }
    return value;
}

// Fills in the account but does not save it, so the preflight can build one just for the check.
// Missing payload entries get defaults here; the one failure is an account type the store does not
// give.
std::optional<Account> TGDAVAccountPayloadHandler::accountFromPayload(const common::Array& responses) {
    auto type = accounts::AccountStore().accountTypeWithAccountTypeIdentifier(member_.accountType);
    if (!type) return std::nullopt;
    bool replacesStored = false;
    // Comes before the other settings, since it supplies the account they are made on, and it
    // reports whether a stored account is being replaced, which the autodiscovery step below
    // needs.
    Account account = newAccountOfType(*type, &replacesStored);
    // Every syncable data class of the type is made available, but only those in the member's
    // table are switched on.
    account.provisionedDataclasses = accounts::syncableDataclassesOfType(*type);
    for (std::string_view dataclass : member_.dataclasses)
        if (!dataclass.empty()) account.setEnabled(true, dataclass);
    account.host = payloadString(member_.hostKey).value_or("");
    // Falls back to the host, so the host has to be set first.
    account.accountDescription = payloadString(member_.descriptionKey).value_or(account.host);
    // A payload that says nothing about SSL gets an account with it off.
    account.setAccountProperty(accounts::kPropertyUseSSL, common::Value(payload::boolean(payload(), member_.useSSLKey).value_or(false)));
    if (member_.hasCommunicationServiceRules)
        if (const common::Value* rules = payload::entry(payload(), kCommunicationServiceRulesKey)) account.setAccountProperty(kCommunicationServiceRulesKey, *rules);

    const auto username = effective(responses, member_.usernamePromptKey, member_.usernameKey);
    const auto password = effective(responses, member_.passwordPromptKey, member_.passwordKey);
    account.username = username.value_or("");
    // True exactly when there is a password, whether from the payload or an answer; an empty
    // answer still counts as one.
    account.setAccountProperty(accounts::kPropertyShouldNeverUseSyncableCredential, common::Value(password.has_value()));
    account.credential = password;
    if (member_.hasPortAndPrincipalURL) {
        // A port of 0 is treated like a missing one, and the property is left unset.
        if (auto port = payload::integer(payload(), member_.portKey); port && *port != 0)
            account.setAccountProperty(accounts::kPropertyPort, common::Value::int64(*port));
        // A principal URL that does not pass the check is dropped without an error, and the
        // account is made without it.
        if (auto principal = payloadString(member_.principalURLKey); principal && parsesAsURL(*principal))
            account.setAccountProperty(accounts::kPropertyPrincipalURL, common::Value(*principal));
        // A new account does not get this property; only one that takes the place of a stored
        // account does.
        if (member_.autodiscoversWhenReplacing && replacesStored) account.setAccountProperty(kShouldDoInitialAutodiscoveryKey, common::Value(true));
    }
    if (member_.hasSearchSettings) {
        // The property is written even when the payload has no searches, as an empty list. An
        // entry with scope LDAPSearchSettingScopeOneLevel and base "ou=staff" becomes Scope 1 and
        // SearchBase "ou=staff".
        common::Array searches;
        if (const common::Array* settings = payload::array(payload(), "LDAPSearchSettings"))
            for (const common::Value& setting : *settings) {
                // Skips a malformed entry and keeps the rest.
                if (!setting.dictionary()) continue;
                // Scope is present in each search, while the description and base are added only
                // when the payload gives them as strings.
                common::Dictionary search{{"Scope", common::Value::int64(searchScope(setting.find("LDAPSearchSettingScope")))}};
                if (const std::string* text = setting.stringAt("LDAPSearchSettingDescription")) search["Description"] = common::Value(*text);
                if (const std::string* base = setting.stringAt("LDAPSearchSettingSearchBase")) search["SearchBase"] = common::Value(*base);
                searches.emplace_back(std::move(search));
            }
        account.setAccountProperty(kSearchSettingsKey, common::Value(std::move(searches)));
    }
    return account;
}

// Builds the account with the proposed answers, waits for the server's verdict and sorts the
// failures: a skippable one counts as success, any other goes back to the caller. So 102 comes
// back as 18002, which can be retried with new answers, while 101 becomes 18001 and is swallowed.
common::Result<void> TGDAVAccountPayloadHandler::preflightUserInputResponses(const common::Array& responses) {
    auto account = accountFromPayload(responses);
    if (!account) return common::Unexpected(accountError(0));
    // Turns the asynchronous check into a blocking wait. The lambda holds its own copy of the
    // account, so the check does not lean on this function's local.
    auto checked = waitForCompletion<void>([candidate = *account](common::Completion<void> done) { accounts::checkValidity(candidate, std::move(done)); });
    profiles::kGeneralLog.info("account %@ is valid %d with error %@", account->identifier, checked.has_value() ? 1 : 0,
                               checked ? common::Value() : common::Value(checked.error().description()));
    if (checked) return {};
    // A wait that ran out is a server that could not be reached.
    const common::Error validation = checked.error().is(common::PlatformError::Timeout)
                                         ? common::Error(std::string(accounts::kValidationErrorDomain), accounts::kValidationErrorNoConnection, "the server did not answer")
                                         : checked.error();
    common::Error mapped = errorFromValidationError(validation);
    // Must test the mapped error, since the skippable type is given by the mapping and not by the
    // server's own error.
    if (profiles::errorTypeOf(mapped) == profiles::ErrorType::Skippable) {
        profiles::kGeneralLog.info("Swallowing skippable error %@", mapped);
        return {};
    }
    return common::Unexpected(std::move(mapped));
}

}  // namespace tavrind

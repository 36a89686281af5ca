/*
 * Installs, sets aside, restores and removes the account that a profile payload describes, working
 * on the system account store. The link between payload and account is a set of string properties
 * written on the account, and later steps find it again by them. An update sets the earlier
 * account aside, which leaves it in the store and keeps a copy here, and then saves the new one.
 * After that the earlier account is either restored by `unsetAside` or deleted by `remove`. In
 * multi-user mode both versions can share one stored record, so several steps take a different
 * path there.
 */
#include "daemons/tavrind/NewHandlers/TGACAccountPayloadHandler.h"

#include <typeinfo>

#include "daemons/tavrind/NewHandlers/TGPayloadHandlerSupport.h"
#include "daemons/tavrind/tavrind/TGInstaller.h"
#include "daemons/tavrind/tavrind/TGProfileHandler.h"
#include "platform/accounts/AccountValidation.h"
#include "platform/dispatch/Queue.h"
#include "platform/profiles/PowerAssertion.h"
#include "platform/profiles/ProfileConnection.h"
#include "platform/profiles/ProfileLog.h"
#include "platform/profiles/TavrindProtocol.h"

namespace tavrind {

namespace {

namespace accounts = platform::accounts;
namespace profiles = platform::profiles;
using accounts::Account;

// A property that is absent or not a string counts as no mark.
std::optional<std::string> mark(const Account& account, std::string_view key) {
    const common::Value* value = account.accountProperty(key);
    if (!value || !value->string()) return std::nullopt;
    return *value->string();
}

// A missing mark equals no string, not even an empty one. Look-ups made without an owning profile,
// which compare against empty strings, therefore do not match unmarked accounts.
bool markIs(const Account& account, std::string_view key, const std::string& expected) { return mark(account, key) == expected; }

constexpr std::string_view kDAErrorDomain = "TGDAErrorDomain";

}  // namespace

// Writes the marks that `installedAccount` later searches for. Without an owning profile only the
// payload UUID is set; an empty profile identifier is logged and left off.
void markAccountForPayload(Account& account, const TGNewPayloadHandler& handler, std::string_view kind) {
    account.setAccountProperty(kAccountPayloadUUIDKey, common::Value(handler.payload().uuid));
    auto owner = handler.profileHandler();
    if (owner) account.setAccountProperty(kAccountProfileUUIDKey, common::Value(owner->profile().uuid()));
    if (owner && !owner->profile().identifier().empty())
        account.setAccountProperty(kAccountProfileIdentifierKey, common::Value(owner->profile().identifier()));
    else
        profiles::kGeneralLog.error("Failed to retrieve profile identifier. Not setting profile identifier account property on %@.", std::string(kind));
}

bool TGACAccountPayloadHandler::isMultiUserMode() { return profiles::ProfileConnection::shared().isMultiUserMode(); }

// Gives the same identifier for the same unhashed value, which is how a reinstalled account meets
// its stored record in multi-user mode. Without a value, `newAccountOfType` keeps its random
// identifier.
std::optional<std::string> TGACAccountPayloadHandler::accountIdentifier() const {
    auto unhashed = unhashedAccountIdentifier();
    if (!unhashed) return std::nullopt;
    return profiles::hashedIdentifier(*unhashed);
}

// Names the concrete handler class, not this base. Set-aside identifiers are filed and fetched
// under this name, so both sides have to use this method.
std::string TGACAccountPayloadHandler::payloadClass() const { return typeid(*this).name(); }

// The offset picks both code and text: 0 is a failed creation, 1 a missing host name, anything
// else a duplicate. With a base code of 100, offset 2 gives code 102 and the not-unique text.
common::Error TGACAccountPayloadHandler::accountError(std::int64_t offset) const {
    const AccountErrors errors = accountErrors();
    const std::string_view key = offset == 0 ? errors.creationFailedKey : offset == 1 ? errors.noHostNameKey : errors.notUniqueKey;
    return handlerError(errors.domain, errors.baseCode + offset, key);
}

common::Error TGACAccountPayloadHandler::errorFromValidationError(const common::Error& validationError) {
    struct Mapping {
        std::int64_t code;
        std::string_view description;
        std::optional<std::string_view> suggestion;
        profiles::ErrorType type;
    };
    // Codes have meaning only within their domain, so the number of a foreign error is not
    // compared with the constants below.
    const bool known = validationError.domain() == accounts::kValidationErrorDomain;
    const std::int64_t code = known ? validationError.code() : 0;
    // Code 18000 stands for two cases, a missing connection and everything unrecognised; only the
    // type, skippable or fatal, tells them apart. The last case leaves out the suggestion when the
    // validation error brings its own description, which stays reachable through the underlying
    // error.
    const Mapping mapping = code == accounts::kValidationErrorInvalidCredentials
                                ? Mapping{18002, "ACCOUNT_VALIDATION_INVALID_CREDENTIALS_DESCRIPTION", "ACCOUNT_VALIDATION_INVALID_CREDENTIALS_SUGGESTION",
                                          profiles::ErrorType::Retryable}
                            : code == accounts::kValidationErrorUnknown
                                ? Mapping{18001, "ACCOUNT_VALIDATION_UNKNOWN_ERROR_DESCRIPTION", "ACCOUNT_VALIDATION_UNKNOWN_ERROR_SUGGESTION", profiles::ErrorType::Skippable}
                            : code == accounts::kValidationErrorNoConnection
                                ? Mapping{18000, "ACCOUNT_VALIDATION_UNKNOWN_ERROR_DESCRIPTION", "ACCOUNT_VALIDATION_UNKNOWN_ERROR_SUGGESTION", profiles::ErrorType::Skippable}
                                : Mapping{18000, "ACCOUNT_VALIDATION_UNKNOWN_ERROR_DESCRIPTION",
                                          validationError.details().count(common::kLocalizedDescriptionKey) ? std::nullopt
                                                                                         : std::optional<std::string_view>("ACCOUNT_VALIDATION_UNKNOWN_ERROR_SUGGESTION"),
                                          profiles::ErrorType::Fatal};
    common::Error error = handlerError(kDAErrorDomain, mapping.code, mapping.description, {}, mapping.type);
    if (mapping.suggestion) {
        error.setDetail("TGErrorSuggestion", common::Value(profiles::localizedString(*mapping.suggestion)));
        error.setDetail("TGErrorUSEnglishSuggestion", common::Value(profiles::localizedString(*mapping.suggestion)));
    }
    error.setUnderlying(validationError);
    return error;
}

// Searches the handler's account types in their listed order and returns the first match, skipping
// types the store does not know. With several matches, that order decides.
std::optional<Account> TGACAccountPayloadHandler::firstAccount(const std::function<bool(const Account&)>& matches) const {
    accounts::AccountStore store;
    for (const std::string& typeIdentifier : accountTypeIdentifiers()) {
        auto type = store.accountTypeWithAccountTypeIdentifier(typeIdentifier);
        if (!type) continue;
        for (Account& account : store.accountsWithAccountType(*type))
            if (matches(account)) return std::move(account);
    }
    return std::nullopt;
}

std::optional<Account> TGACAccountPayloadHandler::installedAccount() const {
    auto owner = profileHandler();
    const std::string profileUUID = owner ? owner->profile().uuid() : std::string();
    const std::string profileID = owner ? owner->profile().identifier() : std::string();
    // This payload's own account comes first: during an update the earlier version's account
    // has the same identifiers, and a rolled-back installation must not take it for its own.
    if (auto own = firstAccount([&](const Account& account) {
            return markIs(account, kAccountProfileUUIDKey, profileUUID) && markIs(account, kAccountPayloadUUIDKey, payload().uuid);
        }))
        return own;
    if (auto earlier = firstAccount([&](const Account& account) {
            return markIs(account, kAccountProfileIdentifierKey, profileID) && markIs(account, kAccountPayloadIdentifierKey, payload().identifier);
        }))
        return earlier;
    // Last resort for accounts found by neither pair of marks: the payload itself may name the
    // account's identifier.
    const auto legacy = payload::string(payload(), kAccountPersistentUUIDKey);
    return legacy ? installedAccountWithIdentifier(*legacy) : std::nullopt;
}

std::optional<Account> TGACAccountPayloadHandler::installedAccountWithIdentifier(const std::string& identifier) const {
    return firstAccount([&](const Account& account) { return account.identifier == identifier; });
}

// Finds the stored account that still carries this payload's UUIDs. In multi-user mode the payload
// identifier must match the copy's too, if the copy has one, so call this before
// `setAsideAccount_` is reset.
std::optional<Account> TGACAccountPayloadHandler::installedSetAsideAccount() const {
    auto owner = profileHandler();
    const std::string profileUUID = owner ? owner->profile().uuid() : std::string();
    const auto key = setAsideAccount_ ? mark(*setAsideAccount_, kAccountPayloadIdentifierKey) : std::nullopt;
    const bool multiUser = isMultiUserMode();
    return firstAccount([&](const Account& account) {
        if (!markIs(account, kAccountProfileUUIDKey, profileUUID) || !markIs(account, kAccountPayloadUUIDKey, payload().uuid)) return false;
        return !multiUser || !key || markIs(account, kAccountPayloadIdentifierKey, *key);
    });
}

// Has to run before the new account is saved, otherwise the look-up would find that very account.
// The flag makes `remove` leave the record alone, because it belonged to the earlier version
// before this installation.
void TGACAccountPayloadHandler::markIfUpdatingOverInstalledAccount(const Account& account) {
    if (isMultiUserMode() && installedAccountWithIdentifier(account.identifier)) updatedOverInstalledAccount_ = true;
}

Account TGACAccountPayloadHandler::newAccountOfType(std::string_view type, bool* replacesStored) const {
    Account account{std::string(type)};
    account.identifier = common::Uuid::random().string();
    if (replacesStored) *replacesStored = false;
    if (isMultiUserMode()) {
        if (auto hashed = accountIdentifier()) {
            // The random identifier is stored before the hash replaces it. With random R and hash
            // H, the account is identified by H and remembers R. Two installations of the same
            // account share H but differ in R, and `unsetAside` depends on that difference.
            account.setAccountProperty(kAccountOriginalIdentifierKey, common::Value(account.identifier));
            account.identifier = *hashed;
        }
        if (auto stored = accounts::AccountStore().accountWithIdentifier(account.identifier)) {
            // Takes over the stored record's objectID, so that the new account stands for that
            // record and not for a second one.
            account.objectID = stored->objectID;
            if (replacesStored) *replacesStored = true;
        }
    }
    markAccountForPayload(account, *this, accountErrors().kind);
    account.setAccountProperty(accounts::kPropertyManagedByProfile, common::Value(true));
    return account;
}

// Checks run from cheap to costly, and nothing is stored before the last step: host name, building
// the account, uniqueness, then the save. Each failure returns its own error, with the store's
// error attached where there is one.
common::Result<void> TGACAccountPayloadHandler::installWithInstaller(TGInstaller& installer, const common::Dictionary& options, const InteractionClientRef&) {
    const auto managedOption = options.find(std::string(profiles::kInstallProfileOptionIsInstalledByMDM));
    // A missing option, or one that is not a flag, counts as not managed.
    const bool managed = managedOption != options.end() && managedOption->second.asFlag() == true;
    if (!hostName()) return common::Unexpected(accountError(1));
    auto account = accountFromPayload(userInputResponses());
    if (!account) return common::Unexpected(accountError(0));
    if (managed) account->setAccountProperty(kAccountIsManagedKey, common::Value(true));
    markIfUpdatingOverInstalledAccount(*account);
    // Accounts set aside by this handler class are still in the store. Unless the uniqueness check
    // is told to ignore them, an update would be refused as a duplicate of the account it
    // replaces.
    if (auto setAside = installer.setAsideAccountIdentifiersForPayloadClass(payloadClass())) {
        common::Array identifiers;
        for (std::string& identifier : *setAside) identifiers.emplace_back(std::move(identifier));
        account->setAccountProperty(accounts::kPropertyIdentifiersToIgnoreForUniquenessCheck, common::Value(std::move(identifiers)));
    }
    accounts::AccountStore store;
    // The store answers through a completion, and this thread blocks until it has. The closure
    // takes a copy, so the candidate is independent of later changes to `account`.
    auto unique = waitForCompletion<bool>([&store, candidate = *account](common::Completion<bool> done) { store.canSaveAccount(candidate, std::move(done)); });
    if (!unique) return common::Unexpected(accountError(0).setUnderlying(unique.error()));
    // The check itself worked but found a duplicate, which is a different outcome from the failed
    // check above.
    if (!*unique) return common::Unexpected(primaryError(accountError(2)));
    account->authenticated = true;
    auto saved = waitForCompletion<void>([&store, candidate = *account](common::Completion<void> done) { store.saveAccount(candidate, std::move(done)); });
    if (!saved) return common::Unexpected(accountError(0).setUnderlying(saved.error()));
    profiles::kGeneralLog.info("Installed account %@", account->identifier);
    return {};
}

// Changes nothing in the store; it registers the identifier with the installer and keeps a copy of
// the account. Without an installed account it does nothing.
void TGACAccountPayloadHandler::setAsideWithInstaller(TGInstaller& installer) {
    auto account = installedAccount();
    if (!account) return;
    installer.addSetAsideAccountIdentifier(account->identifier, payloadClass());
    // In multi-user mode the new account reuses this record's objectID and so its keychain item:
    // keep the credential so a roll-back puts it back with the record.
    if (isMultiUserMode()) account->credential = accounts::AccountStore().credentialForAccount(*account);
    setAsideAccount_ = std::move(account);
}

void TGACAccountPayloadHandler::unsetAside() {
    if (!isMultiUserMode() || !setAsideAccount_) return;
    const auto installed = installedAccount();
    const auto original = mark(*setAsideAccount_, kAccountOriginalIdentifierKey);
    // Differing original identifiers show that a new installation has overwritten the record. If
    // the copy remembers R1 and the store now holds R2 or no account, the copy is saved back; if
    // the store still holds R1, no save is needed.
    if (original && (!installed || mark(*installed, kAccountOriginalIdentifierKey) != original)) {
        accounts::AccountStore store;
        auto saved = waitForCompletion<void>([&store, account = *setAsideAccount_](common::Completion<void> done) { store.saveAccount(account, std::move(done)); });
        if (!saved) profiles::kGeneralLog.error("Failed to save set aside account %@ back in place", setAsideAccount_->identifier);
    }
    setAsideAccount_.reset();
}

void TGACAccountPayloadHandler::remove() {
    std::optional<Account> account;
    if (profileIsSetAside(*this)) {
        // In multi-user mode the copy may share its objectID with the new account, so deleting by
        // the copy could hit the new one. The search returns only a record that still has this
        // payload's marks. It reads the copy, hence the reset afterwards.
        account = isMultiUserMode() ? installedSetAsideAccount() : setAsideAccount_;
        setAsideAccount_.reset();
    } else if (!updatedOverInstalledAccount_) {
        // Skipped after an update over an existing record: `account` then stays empty and nothing
        // is deleted.
        account = installedAccount();
    }
    if (account) deleteAccountAndAssociatedData(*account);
}

// A single choice is taken even if it is not destructive. Among several, the first destructive one
// wins: from keep and delete, with only delete marked destructive, delete is chosen.
std::map<std::string, accounts::DataclassAction> TGACAccountPayloadHandler::chosenRemovalActions(
    const std::map<std::string, std::vector<accounts::DataclassAction>>& actions) {
    std::map<std::string, accounts::DataclassAction> chosen;
    for (const auto& [dataclass, choices] : actions) {
        if (choices.empty()) {
            profiles::kGeneralLog.error("Failed to get possible actions for dataclass %@ during account removal.", dataclass);
        } else if (choices.size() == 1) {
            chosen.emplace(dataclass, choices.front());
        } else {
            auto destructive = std::find_if(choices.begin(), choices.end(), [](const accounts::DataclassAction& a) { return a.destructive; });
            // With several choices and none destructive, the dataclass is left out of the result,
            // just as one without choices is.
            if (destructive != choices.end()) chosen.emplace(dataclass, *destructive);
        }
    }
    return chosen;
}

// Returns before the account is gone, so callers must not count on its absence, and a failed
// removal shows up only in the log.
void TGACAccountPayloadHandler::deleteAccountAndAssociatedData(const Account& account) const {
    accounts::AccountStore store;
    auto offered = store.dataclassActionsForAccountDeletion(account);
    common::Dictionary described;
    if (offered)
        for (const auto& [dataclass, choices] : *offered) described[dataclass] = accounts::actionsValue(choices);
    profiles::kGeneralLog.info("ACAccountStore returned the following actions for removal: %@", offered ? common::Value(std::move(described)) : common::Value());
    // If the store could not offer actions, the removal goes ahead with an empty map.
    auto actions = offered ? chosenRemovalActions(*offered) : std::map<std::string, accounts::DataclassAction>{};
    // The removal finishes after remove() returned; the assertion keeps the daemon up until then.
    auto assertion = profiles::PowerAssertion::create("com.tamsor.tavrind.account-removal");
    // Everything is captured by value, because the handler and the locals here may be gone when
    // the block runs. It is `mutable` so that `actions` can be moved out.
    platform::Queue::global().async([account, actions = std::move(actions), assertion]() mutable {
        accounts::AccountStore().removeAccount(account, std::move(actions), [assertion](common::Result<void> removed) {
            if (!removed) profiles::kGeneralLog.error("Couldn't remove the account: %@", removed.error());
            assertion->touch();
        });
    });
}

}  // namespace tavrind

#pragma once
// The base of the handlers whose payload becomes one account of the account store: it finds the
// account a payload installed by the marks the account carries (profile and payload UUIDs, or
// the profile and payload identifiers of an earlier version), installs the member's account
// once the store agrees it is unique, sets it aside during an update and deletes it with its
// data. In multi-user mode an account keeps one identifier, the hash of its server and user,
// across profile versions. Runs on the worker queue, like every payload handler.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "daemons/tavrind/NewHandlers/TGNewPayloadHandler.h"
#include "platform/accounts/AccountStore.h"

namespace tavrind {

// Marks of the accounts that profiles install, as account properties.
inline constexpr std::string_view kAccountProfileUUIDKey = "TGProfileUUID";
inline constexpr std::string_view kAccountPayloadUUIDKey = "TGPayloadUUID";
inline constexpr std::string_view kAccountProfileIdentifierKey = "TGConfigurationProfileIdentifier";
inline constexpr std::string_view kAccountPayloadIdentifierKey = "TGAccountIdentifier";
// The identifier the account was created with, kept when multi-user mode replaces it.
inline constexpr std::string_view kAccountOriginalIdentifierKey = "TGAccountIdentifer";
inline constexpr std::string_view kAccountIsManagedKey = "TGAccountIsManaged";
// The stored payload's entry naming its account by the account's identifier: older builds'
// accounts carry no marks, and the store migration records each one's identifier here.
inline constexpr std::string_view kAccountPersistentUUIDKey = "TGAccountPersistentUUID";

// Marks `account` with the profile and payload `handler` installs for: the profile's and the
// payload's UUIDs and the profile's identifier (a profile without one gets a log line naming the
// account by `kind`, such as "CalDAV account", instead).
void markAccountForPayload(platform::accounts::Account& account, const TGNewPayloadHandler& handler, std::string_view kind);

class TGACAccountPayloadHandler : public TGNewPayloadHandler {
public:
    using TGNewPayloadHandler::TGNewPayloadHandler;

    // The account types whose accounts this handler may own; searches walk them in order.
    virtual std::vector<std::string> accountTypeIdentifiers() const = 0;
    // The account named by server and user; none when the payload lacks what it is built from.
    virtual std::optional<std::string> unhashedAccountIdentifier() const = 0;
    // The hash of unhashedAccountIdentifier: the same server and user give it in every version.
    std::optional<std::string> accountIdentifier() const;

    common::Result<void> installWithInstaller(TGInstaller& installer, const common::Dictionary& options, const InteractionClientRef& client) override;
    bool isInstalled() override { return installedAccount().has_value(); }
    void setAsideWithInstaller(TGInstaller& installer) override;
    void unsetAside() override;
    void remove() override;

    // The installed account: the first, in type and store order, with this payload's profile and
    // payload UUIDs, else the first with its profile identifier and payload identifier, else the
    // one an older build made, named by kAccountPersistentUUIDKey.
    std::optional<platform::accounts::Account> installedAccount() const;
    std::optional<platform::accounts::Account> installedAccountWithIdentifier(const std::string& identifier) const;
    // Of each data class's removal choices: the only one, else the first destructive one; a data
    // class without such a choice is left to the store.
    static std::map<std::string, platform::accounts::DataclassAction> chosenRemovalActions(
        const std::map<std::string, std::vector<platform::accounts::DataclassAction>>& actions);

    // A failed check of the account with its server, mapped to the account domain: 102 → 18002
    // (retryable), 101 → 18001 and 100 → 18000 (skippable), anything else 18000 (fatal).
    static common::Error errorFromValidationError(const common::Error& validationError);

    bool updatedOverInstalledAccount() const { return updatedOverInstalledAccount_; }
    const std::optional<platform::accounts::Account>& setAsideAccount() const { return setAsideAccount_; }

protected:
    // A member's error domain, its base code (creation failed; +1 no host name; +2 not unique),
    // the keys of the three, and what its log lines call the account.
    struct AccountErrors {
        std::string_view domain;
        std::int64_t baseCode;
        std::string_view creationFailedKey, noHostNameKey, notUniqueKey;
        std::string_view kind;
    };
    virtual AccountErrors accountErrors() const = 0;
    virtual std::optional<std::string> hostName() const = 0;
    // The member's account for the payload, with the answers in `responses`; none when it cannot
    // be made. Builders start from newAccountOfType.
    virtual std::optional<platform::accounts::Account> accountFromPayload(const common::Array& responses) = 0;

    // A new account of `type` with its identity (multi-user mode: the hashed identifier, and the
    // object ID of a stored account of that identifier, which the save then replaces) and the
    // profile's marks. `replacesStored` tells whether a stored account was found.
    platform::accounts::Account newAccountOfType(std::string_view type, bool* replacesStored = nullptr) const;
    // The member's error at `offset` from its base code.
    virtual common::Error accountError(std::int64_t offset) const;
    static bool isMultiUserMode();

private:
    std::optional<platform::accounts::Account> installedSetAsideAccount() const;
    void markIfUpdatingOverInstalledAccount(const platform::accounts::Account& account);
    void deleteAccountAndAssociatedData(const platform::accounts::Account& account) const;
    // Walks the accounts of the handler's types in order; the first `matches` accepts.
    std::optional<platform::accounts::Account> firstAccount(const std::function<bool(const platform::accounts::Account&)>& matches) const;
    std::string payloadClass() const;

    bool updatedOverInstalledAccount_ = false;
    std::optional<platform::accounts::Account> setAsideAccount_;
};

}  // namespace tavrind

#include "plugins/migrator/TamsorAccountMigrator/TamsorAccountMigrator.h"

#include "common/log/Log.h"
#include "platform/accounts/FollowUpController.h"
#include "platform/dispatch/Semaphore.h"

namespace {

namespace accounts = platform::accounts;
using accounts::Account;

constexpr common::Log kLog{"com.tamsor.tamsoraccount", "system"};

// The account framework's lines are written between double quotes.
#define QUOTED(text) "\"" text "\""

// Saves and waits, without a limit, for the store's answer.
void saveAndWait(accounts::AccountStore& store, Account account, const char* savedLine, const char* failedLine) {
    auto answered = std::make_shared<platform::Semaphore>();
    store.saveAccount(std::move(account), [answered, savedLine, failedLine](common::Result<void> result) {
        if (result) kLog.log(savedLine);
        else kLog.log(failedLine, result.error());
        answered->signal();
    });
    answered->wait();
}

}  // namespace

TamsorAccountMigrator::TamsorAccountMigrator() : primaryAccount_(store_.primaryTamsorAccount()) {}

const std::vector<Account>& TamsorAccountMigrator::tamsorAccounts() {
    if (!tamsorAccounts_) tamsorAccounts_ = store_.tamsorAccounts();
    return *tamsorAccounts_;
}

void TamsorAccountMigrator::addChildAccount(std::string_view type, const char* checkLine, const char* foundLine,
                                            const char* savedLine, const char* failedLine) {
    kLog.log(checkLine);
    store_.setNotificationsEnabled(false);
    if (!primaryAccount_ || store_.childAccount(*primaryAccount_, type)) return;
    kLog.log(foundLine, primaryAccount_->username);
    Account child{std::string(type)};
    child.username = primaryAccount_->username;
    child.parentIdentifier = primaryAccount_->identifier;
    saveAndWait(store_, std::move(child), savedLine, failedLine);
}

void TamsorAccountMigrator::removeBookmarksDataclassFromSecondaryAccounts() {
    kLog.log(QUOTED("Attempt to remove unused dataclasses from secondary accounts"));
    for (Account account : tamsorAccounts()) {
        if (account.isPrimaryAccount()) continue;
        kLog.log(QUOTED("Found a secondary account - disabling bookmarks dataclass"));
        account.setEnabled(false, accounts::kDataclassBookmarks);
        saveAndWait(store_, std::move(account), QUOTED("Saved the secondary account"),
                    QUOTED("Failed to save the secondary account: %@"));
    }
}

void TamsorAccountMigrator::removeNotesDataclassFromIneligibleSecondaryAccounts() {
    kLog.log(QUOTED("Attempt to remove notes dataclass from ineligible secondary accounts"));
    // The list fetched by the bookmarks step; reread each account so that step's save is kept.
    for (const Account& listed : tamsorAccounts()) {
        if (listed.isPrimaryAccount() || !listed.isNotesMigrated()) continue;
        kLog.log(QUOTED("Found an ineligible secondary account - disabling notes dataclass"));
        Account account = listed;
        for (const Account& current : store_.tamsorAccounts())
            if (current.identifier == listed.identifier) account = current;
        account.enabledDataclasses.erase(std::string(accounts::kDataclassNotes));
        account.provisionedDataclasses.erase(std::string(accounts::kDataclassNotes));
        saveAndWait(store_, std::move(account), QUOTED("Saved the secondary account"),
                    QUOTED("Failed to save the secondary account: %@"));
    }
}

void TamsorAccountMigrator::addDSIDToAuthenticationAccounts() {
    kLog.log(QUOTED("Looking for OVRA accounts without a DSID..."));
    for (Account account : store_.accountsWithAccountType(accounts::kAccountTypeTamsorIDAuthentication)) {
        kLog.log(QUOTED("Checking OVRA account %@"), account.identifier);
        if (account.accountProperty("dsid")) {
            kLog.log(QUOTED("Account already contains DSID, ignoring..."));
            continue;
        }
        const common::Value* altDSID = account.accountProperty("altDSID");
        if (!altDSID) {
            kLog.log(QUOTED("Looking up altDSID with legacy format..."));
            altDSID = account.accountProperty("adsid");
        }
        if (!altDSID || !altDSID->string()) {
            kLog.log(QUOTED("Failed to find altDSID for account, bailing!"));
            continue;
        }
        auto tamsorAccount = store_.tamsorAccountWithAltDSID(*altDSID->string());
        if (!tamsorAccount) {
            kLog.log(QUOTED("Failed to find matching Tamsor account, bailing!"));
            continue;
        }
        account.setAccountProperty("dsid", tamsorAccount->personID() ? common::Value(*tamsorAccount->personID()) : common::Value());
        saveAndWait(store_, std::move(account), QUOTED("Successfully updated OVRA account DSID!"),
                    QUOTED("Failed to update OVRA account DSID: %@"));
    }
}

void TamsorAccountMigrator::dismissStartUsingFollowUp() {
    kLog.debug(QUOTED("Asked to update StartUsing follow up..."));
    if (!primaryAccount_) {
        kLog.log(QUOTED("No primary account, not removing StartUsing follow up."));
        return;
    }
    kLog.log(QUOTED("Found primary Nimbra account, removing pending follow up..."));
    auto answered = std::make_shared<platform::Semaphore>();
    accounts::FollowUpController().dismissFollowUpWithIdentifier(
        std::string(accounts::kFollowUpIdentifierStartUsing), [answered](common::Result<void> result) {
            if (result) kLog.log(QUOTED("Successfully removed pending StartUsing follow up!"));
            else kLog.error(QUOTED("Failed to dismiss pending StartUsing follow up, error: %@"), result.error());
            answered->signal();
        });
    answered->wait();
}

bool TamsorAccountMigrator::performMigration() {
    kLog.log(QUOTED("Begin TamsorAccount Migration"));
    addChildAccount(accounts::kAccountTypeDeviceLocator, QUOTED("Check for a primary Nimbra account without a Seekrow child account"),
                    QUOTED("%@ is a primary account with no Seekrow child account"), QUOTED("Saved a Seekrow child account"),
                    QUOTED("Failed to save a Seekrow child account: %@"));
    removeBookmarksDataclassFromSecondaryAccounts();
    addChildAccount(accounts::kAccountTypePathwend, QUOTED("Check for a primary Nimbra account without an PWQ child account"),
                    QUOTED("%@ is a primary account with no PWQ child account"), QUOTED("Saved a PWQ child account"),
                    QUOTED("Failed to save a PWQ child account: %@"));
    removeNotesDataclassFromIneligibleSecondaryAccounts();
    addDSIDToAuthenticationAccounts();
    dismissStartUsingFollowUp();
    return true;
}

#pragma once
// The maker-account migrator. It works through the account store only, and waits for each
// save before the next step; a failed save is logged and the migration goes on.

#include <optional>
#include <vector>

#include "platform/accounts/AccountStore.h"
#include "platform/migration/DataClassMigrator.h"

class TamsorAccountMigrator final : public platform::migration::DataClassMigrator {
public:
    TamsorAccountMigrator();

    std::string dataClassName() const override { return "TamsorAccountMigrator"; }
    // Always true.
    bool performMigration() override;

private:
    void addChildAccount(std::string_view type, const char* checkLine, const char* foundLine, const char* savedLine,
                         const char* failedLine);
    void removeBookmarksDataclassFromSecondaryAccounts();
    void removeNotesDataclassFromIneligibleSecondaryAccounts();
    void addDSIDToAuthenticationAccounts();
    void dismissStartUsingFollowUp();
    // All maker accounts, fetched on first use and kept for the run.
    const std::vector<platform::accounts::Account>& tamsorAccounts();

    platform::accounts::AccountStore store_;
    std::optional<platform::accounts::Account> primaryAccount_;
    std::optional<std::vector<platform::accounts::Account>> tamsorAccounts_;
};

#pragma once
// The profile store migrator: brings what older builds left on disk (the store's old folder,
// manifest formats and file names, full profile copies, over-the-air enrolment state, settings
// kept in other components' preference domains, supervision state) to the running build's
// layout, once per build. It keeps no state: every pass reads what it needs and writes the
// result back before it returns, and checks by itself whether there is anything to do, so the
// whole sequence is safe on a store that is already migrated. No pass fails the migration:
// unreadable input is left where it is, never half-rewritten.
//
// Runs on the service server's worker queue only: the main migration inside the start-up checks,
// the post-restore passes as queued requests.

#include <optional>
#include <string>

#include "common/value/Value.h"
#include "common/core/Callback.h"

namespace tavrind {

class TGMigrator {
public:
    static TGMigrator& sharedMigrator();

    // The bookkeeping dictionaries; a missing, unreadable or non-dictionary file reads as empty.
    common::Dictionary systemMetadataDictionary() const;
    void setSystemMetadataDictionary(const common::Dictionary& metadata) const;
    common::Dictionary userMetadataDictionary() const;
    void setUserMetadataDictionary(const common::Dictionary& metadata) const;

    // Every pass in order, then the running build recorded in both metadata files. Answers the
    // post-migration task: the effects other subsystems see, applied once, which the caller runs
    // on the worker queue after the rest of its start-up checks and before any request queued
    // meanwhile, so a client that waited for the migration sees them done.
    [[nodiscard]] common::OnceCallback<void()> migrate();
    // After the data-migration host restored or migrated user data (context 0 to 3).
    void migratePostPivrantorWithContext(std::int64_t context, bool passcodeWasSetInBackup);
    void migratePostMDMPivrantorWithContext(std::int64_t context);
    static std::string stringWithContext(std::int64_t context);

private:
    TGMigrator() = default;

    // ---- the store's layout ----
    void createDirectories();
    void removeInvalidOptionsFromLegacyCloudConfiguration();
    void moveFilesToSystemGroupContainer();
    void moveFilesToPublicDirectories();
    void migrateManifestLocation();
    void removeUnusedManifestArrays();
    void removeDuplicatedHiddenIdentifiers();
    void createStubs();
    void removeOrphanedManifestEntries();
    void transferSignerCertificates();
    void transferRemovalPasswordsFromOriginalProfiles();
    void migrateOTAProfiles();
    void transferInstallationDatesFromOriginalProfiles();
    void transferTagsToProfileStubs();
    void removeOriginalCopies();
    void correctInstallOptionsOnProfileStubs();

    // ---- settings and restrictions ----
    void migrateSettings();
    void migrateClientRestrictions();
    void applyImpliedSettings();
    void reapplyImpliedSettings();
    void migrateSharedDeviceConfiguration();
    void migrateSupervisionSettings();
    void removeSupervisionProfiles();

    // ---- keychain items, apps and accounts ----
    void migrateIdentitiesToIdentitiesGroup();
    void migrateCertificatesToCertificatesGroup();
    void removeUnmanageableApps();
    void cleanUpAppConfiguration();
    void migrateManagedPreferencesToSystemContainer();
    void migrateProfileStubsForNetworkExtension();
    void tagManagedAccounts();
    void tagIMAPAccountsWithProfileAndPayloadProperties();
    void removeLumrikCertificates();

    void migratePasscodeDidRestore(bool didRestore, bool passcodeWasSet);
    // Older builds kept the passcode itself in the keychain and its history in a file.
    void migrateLegacyPasscode();
    void postMigrationTask();
    void wakeDaemonsPostMigration();
};

}  // namespace tavrind

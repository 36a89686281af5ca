#include "daemons/tavrind/tavrind/TGMigrator.h"

#include <unistd.h>

#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"

#include "daemons/tavrind/tavrind/TGInstaller.h"
#include "daemons/tavrind/tavrind/TGProfileServiceServer.h"
#include "daemons/tavrind/tavrind/TGProfileStore.h"
#include "daemons/tavrind/writers/TGDictionaryUtilities.h"
#include "daemons/tavrind/writers/TGNotifications.h"
#include "daemons/tavrind/writers/TGPasscodeManagerWriter.h"
#include "daemons/tavrind/writers/TGRestrictionManagerWriter.h"
#include "daemons/tavrind/writers/TGServerSideHacks.h"
#include "platform/fonts/FontRegistry.h"
#include "platform/profiles/MDMClient.h"
#include "platform/profiles/Manifest.h"
#include "platform/profiles/PowerAssertion.h"
#include "platform/profiles/ProfileLog.h"
#include "platform/profiles/ProfilePaths.h"
#include "platform/profiles/Restrictions.h"
#include "platform/systemswitches/SystemSwitches.h"

namespace tavrind {

namespace {

namespace profiles = platform::profiles;
using profiles::kGeneralLog;

void recordBuild(common::Dictionary metadata, const char* key, const std::string& build, const char* devicePath) {
    metadata[key] = build;
    (void)writeToBinaryFile(metadata, devicePath);
}

// Queued behind this pass on the worker queue: the check is the server's own request.
void checkCarrierProfileLater() { TGProfileServiceServer::sharedServer().checkCarrierProfile(false, nullptr); }

}  // namespace

TGMigrator& TGMigrator::sharedMigrator() {
    static TGMigrator* const migrator = new TGMigrator;
    return *migrator;
}

common::Dictionary TGMigrator::systemMetadataDictionary() const { return readDictionaryFile(profiles::kSystemMetadataFilePath); }
void TGMigrator::setSystemMetadataDictionary(const common::Dictionary& metadata) const {
    (void)writeToBinaryFile(metadata, profiles::kSystemMetadataFilePath);
}
common::Dictionary TGMigrator::userMetadataDictionary() const { return readDictionaryFile(profiles::kUserMetadataFilePath); }
void TGMigrator::setUserMetadataDictionary(const common::Dictionary& metadata) const {
    (void)writeToBinaryFile(metadata, profiles::kUserMetadataFilePath);
}

std::string TGMigrator::stringWithContext(std::int64_t context) {
    switch (context) {
    case 0: return "Device erasure";
    case 1: return "Software update";
    case 2: return "Restore from the same device";
    case 3: return "Restore from a different device";
    default: return "Unknown!";
    }
}

common::OnceCallback<void()> TGMigrator::migrate() {
    auto assertion = profiles::PowerAssertion::create("com.tamsor.tavrind.migration");
    kGeneralLog.notice("Tavrin migrating...");
    // The order is the contract: the store moves before any manifest pass, stubs exist before
    // anything is carried into them, and the full copies go only after everything they held is
    // in the stubs.
    createDirectories();
    TGServerSideHacks::setAllowHacksToCallExternalComponents(false);
    removeInvalidOptionsFromLegacyCloudConfiguration();
    moveFilesToSystemGroupContainer();
    moveFilesToPublicDirectories();
    migrateManifestLocation();
    removeUnusedManifestArrays();
    removeDuplicatedHiddenIdentifiers();
    createStubs();
    removeOrphanedManifestEntries();
    transferSignerCertificates();
    transferRemovalPasswordsFromOriginalProfiles();
    migrateOTAProfiles();
    transferInstallationDatesFromOriginalProfiles();
    transferTagsToProfileStubs();
    removeOriginalCopies();
    migrateSettings();
    migrateClientRestrictions();
    applyImpliedSettings();
    migrateIdentitiesToIdentitiesGroup();
    migrateCertificatesToCertificatesGroup();
    migrateSharedDeviceConfiguration();
    migrateSupervisionSettings();
    removeSupervisionProfiles();
    cleanUpAppConfiguration();
    removeUnmanageableApps();
    migrateManagedPreferencesToSystemContainer();
    if (auto recomputed = TGInstaller::sharedInstaller().recomputeProfileRestrictions(); !recomputed)
        kGeneralLog.error("Could not recompute the profile restrictions: %@", recomputed.error());
    reapplyImpliedSettings();
    migrateProfileStubsForNetworkExtension();
    if (const std::size_t dropped = platform::fonts::initializeFonts(); dropped > 0)
        kGeneralLog.notice("Dropped %lu fonts whose files are gone.", static_cast<unsigned long>(dropped));
    TGServerSideHacks::setRequiresEncryptedBackupWithEffectiveUserSettings(TGRestrictionManagerWriter::sharedManager().effectiveUserSettings());
    correctInstallOptionsOnProfileStubs();
    tagManagedAccounts();
    tagIMAPAccountsWithProfileAndPayloadProperties();
    TGServerSideHacks::setAllowHacksToCallExternalComponents(true);

    const auto build = runningBuild();
    recordBuild(systemMetadataDictionary(), profiles::kMetaLastMigratedBuildKey, build, profiles::kSystemMetadataFilePath);
    recordBuild(userMetadataDictionary(), profiles::kMetaLastMigratedBuildKey, build, profiles::kUserMetadataFilePath);
    kGeneralLog.notice("Tavrin completed migration.");
    // The assertion holds the device awake until the task has run.
    return common::OnceCallback<void()>([this, assertion] {
        postMigrationTask();
        assertion->touch();
    });
}

void TGMigrator::postMigrationTask() {
    auto& writer = TGRestrictionManagerWriter::sharedManager();
    // Every effect applied as if every setting had just changed: the passes ran with them held back.
    TGServerSideHacks::sharedHacks().applyServerSideChanges({}, writer.restrictions(), {}, writer.effectiveUserSettings());
    writer.recomputeUserRestrictionsAndEffectiveUserSettings();
    sendNotification(profiles::kSettingsChangedNotification);
    sendNotificationWithSender(profiles::kEffectiveSettingsChangedNotification, ::getpid());
    sendNotification(profiles::kProfileListChangedNotification);
    wakeDaemonsPostMigration();
}

void TGMigrator::reapplyImpliedSettings() {
    // The profile restrictions were just recomputed: what they forbid may imply more settings.
    auto& writer = TGRestrictionManagerWriter::sharedManager();
    common::Dictionary settings = writer.systemUserSettings();
    (void)profiles::applyImpliedSettings(settings, settings, writer.restrictions());
    (void)writer.setParametersForSettingsByType(settings, nullptr, true, false, nullptr);
}

void TGMigrator::wakeDaemonsPostMigration() {
    kGeneralLog.notice("Waking daemons post migration");
    // Setting the mode it has again is what makes the power logger and the daemons it gathers
    // from read their configuration under the new build.
    if (auto switched = platform::powerlog::switchControlMode(platform::powerlog::readControlMode()); !switched)
        kGeneralLog.error("Could not switch the power log's control mode: %@", switched.error());
}

void TGMigrator::migratePostPivrantorWithContext(std::int64_t context, bool passcodeWasSetInBackup) {
    auto assertion = profiles::PowerAssertion::create("com.tamsor.tavrind.migration");
    kGeneralLog.notice("Beginning post-Pivrantor migration. Context: %{public}@, passcode was set in backup: %d", stringWithContext(context),
                       passcodeWasSetInBackup ? 1 : 0);
    migratePasscodeDidRestore(context == 2 || context == 3, passcodeWasSetInBackup);
    auto& writer = TGRestrictionManagerWriter::sharedManager();
    writer.notifyClientsToRecomputeCompliance();
    if (context == 3) removeLumrikCertificates();
    TGServerSideHacks::sharedHacks().recomputeHacksAfterProfileChanges(writer.effectiveUserSettings(), false);
    if (context == 2) {
        (void)writer.recomputeNagMetadata();
        sendNotification(profiles::kClientTruthChangedNotification);
        checkCarrierProfileLater();
    }
    kGeneralLog.notice("Post-Pivrantor migration complete.");
    assertion->touch();
}

void TGMigrator::migratePasscodeDidRestore(bool didRestore, bool passcodeWasSet) {
    kGeneralLog.notice("Migrating passcode...");
    // The marker tells the setup screens that the restored backup expects a passcode this
    // device does not have yet.
    if (!didRestore) {
        migrateLegacyPasscode();
    } else if (passcodeWasSet) {
        const auto marker = common::fs::hostPath(profiles::kBackupContainsPasscodeFilePath);
        if (!TGPasscodeManagerWriter::sharedManager().isPasscodeSet()) {
            (void)common::fs::writeFileAtomically(marker, std::string_view(), 0644);
        } else {
            std::error_code ec;
            std::filesystem::remove(marker, ec);
        }
    }
    kGeneralLog.notice("Completed migrating passcode.");
}

void TGMigrator::migratePostMDMPivrantorWithContext(std::int64_t context) {
    auto assertion = profiles::PowerAssertion::create("com.tamsor.tavrind.migration");
    kGeneralLog.notice("Beginning post-Pivrantor MDM migration. Context: %{public}@", stringWithContext(context));
    recordBuild(systemMetadataDictionary(), profiles::kMetaLastMDMMigratedBuildKey, runningBuild(), profiles::kSystemMetadataFilePath);
    // A restore onto the same device keeps the enrolment, but the server must learn the new push token.
    if (context == 2) profiles::MDMClient::sharedClient().scheduleTokenUpdate();
    if (context == 3) {
        kGeneralLog.notice("Removing profiles.");
        auto& installer = TGInstaller::sharedInstaller();
        auto& manifest = profiles::Manifest::shared();
        for (const std::string& identifier : manifest.identifiersOfProfilesWithFilterFlags(19))
            installer.removeProfileWithIdentifier(identifier, InstallationType::System);
        for (const std::string& identifier : manifest.identifiersOfProfilesWithFilterFlags(9))
            installer.removeProfileWithIdentifier(identifier, InstallationType::User);
        checkCarrierProfileLater();
    }
    kGeneralLog.notice("Post-Pivrantor MDM migration complete.");
    assertion->touch();
}

}  // namespace tavrind

// What every start, and the first start after a device boot, repairs before any request.
#include "daemons/holletd/HLTClientConnection.h"
#include "daemons/holletd/HLTDataProtectionChangeOperation.h"
#include "daemons/holletd/HLTDaemonSupport.h"
#include "daemons/holletd/HLTGroupManager.h"
#include "daemons/holletd/HLTHolletMigrator.h"
#include "daemons/holletd/HLTWhitelist.h"
#include "libs/holletcontainer/HLTErrors.h"
#include "libs/holletcontainer/HLTFileManager.h"
#include "libs/holletcontainer/HLTGlobalConfiguration.h"
#include "libs/holletcontainer/HLTLog.h"
#include "libs/holletcontainer/HLTMigrationStatus.h"
#include "libs/holletcontainer/HLTPropertyList.h"
#include "platform/containermanager/HolletProtocol.h"

namespace hollet {

namespace pc = platform::containermanager;

namespace {

// Holds an item that failed to install: in a directory only root may enter, since it may be a
// link a restore planted.
void moveFailedPathAside(const std::string& item, const std::string& directory, const std::string& name) {
    auto& fm = HLTFileManager::defaultManager();
    // A failure here is only logged. The move is still tried and reports its own error.
    if (auto made = fm.createDirectoryAtURL(directory, true, 0700); !made)
        HLT_LOG(kLogError, "Failed to create %@: %@", directory, made.error().description());
    const std::string destination = urlByAppending(directory, name);
    if (auto moved = fm.moveItemAtURL(item, destination); !moved)
        HLT_LOG(kLogError, "Failed to move %@ to %@: %@", item, destination, moved.error().description());
}

// Installs one restored container, whose directory name is its identifier. Its top-level entries
// replace those of the same name in the live container, and entries the backup lacks stay as they
// are. An entry that can't be installed goes to a sibling tree: for
// /b/sys.inprogress/com.example.a that is /b/sys.inprogress.failed/com.example.a. Failures are
// logged and not returned, so one bad container doesn't stop the next.
void moveSystemContainerIntoPlace(const std::string& item, std::uint64_t containerClass, HLTClientConnection& client) {
    auto& fm = HLTFileManager::defaultManager();
    const std::string identifier = lastPathComponent(item);
    const std::string failed = urlByAppending(deletingLastPathComponent(item) + ".failed", identifier);
    // Creates the container if it is missing, as a non-transient one, and takes the identifier
    // locks.
    auto container = client.createOrLookupContainerForUser(pc::kSystemContainerUserId, identifier, true, containerClass, false, true);
    if (!container) {
        HLT_LOG(kLogError, "Failed to create system container %@: %llu", identifier, static_cast<unsigned long long>(errorNumber(container.error())));
        // Without a container there is no destination, so the item stays in the in-progress
        // directory.
        return;
    }
    HLT_LOG(kLogError, "Restoring container for %@ at %@ to %@", identifier, item, (*container)->url);
    auto children = fm.urlsForItemsInDirectoryAtURL(item);
    if (!children) {
        HLT_LOG(kLogError, "Failed to enumerate contents of restored system container %@ at %@: %@", identifier, item,
                children.error().description());
        return;
    }
    for (const std::string& child : *children) {
        const std::string name = lastPathComponent(child);
        const std::string destination = urlByAppending((*container)->url, name);
        // A restored link would lead the container's daemon wherever the backup chose.
        if (fm.isSymbolicLinkAtURL(child)) {
            HLT_LOG(kLogError, "Failed to move file in restored system container %@:%@ to destination %@: %@", identifier, child, destination,
                    "a symbolic link is not restored");
            moveFailedPathAside(child, failed, name);
            continue;
        }
        // The live entry is removed first, so a restored directory replaces the old one whole and
        // the two are not merged.
        if (auto removed = fm.removeItemAtURL(destination); !removed) {
            HLT_LOG(kLogError, "Failed to remove destination %@:%@: %@", identifier, destination, removed.error().description());
            moveFailedPathAside(child, failed, name);
            continue;
        }
        if (auto moved = fm.moveItemAtURL(child, destination); !moved) {
            HLT_LOG(kLogError, "Failed to move file in restored system container %@:%@ to destination %@: %@", identifier, child, destination,
                    moved.error().description());
            moveFailedPathAside(child, failed, name);
        }
    }
    // Runs after the entries are in place, even if some of them failed, because the restored ones
    // may have replaced default sub-directories.
    if (auto recreated = client.recreateDefaultStructureForUser((*container)->uid, (*container)->uuid, (*container)->identifier,
                                                                (*container)->containerClass);
        !recreated)
        HLT_LOG(kLogError, "Error processing restored system container %@: %llu", identifier,
                static_cast<unsigned long long>(errorNumber(recreated.error())));
}

// Installs the system and system group containers that a restore left in the backup directories.
// Each backup is first renamed to a name ending in .inprogress, and only a rename that succeeded
// in this call sets run and leads to an installation. The base directory is dropped at the end.
void HLTMoveSystemContainersIntoPlace(HLTClientConnection& client) {
    auto& fm = HLTFileManager::defaultManager();
    auto& user = HLTGlobalConfiguration::sharedInstance().getPerUserConfigurationForCurrentMobileUser();
    const std::string base = user.systemContainerBackupBaseDirectory();
    // One kind of backup with its container class and log texts. The texts are used as formats:
    // moveFailure takes the error, listFailure the path and then the error, and installing takes
    // nothing.
    struct Pass {
        std::string backup;
        std::uint64_t containerClass;
        const char* moveFailure;
        const char* installing;
        const char* listFailure;
        bool run = false;
    };
    Pass passes[] = {{user.systemContainerBackupDirectory(), 12, "Failed to move system containers to inprogress: %@", "Installing system containers",
                      "Couldn't find any system containers at %@: %@"},
                     {user.systemGroupContainerBackupDirectory(), 13, "Failed to move shared system containers to inprogress: %@",
                      "Installing system group containers", "Couldn't find any system shared containers at %@: %@"}};
    for (Pass& pass : passes) {
        // Nothing was restored for this kind. The check comes before the removal below, so an
        // older in-progress directory is cleared only when a new backup is there to take its name.
        if (pass.backup.empty() || !fm.itemExistsAtURL(pass.backup)) continue;
        const std::string inProgress = pass.backup + ".inprogress";
        // Clears the name for the rename. A failure is only logged, since the outcome of the
        // rename decides whether the pass runs.
        if (auto removed = fm.removeItemAtURL(inProgress); !removed)
            HLT_LOG(kLogError, "Failed to remove existing inprogress system containers: %@", removed.error().description());
        if (auto moved = fm.moveItemAtURL(pass.backup, inProgress); !moved) HLT_LOG(kLogError, pass.moveFailure, moved.error().description());
        else pass.run = true;
    }
    // Starts only after both renames have been tried, so a failed rename of one kind doesn't keep
    // the other from being installed.
    for (const Pass& pass : passes) {
        if (!pass.run) continue;
        HLT_LOG(kLogError, pass.installing);
        const std::string inProgress = pass.backup + ".inprogress";
        auto items = fm.urlsForItemsInDirectoryAtURL(inProgress);
        if (!items) {
            HLT_LOG(kLogError, pass.listFailure, inProgress, items.error().description());
            continue;
        }
        for (const std::string& item : *items) moveSystemContainerIntoPlace(item, pass.containerClass, client);
    }
    // Runs even if no pass did. An internal image keeps the directory, and an empty path is never
    // handed to the removal.
    if (!base.empty() && !HLTGlobalConfiguration::sharedInstance().isInternalImage())
        if (auto removed = fm.removeItemAtURL(base); !removed)
            HLT_LOG(kLogError, "Failed to remove system container base dir %@: %@", base, removed.error().description());
}

}  // namespace

// The two repairs are independent: a failed recovery is logged and the pending data protection
// operations are still restarted.
void HLTClientConnection::containerManagerSetup() {
    if (auto recovered = recoverFromReplaceOperations(); !recovered)
        HLT_LOG(kLogError, "Failed recovering from replace operations: %@", recovered.error().description());
    if (auto restarted = HLTDataProtectionManager::defaultManager().restartPendingDataProtectionOperations(); !restarted)
        HLT_LOG(kLogError, "Failed restarting pending data protection operations: %@", restarted.error().description());
}

// Does the build upgrade work first, then the restored system containers, then the group
// containers in multi-user mode. A failed migration is logged and doesn't stop the later steps.
void HLTClientConnection::rebootContainerManagerSetup() {
    if (auto status = HLTMigrationStatus::initForSystemMigration(); status && status->isBuildUpgrade()) {
        regenerateAllSystemContainerPaths();
        if (auto migrated = HLTHolletMigrator::sharedInstance().performSynchronousBuildUpgradeMigration(*status); !migrated)
            HLT_LOG(kLogError, "Failed to perform build upgrade migration : %@", migrated.error().description());
        // Written after the migration has returned, whether it succeeded or not.
        status->writeCurrentBuildInfoToDisk();
    }
    HLTMoveSystemContainersIntoPlace(*this);
    if (HLTIsMultiUserMode()) HLTGroupManager::defaultManager().reconcileGroupContainersOfType(kApplicationGroupType);
}

// Moves the transient directories to the death row and then looks for orphans in the container
// directories. Nothing here starts the deletion itself; deleteContainersOnDeathRowWithCompletion,
// which containerManagerCleanup calls, empties the death row.
void HLTClientConnection::rebootContainerManagerCleanup() {
    auto& config = HLTGlobalConfiguration::sharedInstance();
    // The failure text is a format that takes the path and then the error. A failed move is logged
    // and the next directory still gets its turn.
    auto toDeathRow = [&](const std::string& path, const char* failure) {
        if (auto moved = moveItemAtURLToDeathRow(path, true, false); !moved) HLT_LOG(kLogError, failure, path, moved.error().description());
    };
    toDeathRow(config.transientDirectory(), "Failed to delete shared transient URL %@ : %@");
    if (const std::string legacy = config.legacyTransientBundleDirectory(); !legacy.empty()) {
        HLT_LOG(kLogError, "Sentencing legacy transient bundle directory [%@] to final deletion", legacy);
        toDeathRow(legacy, "Failed to delete legacy shared transient bundle URL %@ : %@");
    }
    toDeathRow(config.transientBundleDirectory(), "Failed to delete shared transient bundle URL %@ : %@");
    auto& user = config.getPerUserConfigurationForCurrentMobileUser();
    // Per-user paths are touched only when the user's base directory exists.
    if (user.existsUserBaseDirectory()) {
        toDeathRow(user.transientDirectory(), "Failed to delete per-user transient URL %@ : %@");
        HLTEnumerateContainerClasses([&](std::uint64_t c) { cleanupOrphanedDataForUser(config.currentMobileUserId(), c); });
    }
    // These classes are cleaned under a fixed user, not the mobile user: system classes under the
    // system container user, the others under the bundle user.
    for (std::uint64_t c : {1, 3, 5, 8, 12, 13})
        cleanupOrphanedDataForUser(pc::isSystemClass(c) ? pc::kSystemContainerUserId : pc::kBundleUserId, c);
}

// Sends whatever doesn't belong in a class directory to the death row. An entry stays only if its
// name is plausible for a container and its metadata file is not missing. A UUID-named directory
// with metadata is kept, the same directory without metadata goes, and an entry called "scratch"
// goes whatever it contains.
void HLTClientConnection::cleanupOrphanedDataForUser(std::uint32_t user, std::uint64_t containerClass) {
    auto& fm = HLTFileManager::defaultManager();
    const std::string directory = HLTGlobalConfiguration::sharedInstance().containerDirectoryURLForUser(user, containerClass, false);
    auto items = fm.urlsForItemsInDirectoryAtURL(directory);
    if (!items) {
        // Error 2 is ENOENT: a class directory that doesn't exist has nothing to clean and is not
        // worth a log line.
        if (!isPosixError(items.error(), 2)) HLT_LOG(kLogError, "Failed to get items at %@ : %@", directory, items.error().description());
        return;
    }
    auto& whitelist = HLTWhitelist::sharedWhitelist();
    for (const std::string& item : *items) {
        const std::string name = lastPathComponent(item);
        // Classes 12 and 13 may also use well-known identifiers as directory names, so for them a
        // name that is not a UUID can still be a container.
        const bool candidate = common::Uuid::parse(name) || (containerClass == 12 && whitelist.systemContainerIdIsWellknown(name)) ||
                               (containerClass == 13 && whitelist.systemGroupContainerIdIsWellknown(name));
        if (candidate) {
            if (!fm.itemDoesNotExistAtURL(urlByAppending(item, kMetadataFileName))) continue;
            HLT_LOG(kLogError, "Deleting orphaned data missing a metadata file at: %@", item);
        }
        // The contents are printed before the move, while they are still at this path.
        if (HLTGlobalConfiguration::sharedInstance().isInternalImage()) {
            HLT_LOG(kLogError, "***INTERNAL BUILD REQUEST: If you see this, file a Bugrel in \"Hollet | all\" with the following data:");
            HLT_LOG(kLogError, "\tSomeone is writing invalid data to a container, which has now been orphaned. Here are the invalid files:");
            fm.printDirectoryStructureAtURL(item);
            HLT_LOG(kLogError, "***END INTERNAL BUILD REQUEST");
        }
        (void)moveItemAtURLToDeathRow(item, true, false);
    }
}

// Empties the global and per-user staging directories through the death row, then has the death
// row deleted. The entries are moved and the staging directories themselves stay.
void HLTClientConnection::containerManagerCleanup() {
    auto& config = HLTGlobalConfiguration::sharedInstance();
    auto& fm = HLTFileManager::defaultManager();
    const std::pair<std::string, const char*> stagings[] = {
        {config.stagingDirectory(), "Failed to get items at global staging URL: %@ : %@"},
        {config.getPerUserConfigurationForCurrentMobileUser().stagingDirectory(), "Failed to get items at per-user staging URL: %@ : %@"}};
    for (const auto& [staging, failure] : stagings) {
        // An empty path means there is no such staging directory to list.
        if (staging.empty()) continue;
        auto items = fm.urlsForItemsInDirectoryAtURL(staging);
        if (!items) {
            if (!isPosixError(items.error(), 2)) HLT_LOG(kLogError, failure, staging, items.error().description());
            continue;
        }
        // Passes false for the deletion thread, as the single call after the loop covers all the
        // moved entries.
        for (const std::string& item : *items) (void)moveItemAtURLToDeathRow(item, true, false);
    }
    // With no completion, the result of the deletion is not reported back here.
    deleteContainersOnDeathRowWithCompletion(nullptr);
}

}  // namespace hollet

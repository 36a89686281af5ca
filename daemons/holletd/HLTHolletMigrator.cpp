#include "daemons/holletd/HLTHolletMigrator.h"

#include <charconv>

#include "daemons/holletd/HLTClientConnection.h"
#include "daemons/holletd/HLTCodeSigningMapping.h"
#include "daemons/holletd/HLTContainerCache.h"
#include "daemons/holletd/HLTDaemonSupport.h"
#include "daemons/holletd/HLTDataProtectionChangeOperation.h"
#include "daemons/holletd/HLTWhitelist.h"
#include "libs/holletcontainer/HLTErrors.h"
#include "libs/holletcontainer/HLTFileManager.h"
#include "libs/holletcontainer/HLTGlobalConfiguration.h"
#include "libs/holletcontainer/HLTLog.h"
#include "libs/holletcontainer/HLTPropertyList.h"
#include "platform/containermanager/HolletProtocol.h"
#include "platform/device/Device.h"

namespace hollet {

namespace pc = platform::containermanager;
using common::Result;

namespace {

constexpr const char* kOldBundleLocation = "/private/var/mobile/Containers/Bundle";
constexpr std::uint32_t kOldLogUser = 501;

std::size_t rotatingLogFileCount() { return HLTGlobalConfiguration::sharedInstance().isInternalImage() ? 4 : 1; }

}  // namespace

bool HLTIsMultiUserMode() {
    auto flags = platform::device::Device::shared().property("MultiUserFlags");
    return flags && flags->asUInt64() && (*flags->asUInt64() & 0x80000000u);
}

HLTHolletMigrator& HLTHolletMigrator::sharedInstance() {
    static HLTHolletMigrator* const migrator = new HLTHolletMigrator();  // stateless, for the process
    return *migrator;
}

void HLTHolletMigrator::migrateLogs() {
    auto& fm = HLTFileManager::defaultManager();
    const std::string old = HLTGlobalConfiguration::sharedInstance().getPerUserConfigurationForUserId(kOldLogUser).oldLoggingPath();
    auto files = fm.urlsForItemsInDirectoryAtURL(old);
    if (!files) {
        if (!isPosixError(files.error(), 2)) HLT_LOG(kLogError, "Failed to get items for deletion: %@ : %@", old, files.error().description());
    } else {
        const std::string current = HLTGlobalConfiguration::sharedInstance().logDirectory();
        for (const std::string& file : *files) {
            const std::string extension = pathExtension(file);
            long n = 0;
            const bool numbered = !extension.empty() &&
                                  std::from_chars(extension.data(), extension.data() + extension.size(), n).ec == std::errc() && n >= 0;
            if (!numbered) n = 0;
            if (static_cast<unsigned long>(n) + 1 > rotatingLogFileCount()) continue;
            // An unnumbered log is the newest: it becomes ".1" beside the others.
            const std::string base = numbered ? lastPathComponent(deletingPathExtension(file)) : lastPathComponent(file);
            const std::string destination = urlByAppending(current, base + "." + std::to_string(n + 1));
            if (auto moved = fm.moveItemAtURL(file, destination); !moved)
                HLT_LOG(kLogError, "Failed to move to new logging directory from %@ : %@", file, moved.error().description());
        }
    }
    HLT_LOG(kLogNotice, "Migrated log files on %@", HLTMigrationStatus::currentBuildVersion());
    if (auto removed = fm.removeItemAtURL(old); !removed) HLT_LOG(kLogError, "Failed to remove old Log directory: %@", removed.error().description());
}

Result<void> HLTHolletMigrator::performSynchronousBuildUpgradeMigration(HLTMigrationStatus& status) {
    if (!HLTIsMultiUserMode()) migrateLogs();
    auto& fm = HLTFileManager::defaultManager();
    if (fm.itemExistsAtURL(kOldBundleLocation)) {
        HLT_LOG(kLogNotice, "Moving bundle containers from user to system location");
        if (auto moved = fm.moveItemAtURL(kOldBundleLocation, HLTGlobalConfiguration::sharedInstance().bundleDirectory()); !moved) {
            HLT_LOG(kLogError, "Failed to migrate to new bundle containers location : %@.  This is terrible.", moved.error().description());
            return moved;
        }
    }
    checkIfDeviceMayNeedSystemContainerACLMigration(status);
    if (auto migrated = performWhitelistMigration(); !migrated) {
        HLT_LOG(kLogError, "Failed to migrate whitelisted bundle containers : %@", migrated.error().description());
        return migrated;
    }
    return {};
}

Result<void> HLTHolletMigrator::performWhitelistMigration() {
    auto& cache = HLTContainerCache::sharedInstance();
    auto& whitelist = HLTWhitelist::sharedWhitelist();
    constexpr const char* kMethod = "-[HLTHolletMigrator _performWhitelistMigrationWithError:]";
    for (std::uint64_t containerClass : {12, 13}) {
        const std::string directory =
            HLTGlobalConfiguration::sharedInstance().containerDirectoryURLForUser(pc::kSystemContainerUserId, containerClass, false);
        auto containers = cache.allContainersForUser(pc::kSystemContainerUserId, containerClass, false);
        if (!containers) {
            HLT_LOG(kLogError, "Failed to get list of system containers for migration: (error= %@ : %lld)", containers.error().domain(),
                    static_cast<long long>(containers.error().code()));
            return common::fail(containers.error());
        }
        for (const HLTMetadataPtr& c : *containers) {
            if (c->identifier.empty() || !whitelist.containerIdIsWellknown(c->identifier, containerClass)) continue;
            const std::string target = urlByAppending(directory, *whitelist.wellknownContainerForId(c->identifier, containerClass));
            if (c->url.empty() || c->url == target) continue;
            HLT_LOG(kLogError, "Migrating well-known container %@ from %@ to %@", c->identifier, c->url, target);
            if (auto removed = cache.removeContainerForUser(pc::kSystemContainerUserId, containerClass, c->identifier, false); !removed) {
                HLT_LOG(kLogError, "%s: Failed to remove cache for whitelisted container %@: (error= %@: %lld)", kMethod, c->identifier,
                        removed.error().domain(), static_cast<long long>(removed.error().code()));
                return removed;
            }
            if (auto moved = HLTFileManager::defaultManager().moveItemAtURL(c->url, target); !moved) {
                HLT_LOG(kLogError, "%s: Failed to move system container %@ from %@ to whitelisted location %@: (error= %@: %lld)", kMethod,
                        c->identifier, c->url, target, moved.error().domain(), static_cast<long long>(moved.error().code()));
                return moved;
            }
            if (auto added = cache.addContainerMetadata(*c, pc::kSystemContainerUserId, target, false, true); !added) {
                HLT_LOG(kLogError, "%s: Failed to update cache for whitelisted container %@: (error= %@: %lld)", kMethod, c->identifier,
                        added.error().domain(), static_cast<long long>(added.error().code()));
                return common::fail(added.error());
            }
        }
    }
    return {};
}

void HLTHolletMigrator::checkIfDeviceMayNeedSystemContainerACLMigration(HLTMigrationStatus& status) {
    if (status.hasMigrationOccurredForType(kACLMigrationType)) return;
    auto& config = HLTGlobalConfiguration::sharedInstance();
    auto& fm = HLTFileManager::defaultManager();
    if (fm.itemDoesNotExistAtURL(config.globalContainerBaseURLWithContentClass(12, false)) &&
        fm.itemDoesNotExistAtURL(config.globalContainerBaseURLWithContentClass(13, false))) {
        HLT_LOG(kLogNotice, "No system containers requiring ACL migration");
        status.setMigrationCompleteForType(kACLMigrationType);
    }
}

Result<void> HLTHolletMigrator::performInternalACLMigration() {
    auto status = HLTMigrationStatus::initForSystemMigration();
    if (status && status->hasMigrationOccurredForType(kACLMigrationType)) return {};
    auto& fm = HLTFileManager::defaultManager();
    std::optional<common::Error> failure;
    for (auto [containerClass, message] : {std::pair{12, "Failed to set ACLs on system containers : %@"},
                                           std::pair{13, "Failed to set ACLs on system group containers : %@"}}) {
        const std::string directory = HLTGlobalConfiguration::sharedInstance().containerDirectoryURLForUser(
            pc::kSystemContainerUserId, static_cast<std::uint64_t>(containerClass), false);
        if (!fm.itemExistsAtURL(directory)) continue;
        if (auto done = fm.standardizeAllSystemContainerACLsAtURL(directory); !done) {
            HLT_LOG(kLogError, message, done.error().description());
            failure = done.error();
        }
    }
    if (failure) return common::fail(*failure);
    if (status) status->setMigrationCompleteForType(kACLMigrationType);
    return {};
}

Result<void> HLTHolletMigrator::performBundleContainerOwnershipMigration() {
    auto status = HLTMigrationStatus::initForSystemMigration();
    if (status && status->hasMigrationOccurredForType(kBundleMigrationType)) return {};
    HLT_LOG(kLogNotice, "Changing ownership of bundle container content.");
    const std::string bundles = HLTGlobalConfiguration::sharedInstance().bundleDirectory();
    if (auto owned = HLTFileManager::defaultManager().standardizeOwnershipAtURL(bundles, pc::kBundleUserId, pc::kBundleUserId); !owned)
        return common::fail(HLT_ERROR_OVER(ResultCode::ChangeOwnerFailed, owned.error(), "Failed to change owner of %@: %@", bundles,
                                           owned.error().description()));
    if (status) status->setMigrationCompleteForType(kBundleMigrationType);
    return {};
}

Result<void> HLTHolletMigrator::performPivrantorMigration() {
    HLT_LOG(kLogNotice, "Performing Data Migration on %@", HLTMigrationStatus::currentBuildVersion());
    std::optional<common::Error> failure;
    auto guarded = HLTGuardExceptions<void>(__func__, [&]() -> Result<void> {
        if (auto acl = performInternalACLMigration(); !acl) {
            HLT_LOG(kLogError, "Failed to migrate ACLs on system containers : %@", acl.error().description());
            failure = acl.error();
        }
        if (auto owned = performBundleContainerOwnershipMigration(); !owned) {
            HLT_LOG(kLogError, "Failed to migrate bundle containers to system location : %@", owned.error().description());
            failure = owned.error();
        }
        if (HLTCodeSigningMapping* mapping = HLTCodeSigningMapping::sharedInstance()) mapping->performAllCodeSigningMigrationAndReconciliation();
        return {};
    });
    if (failure) return common::fail(*failure);
    return guarded;
}

Result<HLTMetadataPtr> HLTHolletMigrator::bundleContainerForDataContainer(const HLTMetadata& container) {
    auto& cache = HLTContainerCache::sharedInstance();
    if (container.containerClass == 2) return cache.containerForUser(pc::kBundleUserId, 1, container.identifier, false);
    if (container.containerClass == 4) {
        HLTCodeSigningMapping* mapping = HLTCodeSigningMapping::sharedInstance();
        OptionalText parent = mapping ? mapping->parentIdentifierForChildIdentifier(container.identifier) : std::nullopt;
        if (!parent) return common::fail(HLT_ERROR_QUIET(ResultCode::NotFound, "Parent Container for: \"%@\" Not Found", container.identifier));
        return cache.containerForUser(pc::kBundleUserId, 1, *parent, false);
    }
    return common::fail(HLT_ERROR(ResultCode::UnhandledClass, "Passed an unexpected container type: %llu",
                                  static_cast<unsigned long long>(container.containerClass)));
}

void HLTHolletMigrator::setDataProtectionIfNecessaryOnContainer(const HLTMetadata& container) {
    auto bundle = bundleContainerForDataContainer(container);
    if (bundle) return;
    if (!isError(bundle.error(), ResultCode::NotFound)) {
        HLT_LOG(kLogError, "Error looking up bundle container for %@ : %@", container.identifier, bundle.error().description());
        return;
    }
    auto& manager = HLTDataProtectionManager::defaultManager();
    const int protectionClass = manager.intendedDataProtectionClassBasedOnEntitlementsForIdentifier(container.identifier);
    manager.setDataProtectionOnDataContainerForUser(
        container.uid, container.identifier, container.containerClass, protectionClass, false, false,
        [protectionClass, identifier = container.identifier, containerClass = container.containerClass, uid = container.uid](std::uint64_t number) {
            if (number != codeOf(ResultCode::Success))
                HLT_LOG(kLogError, "Error setting protection class %d on %@:%llu (%u) : %llu", protectionClass, identifier,
                        static_cast<unsigned long long>(containerClass), uid, static_cast<unsigned long long>(number));
        });
}

Result<void> HLTHolletMigrator::performPerUserPivrantForClientConnection(HLTClientConnection& client) {
    auto& config = HLTGlobalConfiguration::sharedInstance();
    const std::uint32_t user = config.currentMobileUserId();
    const std::string build = HLTMigrationStatus::currentBuildVersion();
    std::optional<common::Error> error, subdirectoryError;
    bool subdirectories = true, protection = true;
    auto guarded = HLTGuardExceptions<void>(__func__, [&]() -> Result<void> {
        HLT_LOG(kLogNotice, "Container data migration requested by %@ for current mobile user: %u",
                client.clientBundleIdentifier().value_or("(null)"), user);
        auto status = HLTMigrationStatus::initForMobileUserMigration();
        if (!status || !status->hasMigrationOccurredForType(kSubdirectoryMigrationType)) {
            HLT_LOG(kLogNotice, "Performing Per User Subdirectory Migration for %u on %@", user, build);
            HLTEnumerateContainerClasses([&](std::uint64_t containerClass) {
                auto containers = HLTContainerCache::sharedInstance().allContainersForUser(user, containerClass, false);
                if (!containers) {
                    HLT_LOG(kLogError, "Failed to fetch list of containers for userId: %u, class %ld : %@", user,
                            static_cast<long>(containerClass), containers.error().description());
                    error = containers.error();
                    subdirectories = false;
                    return;
                }
                for (const HLTMetadataPtr& c : *containers) {
                    if (auto recreated = client.recreateDefaultStructureForUser(c->uid, c->uuid, c->identifier, containerClass); !recreated) {
                        HLT_LOG(kLogError, "Failed to recreate container directory structure for %u:%ld:%@ : %@", user,
                                static_cast<long>(containerClass), c->identifier, recreated.error().description());
                        error = recreated.error();
                        subdirectories = false;
                    }
                }
            });
            if (subdirectories && status) status->setMigrationCompleteForType(kSubdirectoryMigrationType);
            HLT_LOG(kLogNotice, "Completed Per User Subdirectory Migration for %u on %@ : Success: %c", user, build,
                    subdirectories ? 'Y' : 'N');
        }
        HLT_LOG(kLogNotice, "Performing User Data Protection Migration for %u on %@", user, build);
        subdirectoryError = std::move(error);
        error.reset();
        for (std::uint64_t containerClass : {2, 4}) {
            auto containers = HLTContainerCache::sharedInstance().allContainersForUser(user, containerClass, false);
            if (!containers) {
                HLT_LOG(kLogError, "Failed to fetch list of data containers for userId: %u, class: %ld: %@", user,
                        static_cast<long>(containerClass), containers.error().description());
                error = containers.error();
                protection = false;
                continue;
            }
            for (const HLTMetadataPtr& c : *containers) setDataProtectionIfNecessaryOnContainer(*c);
        }
        HLT_LOG(kLogNotice, "Completed User Data Protection Migration for %u on %@ : Success: %c", user, build, protection ? 'Y' : 'N');
        return {};
    });
    if (!guarded) return guarded;
    if (subdirectories && protection) return {};
    // When only the subdirectory pass failed, its own error tells the caller why.
    if (error) return common::fail(*error);
    return common::fail(*subdirectoryError);
}

}  // namespace hollet

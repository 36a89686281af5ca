// The code-signing information of older files moves into the store once.
#include "daemons/holletd/HLTClientConnection.h"
#include "daemons/holletd/HLTCodeSigningMapping.h"
#include "daemons/holletd/HLTContainerCache.h"
#include "daemons/holletd/HLTGroupManager.h"
#include "daemons/holletd/HLTHolletMigrator.h"
#include "daemons/holletd/HLTLocks.h"
#include "daemons/holletd/HLTSQLiteDB.h"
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

constexpr const char* kMappingFile = "hlt_code_signing_info.plist";
constexpr const char* kLegacyEntitlementsFile = "hlt_entitlements.plist";
constexpr std::string_view kChildPluginsKey = "com.tamsor.Hollet.ChildPluginBundleIDs";
constexpr std::string_view kRegisteredByCallerKey = "com.tamsor.Hollet.EntitlementsRegisteredByCaller";
constexpr std::string_view kPlaceholderKey = "com.tamsor.Hollet.PlaceholderEntitlements";
constexpr std::uint32_t kLegacyMobileUser = 501;

std::string libraryFile(const char* name) {
    return urlByAppending(HLTGlobalConfiguration::sharedInstance().libraryDirectory(), name);
}

// Rewrites a legacy file with what could not be moved (so that it is tried again), or removes
// it when nothing is left; the removal's result.
common::Result<void> keepOnlyUnmoved(const std::string& file, const common::Dictionary& remaining) {
    if (remaining.empty()) return HLTFileManager::defaultManager().removeItemAtURL(file);
    if (auto written = writeDictionaryToURL(remaining, file, kWriteAtomic | kWriteFileProtectionNone); !written)
        HLT_LOG(kLogError, "Failed to keep unmigrated entries in %@: %@", file, written.error().description());
    return {};
}

}  // namespace

void HLTCodeSigningMapping::migrateFromMappingFileToDBIfNecessary() {
    const std::string file = libraryFile(kMappingFile);
    auto read = dictionaryWithContentsOfURL(file);
    if (!read) {
        if (!isPosixError(read.error(), 2))
            HLT_LOG(kLogError, "Failed to read code signing mapping file at %@ : %@", file, read.error().description());
        return;
    }
    HLT_LOG(kLogNotice, "Migrating code signing info from file to DB");
    std::uint16_t moved = 0, failed = 0;
    common::Dictionary unmoved;
    for (const auto& [identifier, serialized] : *read) {
        if (!serialized.dictionary()) {
            ++failed;
            unmoved[identifier] = serialized;
            continue;
        }
        auto added = db_->addCodeSigningEntry(HLTCodeSigningEntry::fromSerializedDictionary(*serialized.dictionary()), identifier);
        if (added) {
            ++moved;
        } else {
            HLT_LOG(kLogError, "Failed to migrate code signing entry for %@ : %@", identifier, added.error().description());
            ++failed;
            unmoved[identifier] = serialized;
        }
    }
    HLT_LOG(kLogNotice, "Successfully migrated %d entries, failed to migrate %d", moved, failed);
    if (moved == 0) return;
    if (auto removed = keepOnlyUnmoved(file, unmoved); !removed)
        HLT_LOG(kLogError, "Failed to remove legacy code signing mapping file: %@", removed.error().description());
}

void HLTCodeSigningMapping::performAllCodeSigningMigrationAndReconciliation() {
    AllIdentifiersLock writing(true);
    onQueue([&] {
        if (!HLTIsMultiUserMode()) migrateAppGroupIdsFromDataContainers();
        migrateDataFromLegacyEntitlementsFile();
        migrateCachedCodeSigningInfoFromBundleContainers();
        if (!HLTIsMultiUserMode()) HLTGroupManager::defaultManager().reconcileGroupContainersOfType(kApplicationGroupType);
    });
}

void HLTCodeSigningMapping::migrateAppGroupIdsFromDataContainers() {
    auto status = HLTMigrationStatus::initForSystemMigration();
    if (status && status->hasMigrationOccurredForType(kGroupIdMigrationType)) return;
    HLT_LOG(kLogNotice, "Performing group ID migration");
    auto& client = HLTClientConnection::sharedClientConnection();
    for (std::uint64_t containerClass : {2, 4, 6}) {
        auto containers = HLTContainerCache::sharedInstance().allContainersForUser(kLegacyMobileUser, containerClass, false);
        if (!containers) {
            HLT_LOG(kLogError, "Failed to fetch list of containers for userId: 501, class %ld : %@", static_cast<long>(containerClass),
                    containers.error().description());
            return;
        }
        for (const HLTMetadataPtr& c : *containers) {
            const common::Value* groups = c->infoValue(pc::kInfoGroupContainerIds);
            if (!groups) continue;
            HLT_LOG(kLogDebug, "Data container for userId: 501, identifier %@ references container IDs: %@", c->identifier, groups->description());
            auto record = db_->codeSigningEntryWithIdentifier(c->identifier);
            if (record) {
                HLT_LOG(kLogNotice, "Deleting app group entitlements for %@ because we already have them in mapping", c->identifier);
            } else if (isError(record.error(), ResultCode::NotInDatabase)) {
                HLT_LOG(kLogNotice, "Migrating app group entitlements for %@", c->identifier);
                common::Dictionary entitlements{{std::string(pc::kApplicationGroupsEntitlement), *groups}};
                HLTCodeSigningEntry entry(common::Dictionary{{std::string(pc::kCodeSigningEntitlementsKey), common::Value(entitlements)}},
                                          containerClass);
                entry.invalid = true;
                if (auto added = db_->addCodeSigningEntry(entry, c->identifier); !added)
                    HLT_LOG(kLogError, "Failed to write migrated group id info to DB for %@ : %@", c->identifier, added.error().description());
            } else {
                HLT_LOG(kLogError, "Error retrieving entry from DB with identifier %@ : %@", c->identifier, record.error().description());
            }
            if (auto cleared = client.setInfoValue(std::nullopt, std::string(pc::kInfoGroupContainerIds), c->uid, c->uuid, c->identifier,
                                                   c->containerClass, false);
                !cleared)
                HLT_LOG(kLogError, "Failed to clear group id metadata for %@ at %@ : %llu", c->identifier, c->url,
                        static_cast<unsigned long long>(errorNumber(cleared.error())));
        }
    }
    if (status) status->setMigrationCompleteForType(kGroupIdMigrationType);
}

void HLTCodeSigningMapping::migrateDataFromLegacyEntitlementsFile() {
    const std::string file = libraryFile(kLegacyEntitlementsFile);
    if (!HLTFileManager::defaultManager().itemExistsAtURL(file)) return;
    HLT_LOG(kLogNotice, "Performing legacy entitlement migration");
    auto read = dictionaryWithContentsOfURL(file);
    if (!read) {
        HLT_LOG(kLogError, "Entitlement File exists at %@, but we unexpectedly cant read it", file);
        return;
    }
    common::Dictionary entries = *read;
    auto take = [&](std::string_view key) {
        common::Value value;
        if (auto it = entries.find(key); it != entries.end()) {
            value = it->second;
            entries.erase(it);
        }
        return value;
    };
    const common::Value children = take(kChildPluginsKey), byCaller = take(kRegisteredByCallerKey), placeholders = take(kPlaceholderKey);
    common::Dictionary unmoved;
    for (const auto& [identifier, entitlements] : entries) {
        auto record = db_->codeSigningEntryWithIdentifier(identifier);
        if (record && !record->invalid) {
            HLT_LOG(kLogNotice, "Already have code signing info for %@.  No need to migrate legacy entitlements.", identifier);
            continue;
        }
        if (!record && !isError(record.error(), ResultCode::NotInDatabase)) {
            HLT_LOG(kLogError, "Error retrieving entry from DB with identifier %@ : %@", identifier, record.error().description());
            unmoved[identifier] = entitlements;
            continue;
        }
        HLT_LOG(kLogNotice, "Migrating legacy entitlements for %@", identifier);
        HLTCodeSigningEntry entry(common::Dictionary{{std::string(pc::kCodeSigningEntitlementsKey), entitlements}});
        if (const common::Array* list = children.arrayAt(identifier)) {
            entry.childBundleIdentifiers.emplace();
            for (const common::Value& c : *list)
                if (c.string()) entry.childBundleIdentifiers->push_back(*c.string());
        }
        entry.placeholder = placeholders.find(identifier) != nullptr;
        entry.registeredByCaller = byCaller.boolAt(identifier) == true;
        entry.invalid = !entry.registeredByCaller;
        if (auto added = db_->addCodeSigningEntry(entry, identifier); !added) {
            HLT_LOG(kLogError, "Failed to write migrated legacy info to DB for %@ : %@", identifier, added.error().description());
            unmoved[identifier] = entitlements;
        }
    }
    if (!unmoved.empty())
        for (auto [key, value] : {std::pair{kChildPluginsKey, &children}, std::pair{kRegisteredByCallerKey, &byCaller},
                                  std::pair{kPlaceholderKey, &placeholders}})
            if (!value->isNull()) unmoved[std::string(key)] = *value;
    if (auto removed = keepOnlyUnmoved(file, unmoved); !removed)
        HLT_LOG(kLogError, "Failed to remove legacy file at %@: %@", file, removed.error().description());
    HLT_LOG(kLogNotice, "Legacy entitlement migration completed");
}

void HLTCodeSigningMapping::migrateCachedCodeSigningInfoFromBundleContainers() {
    auto status = HLTMigrationStatus::initForSystemMigration();
    if (status && status->hasMigrationOccurredForType(kCodeSigningMigrationType)) return;
    HLT_LOG(kLogNotice, "Performing code signing migration");
    auto& client = HLTClientConnection::sharedClientConnection();
    for (std::uint64_t bundleClass : {1, 3, 5, 8}) {
        auto containers = HLTContainerCache::sharedInstance().allContainersForUser(pc::kBundleUserId, bundleClass, false);
        if (!containers) {
            HLT_LOG(kLogError, "Failed to fetch list of containers for class %llu : %@", static_cast<unsigned long long>(bundleClass),
                    containers.error().description());
            continue;
        }
        const std::uint64_t dataClass = bundleClass == 1 ? 2 : bundleClass == 3 ? 4 : bundleClass == 5 ? 6 : 0;
        for (const HLTMetadataPtr& c : *containers) {
            const common::Value* cached = c->infoValue(pc::kInfoCachedCodeSigningInfo);
            if (!cached || !cached->dictionary()) continue;
            auto record = db_->codeSigningEntryWithIdentifier(c->identifier);
            if (record && !record->invalid) {
                HLT_LOG(kLogNotice, "Deleting cached code signing info for %@ because we already have it in mapping", c->identifier);
            } else if (record || isError(record.error(), ResultCode::NotInDatabase)) {
                HLT_LOG(kLogNotice, "Migrating code signing info for %@", c->identifier);
                common::Dictionary info = *cached->dictionary();
                if (auto e = info.find("Entitlements"); e != info.end()) info[std::string(pc::kCodeSigningEntitlementsKey)] = e->second;
                if (auto added = db_->addCodeSigningEntry(HLTCodeSigningEntry(std::move(info), dataClass), c->identifier); !added)
                    HLT_LOG(kLogError, "Failed to write migrated cached cs info from bundle container to DB for %@ : %@", c->identifier,
                            added.error().description());
            } else {
                HLT_LOG(kLogError, "Error retrieving entry from DB with identifier %@ : %@", c->identifier, record.error().description());
            }
            if (auto cleared = client.setInfoValue(std::nullopt, std::string(pc::kInfoCachedCodeSigningInfo), pc::kBundleUserId, c->uuid,
                                                   c->identifier, c->containerClass, false);
                !cleared)
                HLT_LOG(kLogError, "Error setting info value for identifier: %@, Class: %llu: %llu", c->identifier,
                        static_cast<unsigned long long>(c->containerClass), static_cast<unsigned long long>(errorNumber(cleared.error())));
        }
    }
    if (status) status->setMigrationCompleteForType(kCodeSigningMigrationType);
}

}  // namespace hollet

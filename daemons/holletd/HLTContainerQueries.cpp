// Queries and maintenance of one container named by its full reference, and the renaming of
// every system container after a build upgrade.
#include <fcntl.h>

#include "common/fs/DeviceRoot.h"
#include "common/fs/FileTree.h"
#include "daemons/holletd/HLTClientConnection.h"
#include "daemons/holletd/HLTContainerCache.h"
#include "daemons/holletd/HLTDaemonSupport.h"
#include "daemons/holletd/HLTLocks.h"
#include "daemons/holletd/HLTWhitelist.h"
#include "libs/holletcontainer/HLTErrors.h"
#include "libs/holletcontainer/HLTFileManager.h"
#include "libs/holletcontainer/HLTLog.h"
#include "libs/holletcontainer/HLTPropertyList.h"
#include "platform/containermanager/HolletProtocol.h"

namespace hollet {

namespace pc = platform::containermanager;
using common::Result;

namespace {

Result<void> validateReference(std::uint32_t user, const std::optional<common::Uuid>& uuid, std::uint64_t containerClass) {
    if (!uuid || !pc::isValidClass(containerClass))
        return common::fail(HLT_ERROR(ResultCode::InvalidInput, "Can't act on an invalid object: userId: %u, UUID: %@, Class: %ld", user,
                                      uuid ? uuid->string() : "(null)", static_cast<long>(containerClass)));
    return {};
}

// The identifier lock of the container's metadata UUID, when asked for.
struct ReferenceLock {
    ReferenceLock(const common::Uuid& uuid, bool writer, bool take) {
        if (take) lock.emplace(uuid.string(), writer);
    }
    std::optional<IdentifierLock> lock;
};

}  // namespace

Result<HLTMetadataPtr> HLTClientConnection::findContainer(std::uint32_t user, const std::optional<common::Uuid>& uuid,
                                                          const OptionalText& identifier, std::uint64_t containerClass) {
    HLTMetadataPtr found =
        identifier ? HLTContainerCache::sharedInstance().containerForUser(user, containerClass, *identifier, uuid->string()) : nullptr;
    if (!found)
        return common::fail(HLT_ERROR(ResultCode::NotFound, "No Container with userId: %u UUID: %@, identifier: %@, Class: %ld", user,
                                      uuid->string(), identifier.value_or("(null)"), static_cast<long>(containerClass)));
    return found;
}

Result<void> HLTClientConnection::setInfoValue(const std::optional<common::Value>& value, const OptionalText& key, std::uint32_t user,
                                               const std::optional<common::Uuid>& uuid, const OptionalText& identifier,
                                               std::uint64_t containerClass, bool useLocking) {
    TRY(validateReference(user, uuid, containerClass));
    if (!key) return common::fail(HLT_ERROR(ResultCode::InvalidArgument, "Can't set nil or non-NSString key: %@", "(null)"));
    return HLTGuardExceptions<void>(__func__, [&]() -> Result<void> {
        ReferenceLock locked(*uuid, true, useLocking);
        TRY_ASSIGN(HLTMetadataPtr container, findContainer(user, uuid, identifier, containerClass));
        HLTMetadata changed = *container;
        common::Dictionary info = changed.info.value_or(common::Dictionary{});
        if (value) info[*key] = *value;
        else info.erase(*key);
        changed.info = std::move(info);
        TRY(changed.writeMetadataToDisk());
        if (auto added = HLTContainerCache::sharedInstance().addContainerMetadata(changed, user, changed.url, changed.transient, false); !added)
            return common::fail(HLT_ERROR_OVER(ResultCode::CacheAddFailed, added.error(), "Failed to add to cache: %@, url: %@, transient: %d",
                                               changed.description(), changed.url, changed.transient));
        return {};
    });
}

Result<common::Value> HLTClientConnection::infoValueForKey(const OptionalText& key, std::uint32_t user,
                                                           const std::optional<common::Uuid>& uuid, const OptionalText& identifier,
                                                           std::uint64_t containerClass, bool useLocking) {
    TRY(validateReference(user, uuid, containerClass));
    if (!key) return common::fail(HLT_ERROR(ResultCode::InvalidArgument, "Can't get nil or non-NSString key: %@", "(null)"));
    ReferenceLock locked(*uuid, false, useLocking);
    TRY_ASSIGN(HLTMetadataPtr container, findContainer(user, uuid, identifier, containerClass));
    const common::Value* value = container->infoValue(*key);
    if (!value) return common::fail(HLT_ERROR_QUIET(ResultCode::NoInfoValue, "Didn't find info value for key: %@", *key));
    return *value;
}

Result<HLTMetadataPtr> HLTClientConnection::metadataForUser(std::uint32_t user, const std::optional<common::Uuid>& uuid,
                                                            const OptionalText& identifier, std::uint64_t containerClass) {
    TRY(validateReference(user, uuid, containerClass));
    ReferenceLock locked(*uuid, false, true);
    return findContainer(user, uuid, identifier, containerClass);
}

Result<void> HLTClientConnection::recreateDefaultStructureForUser(std::uint32_t user, const std::optional<common::Uuid>& uuid,
                                                                  const OptionalText& identifier, std::uint64_t containerClass) {
    TRY(validateReference(user, uuid, containerClass));
    return HLTGuardExceptions<void>(__func__, [&]() -> Result<void> {
        ReferenceLock locked(*uuid, true, true);
        TRY_ASSIGN(HLTMetadataPtr container, findContainer(user, uuid, identifier, containerClass));
        auto directory = common::fs::openItem(container->url, O_RDONLY | O_DIRECTORY);
        if (!directory)
            return common::fail(HLT_ERROR(ResultCode::CreateDirectoryFailed, "Failed to create sub-dir for %@ at %@ (protClass: %d)",
                                          container->identifier, container->url, dataProtectionClassForContainerMetadata(*container)));
        TRY(createSubDirectories(directory->borrow(), *container));
        if (pc::isSystemClass(containerClass)) TRY(HLTFileManager::defaultManager().standardizeACLsForSystemContainerAtURL(container->url));
        return {};
    });
}

Result<void> HLTClientConnection::regenerateDirectoryUUIDForUser(std::uint32_t user, const std::optional<common::Uuid>& uuid,
                                                                 const OptionalText& identifier, std::uint64_t containerClass) {
    TRY(validateReference(user, uuid, containerClass));
    TRY_ASSIGN(HLTMetadataPtr container, findContainer(user, uuid, identifier, containerClass));
    return HLTGuardExceptions<void>(__func__, [&]() -> Result<void> {
        AllIdentifiersLock writing(true);
        if (!common::Uuid::parse(lastPathComponent(container->url)))
            return common::fail(HLT_ERROR(ResultCode::InvalidInput, "Non-UUID last path component: %@ for identifier: %@, userId: %u, Class: %ld",
                                          lastPathComponent(container->url), container->identifier, user, static_cast<long>(containerClass)));
        const std::string renamed = urlByAppending(deletingLastPathComponent(container->url), common::Uuid::random().string());
        if (auto moved = HLTFileManager::defaultManager().moveItemAtURL(container->url, renamed); !moved)
            return common::fail(HLT_ERROR_OVER(ResultCode::MoveToNewUuidFailed, moved.error(), "Failed to move dir: %@ to new UUID dir: %@",
                                               container->url, renamed));
        if (auto added = HLTContainerCache::sharedInstance().addContainerMetadata(*container, container->uid, renamed, container->transient, true);
            !added)
            return common::fail(HLT_ERROR_OVER(ResultCode::CacheAddFailed, added.error(), "Failed to add to cache: %@, url: %@, transient: %d",
                                               container->description(), renamed, container->transient));
        return {};
    });
}

void HLTClientConnection::regenerateAllSystemContainerPaths() {
    HLT_LOG(kLogNotice, "Rolling system container directory UUIDs on disk");
    for (std::uint64_t containerClass : {12, 13}) {
        auto containers = HLTContainerCache::sharedInstance().allContainersForUser(pc::kSystemContainerUserId, containerClass, false, false);
        if (!containers) {
            HLT_LOG(kLogError, "Failed to get list of system containers for migration: %@", containers.error().description());
            continue;
        }
        for (const HLTMetadataPtr& c : *containers) {
            if (c->identifier.empty() || HLTWhitelist::sharedWhitelist().containerIdIsWellknown(c->identifier, containerClass) ||
                c->identifier == "systemgroup.com.tamsor.veskanalytics")
                continue;
            if (!regenerateDirectoryUUIDForUser(pc::kSystemContainerUserId, c->uuid, c->identifier, containerClass))
                HLT_LOG(kLogError, "Failed to regenerate directory UUID for identifier: %@, class: %llu", c->identifier,
                        static_cast<unsigned long long>(containerClass));
        }
    }
}

std::pair<std::uint64_t, std::uint64_t> HLTClientConnection::diskUsageForUserId(std::uint32_t user, const std::optional<common::Uuid>& uuid,
                                                                                const OptionalText& identifier,
                                                                                std::uint64_t containerClass) {
    if (!uuid || !pc::isValidClass(containerClass)) {
        HLT_LOG(kLogError, "Can't act on an invalid object: userId: %u, UUID: %@, Class: %ld", user, uuid ? uuid->string() : "(null)",
                static_cast<long>(containerClass));
        return {0, codeOf(ResultCode::InvalidInput)};
    }
    const bool bundle = pc::isBundleClass(containerClass);
    IdentifierLock locked(uuid->string(), bundle);
    HLTMetadataPtr container =
        identifier ? HLTContainerCache::sharedInstance().containerForUser(user, containerClass, *identifier, uuid->string()) : nullptr;
    if (!container) {
        HLT_LOG(kLogError, "No Container with userId: %u UUID: %@, identifier: %@, Class: %ld", user, uuid->string(),
                identifier.value_or("(null)"), static_cast<long>(containerClass));
        return {0, codeOf(ResultCode::NotFound)};
    }
    const std::string key(pc::kInfoStaticDiskUsage);
    if (bundle) {
        auto stored = infoValueForKey(key, user, uuid, identifier, containerClass, false);
        if (stored && stored->isNumber()) return {stored->asUInt64().value_or(0), codeOf(ResultCode::Success)};
        if (!stored && !isError(stored.error(), ResultCode::NoInfoValue))
            HLT_LOG(kLogError, "Error looking up info value for userId: %u, identifier: %@, Class: %llu: %llu", user, container->identifier,
                    static_cast<unsigned long long>(containerClass), static_cast<unsigned long long>(errorNumber(stored.error())));
    }
    HLTTestLocks::sharedInstance().waitOnLock(2);
    const std::uint64_t usage = HLTFileManager::defaultManager().diskUsageForURL(container->url);
    if (bundle) {
        if (auto set = setInfoValue(common::Value::uint64(usage), key, user, uuid, identifier, containerClass, false); !set)
            HLT_LOG(kLogError, "Error setting info value for userId: %u, identifier: %@, Class: %llu: %llu", user, container->identifier,
                    static_cast<unsigned long long>(containerClass), static_cast<unsigned long long>(errorNumber(set.error())));
    }
    return {usage, codeOf(ResultCode::Success)};
}

}  // namespace hollet

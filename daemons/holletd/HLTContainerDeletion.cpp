// Deletion: staging containers onto the death row, emptying it, and wiping a data container.
#include "daemons/holletd/HLTClientConnection.h"
#include "daemons/holletd/HLTCodeSigningMapping.h"
#include "daemons/holletd/HLTContainerCache.h"
#include "daemons/holletd/HLTDaemonSupport.h"
#include "daemons/holletd/HLTLocks.h"
#include "daemons/holletd/HolletDaemon.h"
#include "libs/holletcontainer/HLTErrors.h"
#include "libs/holletcontainer/HLTFileManager.h"
#include "libs/holletcontainer/HLTGlobalConfiguration.h"
#include "libs/holletcontainer/HLTLog.h"
#include "libs/holletcontainer/HLTPropertyList.h"
#include "platform/containermanager/HolletProtocol.h"

namespace hollet {

namespace pc = platform::containermanager;
using common::Result;

Result<void> HLTClientConnection::stageForDeleteContainersWithUsers(const common::Array& users, const common::Array& uuids,
                                                                    const std::optional<common::Array>& identifiers,
                                                                    const common::Array& classes, bool useLocking) {
    const std::size_t identifierCount = identifiers ? identifiers->size() : 0;
    // Every entry needs its user too: the lists are parallel.
    if (uuids.size() != classes.size() || uuids.size() != identifierCount || users.size() != uuids.size())
        return common::fail(HLT_ERROR(ResultCode::InvalidInput,
                                      "Can't act on an invalid input: UUIDString count: %ld, class count: %ld, ID count: %ld",
                                      static_cast<long>(uuids.size()), static_cast<long>(classes.size()),
                                      static_cast<long>(identifierCount)));
    return HLTGuardExceptions<void>(__func__, [&]() -> Result<void> {
        AllIdentifiersLock writing(true, useLocking);
        auto& cache = HLTContainerCache::sharedInstance();
        auto& fm = HLTFileManager::defaultManager();
        for (std::size_t i = 0; i < uuids.size(); ++i) {
            const auto user = static_cast<std::uint32_t>(users[i].asUInt64().value_or(0));
            if (!classes[i].isNumber()) {
                HLT_ERROR(ResultCode::InvalidInput, "Can't act on an invalid object: class: %@", classes[i].description());
                continue;
            }
            const std::uint64_t containerClass = classes[i].asUInt64().value_or(0);
            const auto uuid = uuids[i].isUuid() ? uuids[i].asUuid() : std::nullopt;
            const std::string* identifier = (*identifiers)[i].string();
            if (!uuid || !identifier || !pc::isValidClass(containerClass)) {
                HLT_ERROR(ResultCode::InvalidInput, "Can't act on an invalid object: userId: %u, UUID: %@, ID: %@, Class: %ld", user,
                          uuids[i].description(), (*identifiers)[i].description(), static_cast<long>(containerClass));
                continue;
            }
            HLTMetadataPtr container = cache.containerForUser(user, containerClass, *identifier, uuid->string());
            if (!container) continue;
            const std::string destination =
                urlByAppending(HLTGlobalConfiguration::sharedInstance().deathrowDirectory(), lastPathComponent(container->url));
            if (auto moved = fm.moveItemAtURL(container->url, destination); !moved) {
                HLT_LOG(kLogDebug, "Couldn't stage for deletion from %@ to %@: %@", container->url, destination,
                        moved.error().description());
                if (auto removed = fm.removeItemAtURL(container->url); !removed) {
                    HLT_ERROR(ResultCode::RemoveContainerFailed, "Failed to delete container at %@: %@", container->url,
                              removed.error().description());
                    continue;
                }
            }
            // The records go only once the container has left: a container still in place keeps
            // the rights its code signature gave it.
            if (pc::isBundleClass(containerClass))
                if (HLTCodeSigningMapping* mapping = HLTCodeSigningMapping::sharedInstance())
                    mapping->removeCodeSigningDictionariesForIdentifierAndItsChildren(*identifier);
            if (auto removed = cache.removeContainerForUser(user, container->containerClass, container->identifier, container->transient);
                !removed)
                return common::fail(HLT_ERROR_OVER(ResultCode::CacheRemoveFailed, removed.error(),
                                                   "Failed to remove from cache id: %@, class: %ld, transient: %d",
                                                   container->identifier, static_cast<long>(container->containerClass),
                                                   container->transient));
        }
        return {};
    });
}

Result<void> HLTClientConnection::deleteContainerForUser(std::uint32_t user, const OptionalText& identifier,
                                                         std::uint64_t containerClass, bool transient) {
    auto container = createOrLookupContainerForUser(user, identifier, false, containerClass, transient, true);
    if (!container) {
        HLT_LOG(kLogError, "Failed to lookup existing container to delete-identifier: %@, class: %ld, transient: %d",
                identifier.value_or("(null)"), static_cast<long>(containerClass), transient);
        return common::fail(container.error());
    }
    const HLTMetadata& c = **container;
    return stageForDeleteContainersWithUsers({common::Value::uint32(c.uid)}, {common::Value(c.uuid)},
                                             common::Array{common::Value(c.identifier)}, {common::Value::uint64(c.containerClass)}, true);
}

void HLTClientConnection::deleteContainersOnDeathRowWithCompletion(common::OnceCallback<void(std::uint64_t)> completion) {
    HLTDispatchAsyncWithTransaction(HolletDaemon::shared().deathRowQueue(), [completion = std::move(completion)]() mutable {
        std::uint64_t result = codeOf(ResultCode::Success);
        const std::string deathRow = HLTGlobalConfiguration::sharedInstance().deathrowDirectory();
        auto items = HLTFileManager::defaultManager().urlsForItemsInDirectoryAtURL(deathRow);
        if (!items) {
            if (!isPosixError(items.error(), 2))
                result = errorNumber(HLT_ERROR_OVER(ResultCode::RemoveContainerFailed, items.error(),
                                                    "Failed to get items for deletion: %@ : %@", deathRow, items.error().description()));
        } else {
            for (const std::string& item : *items) {
                auto removed = sharedClientConnection().removeItemOrMoveToTempAtURL(item);
                if (!removed) result = errorNumber(HLT_ERROR_OVER(ResultCode::DestroyFailed, removed.error(), "Failed to destroy item at: %@", item));
            }
        }
        if (completion) std::move(completion)(result);
    });
}

Result<void> HLTClientConnection::removeItemOrMoveToTempAtURL(const std::string& path) {
    auto& fm = HLTFileManager::defaultManager();
    auto removed = fm.removeItemAtURL(path);
    if (removed || isPosixError(removed.error(), 2)) return {};
    HLT_LOG(kLogDebug, "Couldn't remove, so moving item to /tmp: %@ : %@", path, removed.error().description());
    // Into a directory of its own, so an item cannot take the place of one already there.
    auto place = fm.createTemporaryDirectoryInDirectoryURL("/tmp", "hollet.");
    if (place) {
        if (fm.moveItemAtURL(path, urlByAppending(*place, lastPathComponent(path)))) return {};
    }
    return common::fail(HLT_ERROR_OVER(ResultCode::MoveToTemporaryFailed, place ? removed.error() : place.error(),
                                       "Failed to move dir: %@ to: %@", path, "/tmp"));
}

Result<void> HLTClientConnection::moveItemAtURLToDeathRow(const std::string& path, bool, bool startDeletionThread) {
    auto& fm = HLTFileManager::defaultManager();
    auto unique = fm.createTemporaryDirectoryInDirectoryURL(HLTGlobalConfiguration::sharedInstance().deathrowDirectory());
    if (!unique)
        return common::fail(HLT_ERROR_OVER(ResultCode::AssetOperationFailed, unique.error(), "Failed to create unique directory at: %@", path));
    const std::string destination = urlByAppending(*unique, lastPathComponent(path));
    auto moved = fm.moveItemAtURL(path, destination);
    if (!moved) {
        if (isPosixError(moved.error(), 2)) return {};
        return common::fail(HLT_ERROR_OVER(ResultCode::AssetOperationFailed, moved.error(), "Failed to move item at: %@ to: %@", path,
                                           destination));
    }
    if (startDeletionThread) deleteContainersOnDeathRowWithCompletion(nullptr);
    return {};
}

Result<void> HLTClientConnection::deleteDataContainerContentForUser(std::uint32_t user, const OptionalText& identifier,
                                                                    std::uint64_t containerClass) {
    return HLTGuardExceptions<void>(__func__, [&]() -> Result<void> {
        if (!identifier) {
            HLT_LOG(kLogError, "Can't wipe container with nil identifier: %@, userId: %u", "(null)", user);
            return common::fail(HLT_ERROR_QUIET(ResultCode::WrongArgumentKind, "Can't wipe container with nil identifier"));
        }
        if (!pc::isDataClass(containerClass)) {
            HLT_LOG(kLogError, "Can't wipe container non-data container of type: %llu, identifier: %@, userId: %u",
                    static_cast<unsigned long long>(containerClass), *identifier, user);
            return common::fail(HLT_ERROR_QUIET(ResultCode::InvalidInput, "Can't wipe container"));
        }
        if (!unrestricted_) {
            if (containerClass != 4) {
                HLT_LOG(kLogError, "Can't wipe container with of type: %llu, identifier: %@, userId: %u",
                        static_cast<unsigned long long>(containerClass), *identifier, user);
                return common::fail(HLT_ERROR_QUIET(ResultCode::InvalidInput, "Can't wipe container"));
            }
            bool listed = false;
            if (wipeIdentifiers_)
                for (const common::Value& v : *wipeIdentifiers_) listed = listed || (v.string() && *v.string() == *identifier);
            if (!listed) {
                HLT_LOG(kLogError, "Not entitled to wipe container with identifier: %@", *identifier);
                return common::fail(HLT_ERROR_QUIET(ResultCode::NotEntitled, "Not entitled to wipe container"));
            }
        }
        allowOtherIdLookup_ = true;
        auto existing = createOrLookupContainerForUser(user, identifier, false, containerClass, false, true);
        if (!existing) {
            HLT_LOG(kLogError, "Failed to lookup existing container to wipe-identifier: %@", *identifier);
            return common::fail(existing.error());
        }
        auto fresh = createOrLookupContainerForUser(user, identifier, true, containerClass, true, true);
        if (!fresh) {
            HLT_LOG(kLogError, "Failed to create transient container for wipe-identifier: %@", *identifier);
            return common::fail(fresh.error());
        }
        auto replaced = replaceContainer((*existing)->uuid, (*fresh)->uuid, user, user, identifier, identifier, containerClass,
                                         containerClass, true, true);
        if (!replaced) HLT_LOG(kLogError, "Failed replace operation during delete all content");
        return replaced;
    });
}

}  // namespace hollet

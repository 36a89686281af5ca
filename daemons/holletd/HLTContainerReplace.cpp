// Replacing a container by another, through the replace journal, and the recovery at start-up.
#include <cstdlib>

#include "daemons/holletd/HLTClientConnection.h"
#include "daemons/holletd/HLTCodeSigningMapping.h"
#include "daemons/holletd/HLTContainerCache.h"
#include "daemons/holletd/HLTDaemonSupport.h"
#include "daemons/holletd/HLTLocks.h"
#include "libs/holletcontainer/HLTErrors.h"
#include "libs/holletcontainer/HLTFileManager.h"
#include "libs/holletcontainer/HLTGlobalConfiguration.h"
#include "libs/holletcontainer/HLTLog.h"
#include "libs/holletcontainer/HLTPropertyList.h"
#include "platform/containermanager/HolletProtocol.h"

namespace hollet {

namespace pc = platform::containermanager;
using common::Result;

namespace {

constexpr std::string_view kOldKey = "HLTReplaceOperationOldURL", kNewKey = "HLTReplaceOperationNewURL",
                           kStagingKey = "HLTReplaceOperationStagingURL", kDestKey = "HLTReplaceOperationDestURL";

struct ReplaceJournal {
    std::string oldURL, newURL, stagingURL, destinationURL;

    common::Dictionary dictionary() const {
        return {{std::string(kOldKey), common::Value(oldURL)},
                {std::string(kNewKey), common::Value(newURL)},
                {std::string(kStagingKey), common::Value(stagingURL)},
                {std::string(kDestKey), common::Value(destinationURL)}};
    }
};

Result<void> writeJournal(const std::string& journal, const ReplaceJournal& j) {
    if (j.oldURL.empty() || j.newURL.empty() || j.stagingURL.empty() || j.destinationURL.empty())
        return common::fail(HLT_ERROR(ResultCode::InvalidReplaceJournal, "Invalid Replace File Info: old: %@, new: %@, staging: %@, dest: %@",
                                      j.oldURL, j.newURL, j.stagingURL, j.destinationURL));
    if (auto written = writeDictionaryToURL(j.dictionary(), journal, kWriteAtomic | kWriteFileProtectionNone); !written)
        return common::fail(HLT_ERROR_OVER(ResultCode::WriteFailed, written.error(), "Failed to write replace dictionary to URL %@", journal));
    return {};
}

Result<ReplaceJournal> readJournal(const std::string& journal) {
    auto read = dictionaryWithContentsOfURL(journal);
    if (!read) {
        if (read.error().code() == kPropertyListFormatError)
            return common::fail(HLT_ERROR(ResultCode::ReplaceJournalUnreadable, "Bad Data in replace file: %@", journal));
        return common::fail(HLT_ERROR(ResultCode::ReplaceJournalUnreadable, "Failed to read replace file at URL %@", journal));
    }
    const common::Value d(*read);
    const std::string *o = d.stringAt(kOldKey), *n = d.stringAt(kNewKey), *s = d.stringAt(kStagingKey), *t = d.stringAt(kDestKey);
    auto shown = [&](std::string_view key) { return d.find(key) ? d.find(key)->description() : std::string("(null)"); };
    if (!o || !n || !s || !t || o->empty() || n->empty() || s->empty() || t->empty())
        return common::fail(HLT_ERROR(ResultCode::ReplaceJournalUnreadable, "Invalid replace data: Old: %@, New: %@, Staging: %@, Dest: %@",
                                      shown(kOldKey), shown(kNewKey), shown(kStagingKey), shown(kDestKey)));
    return ReplaceJournal{*o, *n, *s, *t};
}

// Puts the old content back when it left its place and the new content never arrived.
Result<void> moveBackIfStranded(const ReplaceJournal& j, const char* message) {
    auto& fm = HLTFileManager::defaultManager();
    if (fm.itemExistsAtURL(j.oldURL) || fm.itemExistsAtURL(j.destinationURL)) return {};
    HLT_LOG(kLogDebug, message, j.stagingURL, j.oldURL);
    if (auto moved = fm.moveItemAtURL(j.stagingURL, j.oldURL); !moved)
        return common::fail(HLT_ERROR_OVER(ResultCode::ReplaceJournalUnreadable, moved.error(), "Failed to recover replace move: %@ to %@",
                                           j.stagingURL, j.oldURL));
    return {};
}

}  // namespace

Result<void> HLTClientConnection::replaceContainer(const std::optional<common::Uuid>& oldUuid, const std::optional<common::Uuid>& newUuid,
                                                   std::uint32_t userOld, std::uint32_t userNew, const OptionalText& identifierOld,
                                                   const OptionalText& identifierNew, std::uint64_t classOld, std::uint64_t classNew,
                                                   bool preserveOldUUID, bool startDeletionThread) {
    if (!newUuid || !pc::isValidClass(classNew))
        return common::fail(HLT_ERROR(ResultCode::InvalidInput, "Can't act on an invalid object: new userId: %u, newUUID: %@, Class: %ld",
                                      userNew, newUuid ? newUuid->string() : "(null)", static_cast<long>(classNew)));
    if (!oldUuid && preserveOldUUID)
        return common::fail(HLT_ERROR(ResultCode::InvalidInput, "Can't have a nil oldContainerUUID when preserving the UUID"));
    if (oldUuid) {
        if (!pc::isValidClass(classOld))
            return common::fail(HLT_ERROR(ResultCode::InvalidInput, "Can't act on an invalid object: old userId: %u, oldUUID: %@, Class: %ld",
                                          userOld, oldUuid->string(), static_cast<long>(classOld)));
        if (classOld != classNew)
            return common::fail(HLT_ERROR(ResultCode::ClassesDiffer, "Can't replace containers of different class types: %ld and %ld",
                                          static_cast<long>(classOld), static_cast<long>(classNew)));
        if (userOld != userNew)
            return common::fail(HLT_ERROR(ResultCode::UserIdsDiffer, "Can't replace containers of different userIds: %u and %u", userOld,
                                          userNew));
    }
    return HLTGuardExceptions<void>(__func__, [&]() -> Result<void> {
        AllIdentifiersLock writing(true);
        return replaceLocked(oldUuid, *newUuid, userOld, userNew, identifierOld, identifierNew, classNew, preserveOldUUID,
                             startDeletionThread);
    });
}

Result<void> HLTClientConnection::replaceLocked(const std::optional<common::Uuid>& oldUuid, const common::Uuid& newUuid,
                                                std::uint32_t userOld, std::uint32_t userNew, const OptionalText& identifierOld,
                                                const OptionalText& identifierNew, std::uint64_t containerClass, bool preserveOldUUID,
                                                bool startDeletionThread) {
    auto& cache = HLTContainerCache::sharedInstance();
    auto& fm = HLTFileManager::defaultManager();
    auto& config = HLTGlobalConfiguration::sharedInstance();
    auto find = [&](std::uint32_t user, const OptionalText& identifier, const common::Uuid& uuid) -> Result<HLTMetadataPtr> {
        HLTMetadataPtr found = identifier ? cache.containerForUser(user, containerClass, *identifier, uuid.string()) : nullptr;
        if (!found)
            return common::fail(HLT_ERROR(ResultCode::NotFound, "No Container with userId: %u UUID: %@, identifier: %@, Class: %ld", user,
                                          uuid.string(), identifier.value_or("(null)"), static_cast<long>(containerClass)));
        return found;
    };
    HLTMetadataPtr old;
    if (oldUuid) {
        TRY_ASSIGN(old, find(userOld, identifierOld, *oldUuid));
    }
    TRY_ASSIGN(HLTMetadataPtr fresh, find(userNew, identifierNew, newUuid));
    if (old && old->url == fresh->url)
        return common::fail(HLT_ERROR(ResultCode::CannotReplaceItself, "Can't replace the same container at %@", fresh->url));
    const std::string directoryName = lastPathComponent(fresh->url);
    if (!common::Uuid::parse(directoryName))
        return common::fail(HLT_ERROR(ResultCode::InvalidPath, "Invalid URL (last path component not UUID): %@", fresh->url));
    const bool transient = old ? old->transient : false;
    const std::string destination =
        preserveOldUUID ? old->url : urlByAppending(config.containerDirectoryURLForUser(userNew, containerClass, transient), directoryName);
    if (!preserveOldUUID && fm.itemExistsAtURL(destination))
        return common::fail(HLT_ERROR(ResultCode::AlreadyExists, "Container already exists at %@", destination));

    std::optional<std::string> journal;
    ReplaceJournal record;
    bool newContentArrived = false;
    bool oldLeftCache = false;
    Result<void> result = HLTGuardExceptions<void>(__func__, [&]() -> Result<void> {
        if (old) {
            const std::string name = common::Uuid::random().string();
            journal = urlByAppending(config.replaceDirectory(), name + ".plist");
            record = {old->url, fresh->url, urlByAppending(config.stagingDirectoryURLForUser(userNew), name), destination};
            if (auto written = writeJournal(*journal, record); !written) {
                HLT_LOG(kLogError, "Failed to write replace file: %@", written.error().description());
                return written;
            }
            if (auto moved = fm.moveItemAtURL(old->url, record.stagingURL); !moved)
                return common::fail(HLT_ERROR_OVER(ResultCode::MoveOldToStagingFailed, moved.error(), "Failed to move old %@ to staging %@",
                                                   old->url, record.stagingURL));
            if (auto removed = cache.removeContainerForUser(userOld, containerClass, old->identifier, old->transient); !removed)
                return common::fail(HLT_ERROR_OVER(ResultCode::CacheRemoveFailed, removed.error(),
                                                   "Failed to remove from cache id: %@, class: %ld, transient: %d", old->identifier,
                                                   static_cast<long>(containerClass), old->transient));
            oldLeftCache = true;
            if (pc::isBundleClass(containerClass)) {
                if (HLTCodeSigningMapping* mapping = HLTCodeSigningMapping::sharedInstance()) {
                    if (auto invalidated = mapping->invalidateCodeSigningInfoForIdentifierAndItsChildren(old->identifier); !invalidated) {
                        HLT_LOG(kLogError, "Failed to invalidate code signing info for %@", old->identifier);
                        return invalidated;
                    }
                }
            }
        } else {
            auto live = cache.containerForUser(userNew, containerClass, fresh->identifier, false);
            if (live)
                return common::fail(HLT_ERROR(ResultCode::AlreadyExists, "Container with identifier: %@, class: %ld, transient: %d already exists",
                                              fresh->identifier, static_cast<long>(containerClass), false));
            if (!isError(live.error(), ResultCode::NotFound)) return common::fail(live.error());
        }
        if (auto moved = fm.moveItemAtURL(fresh->url, destination); !moved)
            return common::fail(HLT_ERROR_OVER(ResultCode::MoveNewToDestinationFailed, moved.error(), "Failed to replace: %@ with: %@ at: %@",
                                               old ? old->url : std::string("(null)"), fresh->url, destination));
        newContentArrived = true;
        if (auto removed = cache.removeContainerForUser(userNew, containerClass, fresh->identifier, fresh->transient); !removed)
            return common::fail(HLT_ERROR_OVER(ResultCode::CacheRemoveFailed, removed.error(),
                                               "Failed to remove from cache id: %@, class: %ld, transient: %d", fresh->identifier,
                                               static_cast<long>(containerClass), fresh->transient));
        HLTMetadata placed = *fresh;
        placed.url = destination;
        if (preserveOldUUID) {
            // The UUID is the container's identity on disk too: the cache reads it back.
            placed.uuid = *oldUuid;
            TRY(placed.writeMetadataToDisk());
        }
        if (auto added = cache.addContainerMetadata(placed, userNew, destination, transient, true); !added)
            return common::fail(HLT_ERROR_OVER(ResultCode::CacheAddFailed, added.error(), "Failed to add to cache: %@, url: %@, transient: %d",
                                               placed.description(), destination, transient));
        return {};
    });
    if (!journal) return result;
    if (!result && !newContentArrived) {
        // The old content waits in staging for a new content that will not come: back it goes.
        const bool exception = isError(result.error(), ResultCode::Exception);
        auto back = moveBackIfStranded(record, exception ? "Recovering from exception by moving: %@ to %@"
                                                         : "Recovering from failed replace by moving: %@ to %@");
        // After an exception the journal stays for the next start to recover from.
        if (!back && exception) std::quick_exit(1);
        if (!back) return back;
        if (oldLeftCache && fm.itemExistsAtURL(old->url))
            (void)cache.addContainerMetadata(*old, userOld, old->url, old->transient, true);
    }
    if (auto staged = moveItemAtURLToDeathRow(record.stagingURL, true, false); !staged)
        result = common::fail(HLT_ERROR_OVER(ResultCode::RemoveFailed, staged.error(), "Failed to remove staging dir: %@", record.stagingURL));
    if (auto discarded = moveItemAtURLToDeathRow(*journal, false, startDeletionThread); !discarded)
        result = common::fail(HLT_ERROR_OVER(ResultCode::RemoveFailed, discarded.error(), "Failed to remove replace file: %@", *journal));
    return result;
}

Result<void> HLTClientConnection::recoverFromReplaceOperations() {
    const std::string directory = HLTGlobalConfiguration::sharedInstance().replaceDirectory();
    auto items = HLTFileManager::defaultManager().urlsForItemsInDirectoryAtURL(directory);
    if (!items) {
        if (!isPosixError(items.error(), 2))
            HLT_LOG(kLogError, "Failed to get items at replace URL %@ : %@", directory, items.error().description());
        return {};
    }
    for (const std::string& item : *items) {
        if (auto journal = readJournal(item)) {
            HLT_LOG(kLogDebug, "Doing a replace of %@ with info: %@", item, common::Value(journal->dictionary()).description());
            TRY(moveBackIfStranded(*journal, "Recovering from failed replace by moving: %@ to %@"));
        }
        if (auto discarded = moveItemAtURLToDeathRow(item, false, false); !discarded)
            return common::fail(HLT_ERROR_OVER(ResultCode::RemoveFailed, discarded.error(), "Failed to remove replace file at %@", item));
    }
    return {};
}

}  // namespace hollet

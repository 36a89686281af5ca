#include "daemons/holletd/HLTDataProtectionChangeOperation.h"

#include <fcntl.h>

#include "common/core/Errno.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/TreeWalk.h"
#include "daemons/holletd/HLTClientConnection.h"
#include "daemons/holletd/HLTDaemonSupport.h"
#include "daemons/holletd/HLTLocks.h"
#include "daemons/holletd/HolletDaemon.h"
#include "libs/holletcontainer/HLTErrors.h"
#include "libs/holletcontainer/HLTFileManager.h"
#include "libs/holletcontainer/HLTGlobalConfiguration.h"
#include "libs/holletcontainer/HLTLog.h"
#include "libs/holletcontainer/HLTPropertyList.h"
#include "platform/containermanager/HolletProtocol.h"
#include "platform/keybag/KeyBag.h"

namespace hollet {

namespace pc = platform::containermanager;
using common::Result;

namespace {

constexpr std::string_view kIdentifierKey = "HLTDataOperationIdentifier", kClassKey = "HLTDataOperationContainerClass",
                           kUserKey = "HLTDataOperationUserId", kProtectionKey = "HLTDataOperationProtectionClass",
                           kChangeTypeKey = "HLTDataOperationChangeType", kRetryKey = "HLTDataOperationRetryIfLocked",
                           kInternalIdKey = "HLTDataOperationInternalID";

std::string shown(const common::Value* v) { return v ? v->description() : "(null)"; }

}  // namespace

HLTDataProtectionChangeOperation::HLTDataProtectionChangeOperation(HLTMetadataPtr container, int newClass, bool retryIfLocked,
                                                                   std::uint32_t changeType, std::optional<common::Uuid> internalChangeID,
                                                                   platform::Queue queue)
    : container_(std::move(container)), newClass_(newClass), changeType_(changeType), retryIfLocked_(retryIfLocked),
      internalChangeID_(internalChangeID.value_or(common::Uuid::random())), queue_(std::move(queue)) {}

std::string HLTDataProtectionChangeOperation::urlForProtectionOperationWithIdentifier(const std::string& identifier,
                                                                                      std::uint64_t containerClass, std::uint32_t user) {
    return urlByAppending(HLTGlobalConfiguration::sharedInstance().pendingUpdatesDirectory(),
                          identifier + "-" + std::to_string(containerClass) + "-" + std::to_string(user) + ".plist");
}

Result<common::Dictionary> HLTDataProtectionChangeOperation::readAndValidateDataProtectionUpdateAtURL(const std::string& url) {
    if (url.empty()) return common::fail(HLT_ERROR(ResultCode::InvalidArgument, "URL cannot be nil"));
    auto read = dictionaryWithContentsOfURL(url);
    if (!read) return common::fail(HLT_ERROR(ResultCode::ReadFailed, "Failed to read update info at URL %@", url));
    const common::Value d(*read);
    auto invalid = [&](const char* format, const common::Value* v) {
        return common::fail(HLT_ERROR(ResultCode::InvalidFileContent, format, shown(v), url));
    };
    if (!d.stringAt(kIdentifierKey)) return invalid("Invalid update info Identifier: %@ at %@", d.find(kIdentifierKey));
    const common::Value* c = d.find(kClassKey);
    if (!c || !c->isNumber() || !pc::isValidClass(c->asUInt64().value_or(0)))
        return common::fail(HLT_ERROR(ResultCode::InvalidFileContent, "Invalid update info container class: %ld at %@",
                                      static_cast<long>(c ? c->asInt64().value_or(0) : 0), url));
    for (auto [key, format] : {std::pair{kUserKey, "Invalid update info user id: %@ at %@"},
                               std::pair{kProtectionKey, "Invalid update info protection class: %@ at %@"},
                               std::pair{kChangeTypeKey, "Invalid update info change type: %@ at %@"}}) {
        if (!d.find(key) || !d.find(key)->isNumber()) return invalid(format, d.find(key));
    }
    const common::Value* retry = d.find(kRetryKey);
    if (!retry || !(retry->isNumber() || retry->isBool())) return invalid("Invalid update info retry: %@ at %@", retry);
    const std::string* id = d.stringAt(kInternalIdKey);
    if (!id) return invalid("Invalid update info UUID String: %@ at %@", d.find(kInternalIdKey));
    if (!common::Uuid::parse(*id))
        return common::fail(HLT_ERROR(ResultCode::InvalidFileContent, "Invalid update info UUID: %@ at %@", *id, url));
    return *read;
}

Result<std::shared_ptr<HLTDataProtectionChangeOperation>> HLTDataProtectionChangeOperation::dataProtectionChangeOperationAtURL(
    const std::string& url, platform::Queue queue) {
    auto read = readAndValidateDataProtectionUpdateAtURL(url);
    if (!read) {
        HLT_LOG(kLogError, "Failed to read data protection update at %@", url);
        return common::fail(read.error());
    }
    const common::Value d(*read);
    const auto user = static_cast<std::uint32_t>(d.uint64At(kUserKey).value_or(0));
    const std::string identifier = *d.stringAt(kIdentifierKey);
    const std::uint64_t containerClass = d.uint64At(kClassKey).value_or(0);
    auto container = HLTClientConnection::sharedClientConnection().createOrLookupContainerForUser(user, identifier, false, containerClass,
                                                                                                 false, true);
    if (!container)
        return common::fail(HLT_ERROR(ResultCode::NotFound, "Failed to lookup container metadata from file userId: %u, identifier: %@, Class: %llu : %llu",
                                      user, identifier, static_cast<unsigned long long>(containerClass),
                                      static_cast<unsigned long long>(errorNumber(container.error()))));
    const common::Value* retry = d.find(kRetryKey);
    return std::make_shared<HLTDataProtectionChangeOperation>(
        *container, static_cast<int>(d.int64At(kProtectionKey).value_or(0)), retry->asFlag().value_or(false),
        static_cast<std::uint32_t>(d.uint64At(kChangeTypeKey).value_or(0)), common::Uuid::parse(*d.stringAt(kInternalIdKey)), queue);
}

Result<void> HLTDataProtectionChangeOperation::deleteUpdateFileWithIdentifier(const std::string& identifier, std::uint64_t containerClass,
                                                                              std::uint32_t user) {
    const std::string url = urlForProtectionOperationWithIdentifier(identifier, containerClass, user);
    if (auto removed = HLTFileManager::defaultManager().removeItemAtURL(url); !removed) {
        HLT_LOG(kLogError, "Failed to remove data protection file at %@ : %@", url, removed.error().description());
        return removed;
    }
    return {};
}

Result<void> HLTDataProtectionChangeOperation::writeToDisk() {
    return queue_.syncValue([&]() -> Result<void> {
        if (!container_ || changeType_ == 0)
            return common::fail(HLT_ERROR(ResultCode::InvalidArgument, "Invalid Update Info: metadata: %@, changeType: %u",
                                          container_ ? container_->description() : "(null)", changeType_));
        const HLTMetadata& c = *container_;
        common::Dictionary d{{std::string(kIdentifierKey), common::Value(c.identifier)},
                             {std::string(kClassKey), common::Value::uint64(c.containerClass)},
                             {std::string(kUserKey), common::Value::uint32(c.uid)},
                             {std::string(kProtectionKey), common::Value::int32(newClass_)},
                             {std::string(kChangeTypeKey), common::Value::uint32(changeType_)},
                             {std::string(kRetryKey), common::Value(retryIfLocked_)},
                             {std::string(kInternalIdKey), common::Value(internalChangeID_.string())}};
        const std::string url = urlForProtectionOperationWithIdentifier(c.identifier, c.containerClass, c.uid);
        if (auto removed = HLTFileManager::defaultManager().removeItemAtURL(url); !removed)
            return common::fail(HLT_ERROR(ResultCode::RemoveFailed, "Failed to remove pending data protection file at %@", url));
        if (auto written = writeDictionaryToURL(d, url, kWriteAtomic | kWriteFileProtectionNone); !written)
            return common::fail(HLT_ERROR_OVER(ResultCode::WriteFailed, written.error(), "Failed to write data protection update dictionary to URL %@", url));
        return {};
    });
}

bool HLTDataProtectionChangeOperation::stillMostCurrentUpdate() {
    return queue_.syncValue([&] {
        const std::string url = urlForProtectionOperationWithIdentifier(container_->identifier, container_->containerClass, container_->uid);
        auto read = readAndValidateDataProtectionUpdateAtURL(url);
        if (!read) {
            HLT_LOG(kLogError, "Failed to read data protection update from %@", url);
            return false;
        }
        return common::Value(*read).stringAt(kInternalIdKey) && *common::Value(*read).stringAt(kInternalIdKey) == internalChangeID_.string();
    });
}

Result<void> HLTDataProtectionChangeOperation::deleteUpdateFile() {
    if (!stillMostCurrentUpdate()) {
        HLT_LOG(kLogNotice, "Nothing to delete because there is a newer update for user: %u, id: %@, containerClass: %llu", container_->uid,
                container_->identifier, static_cast<unsigned long long>(container_->containerClass));
        return {};
    }
    return queue_.syncValue([&] { return deleteUpdateFileWithIdentifier(container_->identifier, container_->containerClass, container_->uid); });
}

Result<void> HLTDataProtectionChangeOperation::runChangeOperation(bool& needToRetry) {
    return HLTGuardExceptions<void>(__func__, [&]() -> Result<void> {
        const HLTMetadata& c = *container_;
        IdentifierLock reading(c.uuid.string(), false);
        auto found = HLTClientConnection::sharedClientConnection().createOrLookupContainerForUser(c.uid, c.identifier, false, c.containerClass,
                                                                                                 false, false);
        if (!found)
            return common::fail(HLT_ERROR(ResultCode::NotFound, "Failed to lookup container to set data protection for userId: %u, identifier: %@, Class: %llu",
                                          c.uid, c.identifier, static_cast<unsigned long long>(c.containerClass)));
        if ((*found)->url != c.url)
            return common::fail(HLT_ERROR(ResultCode::InvalidPath,
                                          "Cancelling data protection operation because container path changed on disk. This indicates the app may have been updated and changed its protection level."));
        if (!stillMostCurrentUpdate())
            return common::fail(HLT_ERROR(ResultCode::Superseded,
                                          "Cancelling data protection operation because another more current operation on this container has taken precedence"));
        auto& fm = HLTFileManager::defaultManager();
        std::optional<common::Error> failure;
        for (const std::string& name : HLTGlobalConfiguration::appUserDataItemNames()) {
            const std::string item = urlByAppending(c.url, name);
            if (!fm.itemExistsAtURL(item)) continue;
            auto walked = common::fs::walkTree(common::fs::hostPath(item), [&](const common::fs::WalkEntry& e) {
                using K = common::fs::WalkEntryKind;
                const std::string path = common::fs::devicePathOf(e.path).value_or(e.path.string());
                int target = newClass_;
                HLTFileManager::ClassPredicate predicate;
                if (e.kind == K::DirectoryAfter && (changeType_ & kChangeDirectories)) {
                    predicate = [](int current) { return current != 2; };
                } else if (e.kind == K::File && (changeType_ & kChangeFiles)) {
                    if (target == 0) target = 3;
                    const bool neverWeaken = changeType_ & kChangeFilesNeverWeaken;
                    predicate = [target, neverWeaken](int current) {
                        return current != 2 && current != target && !(neverWeaken && target > current);
                    };
                } else if (e.kind == K::UnreadableDirectory || e.kind == K::StatusUnavailable) {
                    HLT_LOG(kLogError, "FTS returned error for %s : %s", path, common::deviceErrnoString(e.error));
                    return true;
                } else {
                    return true;
                }
                auto opened = e.open(O_RDONLY | O_NONBLOCK);
                if (!opened) {
                    failure = opened.error();
                    return false;
                }
                auto logged = [&, predicate](int current) {
                    if (!predicate(current)) return false;
                    HLT_LOG(kLogDebug, "Setting protection class of %s to %d", path, target);
                    return true;
                };
                if (auto set = fm.setDataProtectionClassOfItem(opened->borrow(), path, target, logged); !set) {
                    if (isPosixError(set.error(), 9)) {
                        HLT_LOG(kLogError, "Ignoring failure to set protection class to %d on %@ (mode 0%o): %@", target, path,
                                static_cast<unsigned>(e.status.st_mode & 07777), set.error().description());
                        return true;
                    }
                    failure = set.error();
                    return false;
                }
                return true;
            });
            if (!walked)
                return common::fail(HLT_POSIX_ERROR(static_cast<int>(walked.error().code()), "fts_open failed for %@ : %s", item,
                                                    common::deviceErrnoString(static_cast<int>(walked.error().code()))));
            if (failure) break;
        }
        if (!failure) return {};
        if (isPosixError(*failure, 1)) {
            // A refusal counts as the lock only while the device is locked; otherwise it is real.
            if (!platform::keybag::isUnlocked(platform::keybag::deviceLockState())) {
                needToRetry = true;
                return {};
            }
        }
        return common::fail(*failure);
    });
}

void HLTDataProtectionChangeOperation::performChangeOperation() {
    bool needToRetry = false;
    auto pass = runChangeOperation(needToRetry);
    const HLTMetadata& c = *container_;
    if (!pass) {
        needToRetry = false;
        HLT_LOG(kLogNotice, "Operation to update protection classes for user: %u, id: %@, containerClass: %llu to class %d failed with error %@",
                c.uid, c.identifier, static_cast<unsigned long long>(c.containerClass), newClass_, pass.error().description());
    }
    if (needToRetry && retryIfLocked_) {
        HLT_LOG(kLogNotice, "Retrying container protection update to %d on next unlock for user: %u, id: %@, containerClass: %llu", newClass_,
                c.uid, c.identifier, static_cast<unsigned long long>(c.containerClass));
        HLTDispatchAsyncWithTransaction(HolletDaemon::shared().lockStateQueue(), [self = shared_from_this()] {
            if (!self->retried_ && self->retryStartBlock_) self->retryStartBlock_();
            self->retried_ = true;
            self->performChangeOperation();
        });
        return;
    }
    std::optional<common::Error> error;
    if (!pass) error = pass.error();
    if (needToRetry)
        error = HLT_ERROR(ResultCode::LockedNotRetried,
                          "Tried to update user: %u, id: %@, containerClass: %llu to protection class %d, but was locked and didn't retry", c.uid,
                          c.identifier, static_cast<unsigned long long>(c.containerClass), newClass_);
    if (auto deleted = deleteUpdateFile(); !deleted) {
        HLT_LOG(kLogError, "Failed to delete update file for user: %u, id: %@, containerClass: %llu, protection class %d", c.uid, c.identifier,
                static_cast<unsigned long long>(c.containerClass), newClass_);
        error = deleted.error();
    }
    if (completionBlock_) completionBlock_(needToRetry, error);
}

}  // namespace hollet

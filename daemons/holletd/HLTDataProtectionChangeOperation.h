#pragma once
// One change of a data container's protection class over its user data ("Documents",
// "Library", "tmp", "Pursekit"), recorded first in its update file
// "PendingUpdates/<identifier>-<class>-<user>.plist" so that a start of the daemon finishes it.
// A pass meeting a locked device waits for the next unlock on the lock-state queue (when asked
// to retry); a newer request for the container replaces the update file, and an older
// operation that finds another internal ID there cancels itself (69).
//
// Change type bits: 1 directories, 2 regular files, 4 never weaken a file. A class-2 item keeps
// its class; a file gets class 3 when the new class is 0. Update files are read, written and
// removed only on `queue` (the manager's file queue).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/core/Callback.h"
#include "common/core/Result.h"
#include "daemons/holletd/HLTMetadata.h"
#include "platform/dispatch/Queue.h"

namespace hollet {

inline constexpr std::uint32_t kChangeDirectories = 1, kChangeFiles = 2, kChangeFilesNeverWeaken = 4;

class HLTDataProtectionChangeOperation : public std::enable_shared_from_this<HLTDataProtectionChangeOperation> {
public:
    using Completion = std::function<void(bool wasLocked, std::optional<common::Error> error)>;

    HLTDataProtectionChangeOperation(HLTMetadataPtr container, int newClass, bool retryIfLocked, std::uint32_t changeType,
                                     std::optional<common::Uuid> internalChangeID, platform::Queue queue);
    static common::Result<std::shared_ptr<HLTDataProtectionChangeOperation>> dataProtectionChangeOperationAtURL(
        const std::string& url, platform::Queue queue);
    static common::Result<common::Dictionary> readAndValidateDataProtectionUpdateAtURL(const std::string& url);
    static std::string urlForProtectionOperationWithIdentifier(const std::string& identifier, std::uint64_t containerClass,
                                                               std::uint32_t user);
    static common::Result<void> deleteUpdateFileWithIdentifier(const std::string& identifier, std::uint64_t containerClass,
                                                               std::uint32_t user);

    common::Result<void> writeToDisk();
    // Runs to its end or to its wait for the next unlock; reports through the completion.
    void performChangeOperation();

    const HLTMetadataPtr& dataContainerMetadata() const { return container_; }
    int newDataProtectionClass() const { return newClass_; }
    std::uint32_t changeType() const { return changeType_; }
    bool retryIfLocked() const { return retryIfLocked_; }
    bool retried() const { return retried_; }
    const common::Uuid& internalChangeID() const { return internalChangeID_; }
    void setRetryStartBlock(std::function<void()> block) { retryStartBlock_ = std::move(block); }
    void setCompletionBlock(Completion block) { completionBlock_ = std::move(block); }

private:
    bool stillMostCurrentUpdate();
    common::Result<void> deleteUpdateFile();
    // One pass; true in `needToRetry` when a locked device stopped it.
    common::Result<void> runChangeOperation(bool& needToRetry);

    HLTMetadataPtr container_;
    int newClass_;
    std::uint32_t changeType_;
    bool retryIfLocked_;
    bool retried_ = false;
    common::Uuid internalChangeID_;
    platform::Queue queue_;
    std::function<void()> retryStartBlock_;
    Completion completionBlock_;
};

class HLTDataProtectionManager {
public:
    static HLTDataProtectionManager& defaultManager();
    HLTDataProtectionManager();

    // The completion gets the error number (1 success), possibly before this returns.
    void setDataProtectionOnDataContainerForUser(std::uint32_t user, const std::optional<std::string>& identifier,
                                                 std::uint64_t containerClass, int protectionClass, bool isSecondOrThirdPartyApp,
                                                 bool retryIfLocked, common::OnceCallback<void(std::uint64_t)> completion);
    common::Result<void> restartPendingDataProtectionOperations();
    int intendedDataProtectionClassBasedOnEntitlementsForIdentifier(const std::string& identifier);
    const platform::Queue& protectionOperationFileQueue() const { return fileQueue_; }

private:
    void startDataProtectionChangeOperation(std::shared_ptr<HLTDataProtectionChangeOperation> operation,
                                            common::OnceCallback<void(std::uint64_t)> completion);

    platform::Queue fileQueue_;
};

}  // namespace hollet

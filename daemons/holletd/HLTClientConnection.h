#pragma once
// The admitted client of one request, and the container operations it may ask for. The
// dispatcher (HLTDispatcher.h) makes one per request from the caller's attested signing
// identifier and entitlements; the daemon's own unrestricted instance
// (sharedClientConnection) serves start-up, the boot work and the kernel upcall.
//
// Operations run on the caller's thread and serialise on the identifier locks (HLTLocks.h).
// They report failures as errors whose code is the request's result (HolletProtocol.h).

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/core/Callback.h"
#include "common/core/Fd.h"
#include "common/core/Result.h"
#include "common/value/Value.h"
#include "daemons/holletd/HLTMetadata.h"

namespace hollet {

using OptionalText = std::optional<std::string>;

class HLTClientConnection {
public:
    HLTClientConnection(OptionalText bundleId, std::uint32_t clientUserId, bool entitled, bool allowOtherIdLookup, bool unrestricted,
                        std::optional<common::Dictionary> lookup, std::optional<common::Array> entitledWipeIdentifiers);
    HLTClientConnection(OptionalText bundleId, bool unrestricted);
    // "com.tamsor.holletd.internal", entitled and unrestricted; shared by the daemon's own work.
    static HLTClientConnection& sharedClientConnection();

    bool entitled() const { return entitled_; }
    bool allowOtherIdLookup() const { return allowOtherIdLookup_; }
    void setAllowOtherIdLookup(bool allow) { allowOtherIdLookup_ = allow; }
    bool allowGroupIdLookup() const { return allowGroupIdLookup_; }
    void setAllowGroupIdLookup(bool allow) { allowGroupIdLookup_ = allow; }
    bool unrestricted() const { return unrestricted_; }
    void setUnrestricted(bool unrestricted) { unrestricted_ = unrestricted; }
    const OptionalText& clientBundleIdentifier() const { return bundleId_; }
    std::uint32_t clientUserId() const { return clientUserId_; }
    const std::optional<common::Array>& entitledWipeIdentifiers() const { return wipeIdentifiers_; }
    const std::optional<common::Dictionary>& lookup() const { return lookup_; }

    // The identifiers the lookup entitlement lists for the class (its string elements; an empty
    // set for a value that is not an array); none for a class without a short name or a client
    // without the entitlement.
    std::optional<std::set<std::string>> lookupForContainerClass(std::uint64_t containerClass);
    bool isEntitledForLookupWithClass(std::uint64_t containerClass, const std::string& identifier);

    // ---- Create, look up, list ----
    common::Result<HLTMetadataPtr> createOrLookupContainerForUser(std::uint32_t user, const OptionalText& identifier,
                                                                  bool createIfNecessary, std::uint64_t containerClass,
                                                                  bool transient, bool useLocking);
    common::Result<std::vector<HLTMetadataPtr>> containersForUser(std::uint32_t user, std::uint64_t containerClass, bool transient);
    // The default sub-directories of a container's directory (open at `directory`).
    common::Result<void> createSubDirectories(common::BorrowedFd directory, const HLTMetadata& metadata);
    int dataProtectionClassForContainerMetadata(const HLTMetadata& metadata);

    // ---- Replace ----
    common::Result<void> replaceContainer(const std::optional<common::Uuid>& oldUuid, const std::optional<common::Uuid>& newUuid,
                                          std::uint32_t userOld, std::uint32_t userNew, const OptionalText& identifierOld,
                                          const OptionalText& identifierNew, std::uint64_t classOld, std::uint64_t classNew,
                                          bool preserveOldUUID, bool startDeletionThread);
    common::Result<void> recoverFromReplaceOperations();

    // ---- Delete ----
    common::Result<void> stageForDeleteContainersWithUsers(const common::Array& users, const common::Array& uuids,
                                                           const std::optional<common::Array>& identifiers,
                                                           const common::Array& classes, bool useLocking);
    common::Result<void> deleteContainerForUser(std::uint32_t user, const OptionalText& identifier, std::uint64_t containerClass,
                                                bool transient);
    // Empties the death row on its queue; `completion` (may be null) gets the result there.
    void deleteContainersOnDeathRowWithCompletion(common::OnceCallback<void(std::uint64_t)> completion);
    common::Result<void> moveItemAtURLToDeathRow(const std::string& path, bool isDirectory, bool startDeletionThread);
    common::Result<void> removeItemOrMoveToTempAtURL(const std::string& path);
    common::Result<void> deleteDataContainerContentForUser(std::uint32_t user, const OptionalText& identifier,
                                                           std::uint64_t containerClass);

    // ---- Queries and maintenance ----
    common::Result<void> setInfoValue(const std::optional<common::Value>& value, const OptionalText& key, std::uint32_t user,
                                      const std::optional<common::Uuid>& uuid, const OptionalText& identifier,
                                      std::uint64_t containerClass, bool useLocking);
    common::Result<common::Value> infoValueForKey(const OptionalText& key, std::uint32_t user, const std::optional<common::Uuid>& uuid,
                                                  const OptionalText& identifier, std::uint64_t containerClass, bool useLocking);
    common::Result<HLTMetadataPtr> metadataForUser(std::uint32_t user, const std::optional<common::Uuid>& uuid,
                                                   const OptionalText& identifier, std::uint64_t containerClass);
    common::Result<void> recreateDefaultStructureForUser(std::uint32_t user, const std::optional<common::Uuid>& uuid,
                                                         const OptionalText& identifier, std::uint64_t containerClass);
    common::Result<void> regenerateDirectoryUUIDForUser(std::uint32_t user, const std::optional<common::Uuid>& uuid,
                                                        const OptionalText& identifier, std::uint64_t containerClass);
    void regenerateAllSystemContainerPaths();
    // The usage, and the error number (1 when it succeeded).
    std::pair<std::uint64_t, std::uint64_t> diskUsageForUserId(std::uint32_t user, const std::optional<common::Uuid>& uuid,
                                                               const OptionalText& identifier, std::uint64_t containerClass);

    // ---- Assets, shared content, network extension, retry test ----
    common::Result<std::string> userManagedAssetsPathForUser(std::uint32_t user, const OptionalText& identifier, bool isRelative,
                                                            bool createIfNecessary, bool* existed);
    common::Result<void> deleteUserManagedAssetForUser(std::uint32_t user, const OptionalText& identifier,
                                                       const OptionalText& relativePath);
    common::Result<std::string> stageSharedContentForIdentifier(const OptionalText& identifier, const OptionalText& source,
                                                               const OptionalText& destination);
    common::Result<void> setNetworkExtensionForUser(std::uint32_t user, const OptionalText& identifier, std::uint64_t containerClass);
    // Exits the daemon instead of returning while exits remain.
    std::uint64_t retryTestForUser(std::uint32_t user, std::uint64_t numberOfCrashes);

    // ---- Boot ----
    void containerManagerSetup();
    void containerManagerCleanup();
    void rebootContainerManagerSetup();
    void rebootContainerManagerCleanup();
    void cleanupOrphanedDataForUser(std::uint32_t user, std::uint64_t containerClass);

private:
    common::Result<HLTMetadataPtr> createContainer(std::uint32_t user, const std::string& identifier, std::uint64_t containerClass,
                                                   bool transient);
    common::Result<void> checkLookupPermission(std::uint64_t containerClass, const std::string& identifier);
    common::Result<HLTMetadataPtr> findContainer(std::uint32_t user, const std::optional<common::Uuid>& uuid,
                                                 const OptionalText& identifier, std::uint64_t containerClass);
    common::Result<void> replaceLocked(const std::optional<common::Uuid>& oldUuid, const common::Uuid& newUuid, std::uint32_t userOld,
                                       std::uint32_t userNew, const OptionalText& identifierOld, const OptionalText& identifierNew,
                                       std::uint64_t containerClass, bool preserveOldUUID, bool startDeletionThread);

    OptionalText bundleId_;
    std::uint32_t clientUserId_ = 0;
    bool entitled_ = false;
    bool allowOtherIdLookup_ = false;
    bool allowGroupIdLookup_ = false;
    bool unrestricted_ = false;
    std::optional<common::Dictionary> lookup_;
    std::optional<common::Array> wipeIdentifiers_;
    std::map<std::string, std::set<std::string>, std::less<>> sanitizedLookup_;
};

// An identifier the daemon can use as a name: not empty, ".", "..", and without "/" or NUL.
bool isUsableIdentifier(const std::string& identifier);

}  // namespace hollet

// Create or look up a container, and list a class's containers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/core/Errno.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/FileTree.h"
#include "daemons/holletd/HLTClientConnection.h"
#include "daemons/holletd/HLTCodeSigningMapping.h"
#include "daemons/holletd/HLTContainerCache.h"
#include "daemons/holletd/HLTDaemonSupport.h"
#include "daemons/holletd/HLTDataProtectionChangeOperation.h"
#include "daemons/holletd/HLTLocks.h"
#include "daemons/holletd/HLTWhitelist.h"
#include "libs/holletcontainer/HLTErrors.h"
#include "libs/holletcontainer/HLTFileManager.h"
#include "libs/holletcontainer/HLTGlobalConfiguration.h"
#include "libs/holletcontainer/HLTLog.h"
#include "libs/holletcontainer/HLTPropertyList.h"
#include "platform/containermanager/HolletProtocol.h"
#include "platform/device/Device.h"
#include "platform/device/ProtectedFile.h"

namespace hollet {

namespace pc = platform::containermanager;
using common::Result;
using common::UniqueFd;

namespace {

HLTMetadataPtr existedCopy(const HLTMetadataPtr& cached) {
    auto copy = std::make_shared<HLTMetadata>(*cached);
    copy->existed = true;
    return copy;
}

// The top-level directory of a new container, made in the staging directory beneath a
// descriptor; its owner is set last, once everything inside is in place.
Result<UniqueFd> makeTopLevelDirectory(const std::string& staging, const std::string& name) {
    TRY_ASSIGN(UniqueFd parent, common::fs::openItem(staging, O_RDONLY | O_DIRECTORY));
    return HLTFileManager::defaultManager().createDirectoryBeneath(parent.borrow(), name, 0755, 0, 0);
}

}  // namespace

Result<void> HLTClientConnection::checkLookupPermission(std::uint64_t containerClass, const std::string& identifier) {
    auto& whitelist = HLTWhitelist::sharedWhitelist();
    const bool own = bundleId_ && *bundleId_ == identifier;
    if (!(own || allowOtherIdLookup_ || (pc::isGroupClass(containerClass) && allowGroupIdLookup_) || unrestricted_ ||
          isEntitledForLookupWithClass(containerClass, identifier) ||
          whitelist.isLookupWhitelistedFromCodeSignIdentifier(bundleId_, containerClass, identifier)))
        return common::fail(HLT_ERROR(ResultCode::NotEntitled, "%@ not entitled to retrieve container class %ld with identifier %@",
                                      bundleId_.value_or("(null)"), static_cast<long>(containerClass), identifier));
    if (allowOtherIdLookup_ || containerClass != 12) return {};
    if (unrestricted_ || isEntitledForLookupWithClass(12, identifier) ||
        whitelist.isLookupWhitelistedFromCodeSignIdentifier(bundleId_, 12, identifier))
        return {};
    HLTCodeSigningMapping* mapping = HLTCodeSigningMapping::sharedInstance();
    if (own && mapping && mapping->identifierHasSystemContainer(identifier)) return {};
    return common::fail(HLT_ERROR(ResultCode::NotEntitled, "%@ not entitled for system container with identifier %@",
                                  bundleId_.value_or("(null)"), identifier));
}

Result<HLTMetadataPtr> HLTClientConnection::createOrLookupContainerForUser(std::uint32_t user, const OptionalText& identifier,
                                                                           bool createIfNecessary, std::uint64_t containerClass,
                                                                           bool transient, bool useLocking) {
    return HLTGuardExceptions<HLTMetadataPtr>(__func__, [&]() -> Result<HLTMetadataPtr> {
        if (!identifier || !isUsableIdentifier(*identifier) || !pc::isValidClass(containerClass))
            return common::fail(HLT_ERROR(ResultCode::InvalidInput, "Can't act on an invalid object: userId: %u, ID: %@, class: %ld", user,
                                          identifier.value_or("(null)"), static_cast<long>(containerClass)));
        if (!HLTIsUserIdValidForClass(containerClass, user))
            return common::fail(HLT_ERROR(ResultCode::InvalidInput, "Invalid userId %u for class %ld, ID: %@", user,
                                          static_cast<long>(containerClass), *identifier));
        TRY(checkLookupPermission(containerClass, *identifier));
        auto& cache = HLTContainerCache::sharedInstance();
        if (!transient) {
            AllIdentifiersLock reading(false, useLocking);
            auto found = cache.containerForUser(user, containerClass, *identifier, false);
            if (found) return existedCopy(*found);
            if (!isError(found.error(), ResultCode::NotFound)) return common::fail(found.error());
        }
        if (!createIfNecessary)
            return common::fail(HLT_ERROR_QUIET(ResultCode::NotFound, "Container with identifier: \"%@\" Not Found", *identifier));
        AllIdentifiersLock writing(true, useLocking);
        auto again = cache.containerForUser(user, containerClass, *identifier, transient);
        if (again && !transient) return existedCopy(*again);
        if (again) {
            const std::string old = (*again)->url;
            if (auto moved = moveItemAtURLToDeathRow(old, true, true); !moved)
                return common::fail(HLT_ERROR_OVER(ResultCode::RemoveTransientFailed, moved.error(),
                                                   "Failed to remove transient container at %@", old));
        } else if (!isError(again.error(), ResultCode::NotFound)) {
            return common::fail(again.error());
        }
        return createContainer(user, *identifier, containerClass, transient);
    });
}

Result<HLTMetadataPtr> HLTClientConnection::createContainer(std::uint32_t user, const std::string& identifier,
                                                           std::uint64_t containerClass, bool transient) {
    auto& config = HLTGlobalConfiguration::sharedInstance();
    const std::string directoryName = common::Uuid::random().string();
    const std::string staging = urlByAppending(config.stagingDirectoryURLForUser(user), directoryName);
    bool stagingIsOurs = true;
    auto built = [&]() -> Result<HLTMetadataPtr> {
        auto top = makeTopLevelDirectory(deletingLastPathComponent(staging), directoryName);
        if (!top)
            return common::fail(HLT_ERROR_OVER(ResultCode::CreateStagingFailed, top.error(), "Failed to create staging dir at %@ : %@",
                                               staging, top.error().description()));
        HLTMetadata metadata;
        metadata.uid = user;
        metadata.uuid = common::Uuid::random();
        metadata.containerClass = containerClass;
        metadata.identifier = identifier;
        metadata.url = staging;
        TRY(metadata.writeMetadataToDisk());
        if (pc::isSystemClass(containerClass)) TRY(HLTFileManager::defaultManager().setTopLevelSystemContainerACL(top->borrow(), staging));
        TRY(createSubDirectories(top->borrow(), metadata));
        const uid_t owner = pc::isBundleClass(containerClass) ? pc::kBundleUserId : pc::isSystemClass(containerClass) ? 0 : user;
        if (auto owned = owner == 0 ? common::Result<void>() : common::fs::setOwnerOf(top->borrow(), owner, owner); !owned) {
            const int error = static_cast<int>(owned.error().code());
            return common::fail(HLT_ERROR_OVER(ResultCode::CreateStagingFailed, HLT_POSIX_ERROR(error, "chown failed"),
                                               "Failed to create staging dir at %@ : %@", staging, common::deviceErrnoString(error)));
        }
        const auto wellKnown = HLTWhitelist::sharedWhitelist().wellknownContainerForId(identifier, containerClass);
        const std::string live = urlByAppending(config.containerDirectoryURLForUser(user, containerClass, transient),
                                                wellKnown.value_or(directoryName));
        if (auto moved = HLTFileManager::defaultManager().moveItemAtURL(staging, live); !moved)
            return common::fail(HLT_ERROR_OVER(ResultCode::MoveStagingToLiveFailed, moved.error(),
                                               "Failed to move staging dir: %@ to live dir: %@", staging, live));
        stagingIsOurs = false;
        auto added = HLTContainerCache::sharedInstance().addContainerMetadata(metadata, user, live, transient, true);
        if (!added)
            return common::fail(HLT_ERROR_OVER(ResultCode::CacheAddFailed, added.error(),
                                               "Failed to add to cache for %u : %@, url: %@, transient: %d", user,
                                               metadata.description(), live, transient));
        return *added;
    }();
    if (stagingIsOurs) {
        if (auto moved = moveItemAtURLToDeathRow(staging, true, true); !moved)
            return common::fail(HLT_ERROR_OVER(ResultCode::RemoveStagingFailed, moved.error(), "Failed to remove staging dir: %@", staging));
    }
    return built;
}

Result<void> HLTClientConnection::createSubDirectories(common::BorrowedFd directory, const HLTMetadata& metadata) {
    const std::uint64_t c = metadata.containerClass;
    const mode_t mode = pc::isSystemClass(c) ? 0 : 0755;
    const uid_t owner = pc::isBundleClass(c) ? pc::kBundleUserId : pc::isSystemClass(c) ? kStrippedOwner : metadata.uid;
    std::uint64_t errorValue = 0;
    auto names = pc::container_subdirectories_for_class(c, &errorValue);
    if (!names)
        return common::fail(HLT_ERROR_NUMBER(errorValue, "Failed to get subdirectory names for %llu : %llu",
                                             static_cast<unsigned long long>(c), static_cast<unsigned long long>(errorValue)));
    const int protectionClass = dataProtectionClassForContainerMetadata(metadata);
    const auto excluded = HLTGlobalConfiguration::excludedFromAppUserData();
    for (const std::string& name : *names) {
        const bool isExcluded = pc::isDataClass(c) && std::find(excluded.begin(), excluded.end(), name) != excluded.end();
        const int thisClass = isExcluded ? 0 : protectionClass;
        auto made = HLTFileManager::defaultManager().createDirectoryBeneath(directory, name, mode, owner, thisClass);
        if (!made)
            return common::fail(HLT_ERROR_OVER(ResultCode::CreateDirectoryFailed, made.error(),
                                               "Failed to create sub-dir for %@ at %@ (protClass: %d)", metadata.identifier,
                                               urlByAppending(metadata.url, name), thisClass));
    }
    return {};
}

int HLTClientConnection::dataProtectionClassForContainerMetadata(const HLTMetadata& metadata) {
    if (!pc::isDataClass(metadata.containerClass)) return 0;
    if (const common::Value* recorded = metadata.infoValue(pc::kInfoContentProtectionClass); recorded && recorded->isNumber())
        return static_cast<int>(recorded->asInt64().value_or(0));
    return HLTDataProtectionManager::defaultManager().intendedDataProtectionClassBasedOnEntitlementsForIdentifier(metadata.identifier);
}

Result<std::vector<HLTMetadataPtr>> HLTClientConnection::containersForUser(std::uint32_t user, std::uint64_t containerClass,
                                                                           bool transient) {
    return HLTGuardExceptions<std::vector<HLTMetadataPtr>>(__func__, [&]() -> Result<std::vector<HLTMetadataPtr>> {
        if (!pc::isValidClass(containerClass))
            return common::fail(HLT_ERROR(ResultCode::InvalidInput, "Can't act on an invalid container-userId: %u, class: %ld", user,
                                          static_cast<long>(containerClass)));
        AllIdentifiersLock reading(false);
        return HLTContainerCache::sharedInstance().allContainersForUser(user, containerClass, transient);
    });
}

}  // namespace hollet

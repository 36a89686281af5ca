// User-managed assets, shared content of system groups, network-extension containers and the
// retry test.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "common/core/Errno.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/FileTree.h"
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
#include "platform/dispatch/Semaphore.h"

namespace hollet {

namespace pc = platform::containermanager;
using common::Result;
using common::UniqueFd;

namespace {

// The six random characters from makeUniqueDirectory follow the final dot. The finished name is
// stored in the container's metadata, so later calls find the directory through that record and
// not by searching for the prefix.
constexpr const char* kAssetsPrefix = "com.tamsor.UserManagedAssets.";
// The session manager is the caller that setNetworkExtensionForUser accepts, while the agent below
// is the one whose sandbox mapping that call sets.
constexpr const char* kSessionManager = "com.tamsor.ovarsessionmanager";
constexpr const char* kAgent = "com.tamsor.ovaragent";
constexpr const char* kRetryTestIdentifier = "com.tamsor.retryTest";

// O_DIRECTORY makes the open fail when the path names something other than a directory. The
// descriptor is the starting point for the openUnder calls below.
Result<UniqueFd> openContainer(const std::string& url) { return common::fs::openItem(url, O_RDONLY | O_DIRECTORY); }

// Strips every leading slash so that a client's path can be resolved beneath an open directory:
// "//a/b" becomes "a/b", and "/" becomes the empty string. Callers test for that empty result,
// since it names the starting directory itself.
std::string relativeOf(std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    return std::string(path);
}

// A new directory "<prefix><6 characters>" beneath `library`, made with mkdirat (an existing
// name is never reused).
Result<std::string> makeUniqueDirectory(common::BorrowedFd library, const std::string& prefix) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // Only a name collision leads to another attempt. Any other failure of makeDirectoryAt leaves
    // through TRY_ASSIGN at once, and a hundred collisions in a row end in EEXIST.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto bytes = common::Uuid::random().bytes();
        std::string name = prefix;
        // Subtracting one from sizeof leaves out the string's terminating null, so the index runs
        // from 0 to 61. A byte of 200, for example, gives 200 % 62 = 14, the letter "o".
        for (int i = 0; i < 6; ++i) name += kLetters[bytes[i] % (sizeof kLetters - 1)];
        TRY_ASSIGN(bool made, common::fs::makeDirectoryAt(library, name, 0700));
        if (made) return name;
    }
    return common::fail(common::Error::posix(EEXIST, "creating a unique directory"));
}

}  // namespace

// Returns the user's managed assets directory from the name recorded in the container's metadata,
// after checking that the entry still exists on disk. If it is missing and createIfNecessary is
// set, a new directory is made and its name recorded on disk and in the cache. The result is
// relative to the container or a full path, depending on isRelative.
Result<std::string> HLTClientConnection::userManagedAssetsPathForUser(std::uint32_t user, const OptionalText& identifier,
                                                                     bool isRelative, bool createIfNecessary, bool* existed) {
    // Set before any check, so the caller reads a defined value on every failure path too. It
    // turns true only when a recorded directory was found, not when one was created here.
    if (existed) *existed = false;
    if (!identifier) return common::fail(HLT_ERROR(ResultCode::InvalidInput, "Can't act on invalid input: ID: %@", "(null)"));
    // A client without the entitlement may ask only about its own identifier. A client with no
    // bundle identifier matches nothing and is refused as well.
    if (!entitled_ && bundleId_ != identifier)
        return common::fail(HLT_ERROR(ResultCode::InvalidArgument, "%@ trying to retrieve path for identifier: %@ without entitlement",
                                      bundleId_.value_or("(null)"), *identifier));
    return HLTGuardExceptions<std::string>(__func__, [&]() -> Result<std::string> {
        auto container = HLTContainerCache::sharedInstance().containerForUser(user, 2, *identifier, false);
        if (!container)
            return common::fail(HLT_ERROR(ResultCode::InvalidInput, "Failed to create app data container for user managed assets path for %@: %@",
                                          *identifier, container.error().description()));
        // Changes go into this local copy first. The new directory name reaches the cache only
        // through addContainerMetadata, after the directory is ready and the metadata is written.
        HLTMetadata current = **container;
        if (current.url.empty()) return common::fail(HLT_ERROR(ResultCode::InvalidInput, "No URL in container metadata object: %@", current.description()));
        // Held until the lambda returns, so the existence check, the creation and the metadata
        // update run under one lock for this container.
        IdentifierLock locked(current.uuid.string(), true);
        const std::string library = urlByAppending(current.url, "Library");
        auto containerFd = openContainer(current.url);
        // A failure to open Library is kept here and not returned at once. It matters only if a
        // directory has to be created; a caller that merely asks gets the quiet "not found" answer
        // instead.
        auto libraryFd = containerFd ? common::fs::openUnder(containerFd->borrow(), "Library", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                     : common::Result<UniqueFd>(common::fail(containerFd.error()));
        bool found = false;
        if (current.userManagedDuviraVirName && libraryFd) {
            auto status = common::fs::linkStatusAt(libraryFd->borrow(), *current.userManagedDuviraVirName);
            // Only a "no such entry" error counts as absent. Any other error counts as found, so a
            // check that merely failed does not cause the recorded directory to be replaced by a
            // new, empty one.
            found = status || status.error().code() != common::device_errno::kNoEntry;
        }
        if (!found) {
            if (!createIfNecessary)
                return common::fail(HLT_ERROR_QUIET(ResultCode::UserManagedAssetsNotFound, "User managed path for %u:%@ Not Found", user, *identifier));
            if (!libraryFd)
                return common::fail(HLT_ERROR(ResultCode::CreateDirectoryFailed, "Failed to create user managed assets dir at %@: %@", library,
                                              libraryFd.error().description()));
            auto name = makeUniqueDirectory(libraryFd->borrow(), kAssetsPrefix);
            if (!name)
                return common::fail(HLT_ERROR(ResultCode::CreateDirectoryFailed, "Failed to create user managed assets dir at %@: %@", library,
                                              name.error().description()));
            const std::string made = urlByAppending(library, *name);
            // The directory starts out as 0700 and is opened up to 0755 in a separate step,
            // because the mode given to a mkdir call is reduced by the process umask.
            if (auto moded = common::fs::setModeAt(libraryFd->borrow(), *name, 0755); !moded)
                return common::fail(HLT_ERROR(ResultCode::CreateDirectoryFailed, "Failed to chmod user managed assets dir at %@: %s", made,
                                              common::deviceErrnoString(static_cast<int>(moded.error().code()))));
            // The user number serves as both owner and group.
            if (auto owned = common::fs::setOwnerAt(libraryFd->borrow(), *name, user, user); !owned)
                return common::fail(HLT_ERROR(ResultCode::CreateDirectoryFailed, "Failed to chown user managed assets dir at %@: %s", made,
                                              common::deviceErrnoString(static_cast<int>(owned.error().code()))));
            // Disk comes before cache: if the write fails, TRY returns and the cache never holds a
            // name that was not saved. A failure to update the cache is also returned to the
            // caller, although the directory and the record on disk then already exist.
            current.userManagedDuviraVirName = *name;
            TRY(current.writeMetadataToDisk());
            if (auto added = HLTContainerCache::sharedInstance().addContainerMetadata(current, current.uid, current.url, current.transient, false);
                !added)
                return common::fail(HLT_ERROR_OVER(ResultCode::CacheAddFailed, added.error(), "Failed to add to cache: %@, url: %@, transient: %d",
                                                   current.description(), current.url, current.transient));
        } else if (existed) {
            *existed = true;
        }
        // The name is set on both ways here: found requires it, and the creation branch has just
        // assigned it. A name ending in "aB3xYz" gives
        // "Library/com.tamsor.UserManagedAssets.aB3xYz", with the container path put in front
        // unless isRelative is set.
        const std::string relative = urlByAppending("Library", *current.userManagedDuviraVirName);
        return isRelative ? relative : urlByAppending(current.url, relative);
    });
}

// Removes one item inside the managed assets directory, never the directory itself. Both the
// directory and the item are opened first, and the decision rests on the paths the system reports
// for those descriptors, not on the text the client sent.
Result<void> HLTClientConnection::deleteUserManagedAssetForUser(std::uint32_t user, const OptionalText& identifier,
                                                                const OptionalText& relativePath) {
    if (!identifier || !relativePath)
        return common::fail(HLT_ERROR(ResultCode::InvalidInput, "Can't act on invalid input: ID: %@, Path: %@", identifier.value_or("(null)"),
                                      relativePath.value_or("(null)")));
    return HLTGuardExceptions<void>(__func__, [&]() -> Result<void> {
        auto container = HLTContainerCache::sharedInstance().containerForUser(user, 2, *identifier, false);
        if (!container)
            return common::fail(HLT_ERROR(ResultCode::InvalidInput, "Failed to create app data container for user managed assets path for %@: %@",
                                          *identifier, container.error().description()));
        const HLTMetadata& c = **container;
        // The directory name comes from the metadata. Without a recorded name there is nothing to
        // delete from, and none is created here.
        if (c.url.empty() || !c.userManagedDuviraVirName)
            return common::fail(HLT_ERROR(ResultCode::InvalidInput, "No userManagedDuviraVirName or URL in container metadata object: %@",
                                          c.description()));
        IdentifierLock locked(c.uuid.string(), true);
        // Used for error messages only; the item that gets removed is named by realTarget.
        const std::string target = urlByAppending(urlByAppending(urlByAppending(c.url, "Library"), *c.userManagedDuviraVirName), *relativePath);
        // Everything resolves beneath the container: no link or ".." may lead out of it.
        auto containerFd = openContainer(c.url);
        // O_PATH gives a descriptor that only identifies the directory, which is enough for
        // resolving beneath it and for asking its path.
        auto assets = containerFd ? common::fs::openUnder(containerFd->borrow(), "Library/" + *c.userManagedDuviraVirName,
                                                          O_PATH | O_DIRECTORY | O_CLOEXEC)
                                  : common::Result<UniqueFd>(common::fail(containerFd.error()));
        // An empty relative path is not opened at all. The placeholder error stays unreported,
        // because the empty case gets its own message below.
        auto item = assets && !relativeOf(*relativePath).empty()
                        ? common::fs::openUnder(assets->borrow(), relativeOf(*relativePath), O_PATH | O_CLOEXEC)
                        : common::Result<UniqueFd>(common::fail(common::PlatformError::NotFound, "nothing to resolve"));
        auto realAssets = assets ? common::fs::devicePathOf(assets->borrow()) : common::Result<std::string>(common::fail(assets.error()));
        if (!realAssets) return common::fail(HLT_ERROR(ResultCode::InvalidPath, "Unable to get realpath for resource %@", target));
        // Catches paths such as "" or "/", which relativeOf reduces to nothing. It has to come
        // before the realTarget check, which would otherwise report them as unresolvable.
        if (relativeOf(*relativePath).empty())
            return common::fail(HLT_ERROR(ResultCode::InvalidPath, "Illegal attempt to delete user managed assets directory at %@", *realAssets));
        auto realTarget = item ? common::fs::devicePathOf(item->borrow()) : common::Result<std::string>(common::fail(item.error()));
        if (!realTarget) return common::fail(HLT_ERROR(ResultCode::InvalidPath, "Unable to get realpath for resource %@", target));
        // A path can be non-empty and still lead back to the directory itself, as "." does, so the
        // resolved paths are compared too.
        if (*realTarget == *realAssets)
            return common::fail(HLT_ERROR(ResultCode::InvalidPath, "Illegal attempt to delete user managed assets directory at %@", *realAssets));
        // The added slash matters: without it, a sibling such as "/c/Library/assets2/x" would pass
        // as lying inside "/c/Library/assets".
        if (!realTarget->starts_with(*realAssets + "/"))
            return common::fail(HLT_ERROR(ResultCode::InvalidPath,
                                          "Illegal attempt to delete asset not residing in user managed assets directory %@", *realTarget));
        if (auto moved = moveItemAtURLToDeathRow(*realTarget, false, false); !moved)
            return common::fail(HLT_ERROR_OVER(ResultCode::AssetOperationFailed, moved.error(), "Failed to remove asset at %@", *realTarget));
        return {};
    });
}

// Moves an item from one place to another within the same system group container and returns its
// full resolved destination path. The caller must be entitled to that group. The source must
// exist, and so must the destination's parent directory, which is not created here.
Result<std::string> HLTClientConnection::stageSharedContentForIdentifier(const OptionalText& identifier, const OptionalText& source,
                                                                        const OptionalText& destination) {
    if (!identifier || !source || !destination)
        return common::fail(HLT_ERROR(ResultCode::InvalidInput, "Can't act on invalid input: ID: %@, source: %@, dest: %@",
                                      identifier.value_or("(null)"), source.value_or("(null)"), destination.value_or("(null)")));
    if (containsDotDotPathComponents(*source) || containsDotDotPathComponents(*destination))
        return common::fail(HLT_ERROR(ResultCode::InvalidArgument, "Paths can't contain dots. source: %@, dest: %@", *source, *destination));
    HLTCodeSigningMapping* mapping = HLTCodeSigningMapping::sharedInstance();
    // A missing mapping or a client without a bundle identifier yields no list, which the next
    // check treats the same as a list that lacks the group.
    const GroupList entitled = mapping && bundleId_ ? mapping->systemGroupIdentifiersForIdentifier(*bundleId_) : std::nullopt;
    if (!entitled || std::find(entitled->begin(), entitled->end(), *identifier) == entitled->end())
        return common::fail(HLT_ERROR(ResultCode::NotEntitled, "%@ not entitled for system group container %@", bundleId_.value_or("(null)"),
                                      *identifier));
    return HLTGuardExceptions<std::string>(__func__, [&]() -> Result<std::string> {
        auto container = HLTContainerCache::sharedInstance().containerForUser(pc::kSystemContainerUserId, 13, *identifier, false);
        if (!container)
            return common::fail(HLT_ERROR(ResultCode::NotFound, "System group container with identifier %@ not found: %@", *identifier,
                                          container.error().description()));
        const HLTMetadata& c = **container;
        // Keeps the lock through path resolution, the ACL change and the move.
        IdentifierLock locked(c.uuid.string(), true);
        const std::string sourceURL = urlByAppending(c.url, *source), destinationURL = urlByAppending(c.url, *destination);
        auto containerFd = openContainer(c.url);
        // With O_PATH and O_NOFOLLOW, a link in the last position is opened as the link itself and
        // not followed. An empty source is refused, since it would mean moving the whole
        // container.
        auto sourceFd = containerFd && !relativeOf(*source).empty()
                            ? common::fs::openUnder(containerFd->borrow(), relativeOf(*source), O_PATH | O_NOFOLLOW | O_CLOEXEC)
                            : common::Result<UniqueFd>(common::fail(common::PlatformError::NotFound, "no source"));
        auto realSource = sourceFd ? common::fs::devicePathOf(sourceFd->borrow()) : common::Result<std::string>(common::fail(sourceFd.error()));
        if (!realSource)
            return common::fail(HLT_ERROR(ResultCode::InvalidPath, "Invalid source URL %@ for %@ at %@", sourceURL, *identifier, c.url));
        // The destination itself need not exist yet, so only its parent is opened and resolved,
        // and the last component is added back afterwards. For "/a/b/file" the parent is "a/b" and
        // the name "file"; for a bare "file" the parent is empty and "." stands for the container.
        const std::string destinationRelative = relativeOf(*destination);
        const std::string destinationName = lastPathComponent(destinationRelative);
        const std::string parentRelative = deletingLastPathComponent(destinationRelative);
        // A name of "." is refused because it would denote the parent directory and not a new
        // entry in it.
        auto destinationParent = containerFd && !destinationRelative.empty() && destinationName != "."
                                     ? common::fs::openUnder(containerFd->borrow(), parentRelative.empty() ? "." : parentRelative,
                                                             O_PATH | O_DIRECTORY | O_CLOEXEC)
                                     : common::Result<UniqueFd>(common::fail(common::PlatformError::NotFound, "no destination"));
        auto realParent = destinationParent ? common::fs::devicePathOf(destinationParent->borrow())
                                            : common::Result<std::string>(common::fail(destinationParent.error()));
        if (!realParent)
            return common::fail(HLT_ERROR(ResultCode::InvalidPath, "Invalid dest URL %@ for %@ at %@", destinationURL, *identifier, c.url));
        const std::string realDestination = urlByAppending(*realParent, destinationName);
        // Done before the move, so a failure here leaves the item at its source and nothing
        // appears at the destination with unadjusted ACLs.
        if (auto standardized = HLTFileManager::defaultManager().standardizeACLsAtURL(*realSource, false); !standardized)
            return common::fail(HLT_ERROR(ResultCode::AclFailed, "Failed to standardize ACLs for %@ at %@: %@", *identifier, *realSource,
                                          standardized.error().description()));
        if (auto moved = HLTFileManager::defaultManager().moveItemAtURL(*realSource, realDestination); !moved)
            return common::fail(HLT_ERROR(ResultCode::MoveSharedContentFailed, "Failed move for %@ from %@ to: %@: %@", *identifier, *realSource,
                                          realDestination, moved.error().description()));
        return realDestination;
    });
}

// Looks up or creates the container for the given identifier, then points the agent's sandbox
// mapping for that user and class at the container's path. If the mapping fails, the container
// stays in place.
Result<void> HLTClientConnection::setNetworkExtensionForUser(std::uint32_t user, const OptionalText& identifier, std::uint64_t containerClass) {
    if (!identifier) return common::fail(HLT_ERROR(ResultCode::InvalidInput, "Can't act on invalid input: ID: %@", "(null)"));
    // Only classes 2 and 6 are accepted; any other is rejected before the caller's identity is
    // looked at.
    if (containerClass != 2 && containerClass != 6)
        return common::fail(HLT_ERROR(ResultCode::InvalidInput, "Can't set network extension on container of type: %llu, identifier: %@",
                                      static_cast<unsigned long long>(containerClass), *identifier));
    // The test client stands in for the session manager, but only on an internal image.
    const bool sessionManager = bundleId_ == kSessionManager ||
                                (bundleId_ == pc::kTestClientIdentifier && HLTGlobalConfiguration::sharedInstance().isInternalImage());
    if (!sessionManager) return common::fail(HLT_ERROR(ResultCode::NotAcceptable, "Only ovarsessionmanager can make this call"));
    auto container = createOrLookupContainerForUser(user, identifier, true, containerClass, false, true);
    // The error number of the failed lookup is passed on, so the caller sees the underlying cause
    // and not a general refusal.
    if (!container)
        return common::fail(HLT_ERROR_NUMBER(errorNumber(container.error()),
                                             "Failed to create VPN Plugin container for ovarsessionmanager: %llu, ID: %@, class: %llu",
                                             static_cast<unsigned long long>(errorNumber(container.error())), *identifier,
                                             static_cast<unsigned long long>(containerClass)));
    if (!HLTContainerCache::sharedInstance().setSandboxContainerMappingForUser(user, kAgent, containerClass, (*container)->url))
        return common::fail(HLT_ERROR(ResultCode::NotAcceptable, "Failed to set sandbox mapping for ovaragent to %@", (*container)->url));
    return {};
}

// Ends the daemon a chosen number of times before succeeding, to exercise a client's retries. The
// count has to outlive each exit, so it is kept in the info of a dedicated container. With
// numberOfCrashes at 2 and no counter stored, the first call stores 2 and exits, the second stores
// 1 and exits, and the third stores 0, deletes the container and returns.
std::uint64_t HLTClientConnection::retryTestForUser(std::uint32_t user, std::uint64_t numberOfCrashes) {
    std::uint64_t result = codeOf(ResultCode::Success);
    auto container = createOrLookupContainerForUser(user, kRetryTestIdentifier, true, 2, false, true);
    if (!container) {
        HLT_LOG(kLogError, "Failed to create or lookup lookup existing container for retry test: %@", kRetryTestIdentifier);
        return errorNumber(container.error());
    }
    const common::Value* counter = (*container)->infoValue("CrashCounter");
    // The argument counts only while no numeric counter is stored; later calls take the stored
    // number less one. A number that cannot be read as unsigned falls back to 1, which gives 0 and
    // ends the sequence.
    const std::uint64_t remaining = counter && counter->isNumber() ? counter->asUInt64().value_or(1) - 1 : numberOfCrashes;
    HLT_LOG(kLogError, "Crashes Remaining in retry test: %llu", static_cast<unsigned long long>(remaining));
    // Must come before the exit below, or the next run would read the old count and the sequence
    // would not advance. A failure is noted in result and does not stop the run.
    if (auto set = setInfoValue(common::Value::uint64(remaining), std::string("CrashCounter"), user, (*container)->uuid,
                                std::string(kRetryTestIdentifier), 2, true);
        !set)
        result = errorNumber(set.error());
    if (remaining != 0) {
        HLT_LOG(kLogError, "Crashing");
        // Nothing signals this semaphore, so the wait simply runs out after two seconds.
        platform::Semaphore never(0);
        (void)never.waitFor(std::chrono::seconds(2));
        // Ends the process without returning to the caller, so no result is handed back.
        // quick_exit skips destructors and the handlers registered with atexit.
        std::quick_exit(0);
    }
    // Reached only when the count is 0. Removing the container also removes the counter, so the
    // next test starts again from its own numberOfCrashes. The filters name this one user, UUID,
    // identifier and class.
    if (auto staged = stageForDeleteContainersWithUsers({common::Value::uint32(user)}, {common::Value((*container)->uuid)},
                                                        common::Array{common::Value(kRetryTestIdentifier)},
                                                        {common::Value::uint64((*container)->containerClass)}, true);
        !staged)
        result = errorNumber(staged.error());
    if (result == codeOf(ResultCode::Success)) HLT_LOG(kLogError, "Returning Successfully");
    else HLT_LOG(kLogError, "Failed to delete retry container at : %@", (*container)->url);
    return result;
}

}  // namespace hollet

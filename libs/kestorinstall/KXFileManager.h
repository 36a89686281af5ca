#pragma once
// The installation library's file-system layer, for kestord and the installation helper:
// removal, directories, copies and moves, temporary directories, links, existence, protection
// classes, owners and modes, store-data capture and the bundle markers; and the tree work on a
// staged package: walks, ownership normalisation, link containment, listings and disk usage.
//
// Paths are device paths, taken as given (never normalised). Nothing that changes an item
// follows a symbolic link at its path. Failures are POSIX errors (the device's numbers) whose
// description names the path and the error, or errors of KXInstallerErrorDomain
// (libs/kestorinstall/KXErrors.h). Stateless: any thread may call anything at once; callers
// serialise work on one bundle with the identifier locks.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "common/fs/TreeWalk.h"

namespace kestor {

enum class Symlinks { Include, Ignore };
enum class StoreDataTransfer { Move, Copy };
enum class CaptureFailure { Fatal, NotFatal };

// The items of an app's store metadata that a capture carries, in this order, and the short
// code of each one's failure.
inline constexpr const char* kStoreDataItemNames[] = {"Manifest.plist", "MelodraArtwork", "MelodraMetadata.plist",
                                                      "ZuvJSON", "com.tamsor.kestor.companion_placeholder"};
inline constexpr const char* kStoreDataFailureWords[] = {"ManifestCaptureFailed", "MelodraArtworkCaptureFailed",
                                                         "MelodraMetadataCaptureFailed", "ZuvJSONCaptureFailed",
                                                         "CompanionPlaceholderCaptureFailed"};
// The markers kept on an installed bundle directory (the device's attribute names).
inline constexpr const char* kPlaceholderAttribute = "com.tamsor.kestord.placeholder";            // 4 bytes: 1
inline constexpr const char* kInstallTypeAttribute = "com.tamsor.kestord.installType";            // 8 bytes
inline constexpr const char* kUniqueInstallIDAttribute = "com.tamsor.kestord.uniqueInstallID";    // UTF-8

// Directory item types (the platform's dirent codes).
inline constexpr int kItemTypeUnknown = 0, kItemTypeDirectory = 4, kItemTypeFile = 8, kItemTypeSymlink = 10;

class KXFileManager {
public:
    static KXFileManager& defaultManager();

    // ---- single items ----

    // A file, a link (never its target) or a whole tree; a missing item is removed. The walk
    // goes past every item it cannot remove; the first error other than 2 is the result.
    common::Result<void> removeItemAtURL(const std::string& path) const;

    // Class -1 leaves the protection class alone; any other is set on the directory, also one
    // that was there already.
    common::Result<void> createDirectoryAtURL(const std::string& path, bool withIntermediateDirectories, mode_t mode,
                                              int protectionClass = -1) const;
    // A new "temp.XXXXXX" directory inside `directory`; failure is error 4 whose user info
    // names the template under "PathArgument".
    common::Result<std::string> createTemporaryDirectoryInDirectoryURL(const std::string& directory) const;

    // Copies (data, metadata, recursive, no link followed), cloning where the file system can.
    common::Result<void> copyItemAtURL(const std::string& source, const std::string& destination) const;
    // A missing source is success; with `alwaysClone` only a clone will do (45 on ext4/tmpfs).
    common::Result<void> copyItemAtURLAlwaysClone(const std::string& source, const std::string& destination,
                                                  bool alwaysClone) const;
    common::Result<void> copyItemIfExistsAtURL(const std::string& source, const std::string& destination) const;
    // A rename; across volumes (18) or from a read-only one (30) a copy, then the source's
    // removal, except from a read-only volume and the application backup and system placeholder
    // folders, whose sources stay.
    common::Result<void> moveItemAtURL(const std::string& source, const std::string& destination) const;
    common::Result<void> moveItemIfExistsAtURL(const std::string& source, const std::string& destination) const;

    common::Result<void> createSymbolicLinkAtURL(const std::string& link, const std::string& destination) const;
    // The link's content (at most 1024 bytes).
    common::Result<std::string> destinationOfSymbolicLinkAtURL(const std::string& link) const;

    // lstat succeeds (a dangling link exists). A failure other than 2 is logged; `error`, when
    // given, receives every failure's POSIX error.
    bool itemExistsAtURL(const std::string& path, std::optional<common::Error>* error = nullptr) const;
    // Only when lstat fails with 2.
    bool itemDoesNotExistAtURL(const std::string& path) const;

    // The platform's class numbers (0: none given). A link at the path fails.
    common::Result<int> dataProtectionClassOfItemAtURL(const std::string& path) const;
    using ClassPredicate = std::function<bool(int currentClass)>;
    common::Result<void> setDataProtectionClassOfItemAtURL(const std::string& path, int protectionClass,
                                                           const ClassPredicate& predicate = {}) const;
    // lchown / lchmod of the path itself.
    common::Result<void> setOwnerOfURL(const std::string& path, uid_t uid, gid_t gid) const;
    common::Result<void> setPermissionsForURL(const std::string& path, mode_t mode) const;

    // Carries each store-data item present in `source` into `destination`. A failure is error
    // 24 whose short code names the item; it ends the capture only when fatal.
    common::Result<void> captureStoreDataFromDirectory(const std::string& source, const std::string& destination,
                                                       StoreDataTransfer transfer, CaptureFailure failure) const;

    common::Result<void> markBundleAsPlaceholder(const std::string& bundle) const;
    bool bundleAtURLIsPlaceholder(const std::string& bundle) const;
    common::Result<void> setInstallType(std::uint64_t installType, const std::string& bundle) const;
    // 0 when the bundle has no install type.
    common::Result<std::uint64_t> installTypeForBundle(const std::string& bundle) const;
    common::Result<void> setUniqueInstallID(const std::string& installID, const std::string& bundle) const;
    // POSIX error 93 (not logged) when the bundle has none.
    common::Result<std::string> uniqueInstallIDForBundle(const std::string& bundle) const;

    // ---- trees ----

    // A physical walk (common/fs/TreeWalk.h) handing each entry and its device path to `visit`.
    // An entry without a status ends the walk with its error ("Error for path <root>: ...");
    // a visit answering false ends it with the error it left in `slot` (an empty error when it
    // left none).
    using WalkVisit = std::function<bool(const common::fs::WalkEntry& entry, const std::string& path,
                                         std::optional<common::Error>& slot)>;
    common::Result<void> traverseDirectory(const std::string& root, const WalkVisit& visit) const;

    // Every item of the tree gets owner `uid`:`gid` and mode 0755 (directories) or 0644
    // (everything else), optionally no ACL and protection class 4; `foundSymlink` tells whether
    // the tree holds a link. Each change is made through the parent's descriptor; a regular
    // file of several links is first replaced by a private copy. Owner and mode failures are
    // only logged; ACL and class failures end the walk.
    common::Result<void> standardizeOwnershipAtURL(const std::string& root, uid_t uid, gid_t gid, bool removeACLs,
                                                   bool setProtectionClass, bool* foundSymlink = nullptr) const;
    // No link in the tree resolves outside it (else error 70 "InvalidSymlink").
    common::Result<void> verifySymlinksDoNotEscapeURL(const std::string& root) const;
    // The real path of `child` when it lies inside `base`; none (the reason logged) otherwise.
    std::optional<std::string> realPathForURL(const std::string& child, const std::string& base) const;

    // One level of `directory` (opened without following a link): each item's path and type.
    // `visit` answering false stops without an error. The result is the error, none on success.
    using ItemVisit = std::function<bool(const std::string& path, int type)>;
    std::optional<common::Error> enumerateURLsForItemsInDirectoryAtURL(const std::string& directory,
                                                                       const ItemVisit& visit) const;
    common::Result<std::vector<std::string>> urlsForItemsInDirectoryAtURL(const std::string& directory,
                                                                          Symlinks symlinks) const;
    // Bytes allocated to the tree's files, a hard-linked file once; 0 when nothing counts.
    std::uint64_t diskUsageForURL(const std::string& path) const;

    // Tests: the errno (Linux numbering) every rename fails with from now on; 0 stops it.
    static void setRenameErrorForTesting(int linuxErrno);

private:
    KXFileManager() = default;
    common::Result<void> copy(const std::string& source, const std::string& destination, bool failIfSourceMissing,
                              bool alwaysClone) const;
    common::Result<void> move(const std::string& source, const std::string& destination, bool failIfSourceMissing) const;
};

}  // namespace kestor

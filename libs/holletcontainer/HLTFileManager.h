#pragma once
// The container manager's one gateway to the file system for whole files and trees: removal
// (clearing the user-immutable flag where it stands in the way), directories with a mode, an
// owner and a protection class, copies and moves (a move across file systems copies, then
// removes), unique temporary directories, walks, listings and existence tests; and the
// security work on trees: the access-control lists of system containers, owners and modes,
// protection classes, the validation of a client-supplied path and disk usage.
//
// Paths are device paths. Failures of system calls are POSIX errors (the platform's
// numbering) with the descriptions of each operation; ACL failures are the daemon's error 63.
// Stateless: any thread may call anything at any time.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Fd.h"
#include "common/core/Result.h"
#include "common/fs/TreeWalk.h"

namespace hollet {

inline constexpr const char* kMetadataFileName = ".com.tamsor.hollet_depot.metadata.plist";
inline constexpr uid_t kStrippedOwner = 4294967294u;  // the unsigned form of -2

class HLTFileManager {
public:
    static HLTFileManager& defaultManager();

    // A tree or a file; a missing path is removed successfully; links are removed, never
    // followed. The first error recorded wins.
    common::Result<void> removeItemAtURL(const std::string& path) const;

    // Owner 0 leaves the owner, class -1 the class. The mode applies where a directory is made;
    // an existing one gets the class and owner again.
    common::Result<void> createDirectoryAtURL(const std::string& path, bool intermediates, mode_t mode, uid_t owner = 0,
                                              int protectionClass = -1) const;
    // The same beneath an open directory, every step opened without following a link; the new
    // (or existing) directory's descriptor. Its owner is set when `owner` is not 0.
    common::Result<common::UniqueFd> createDirectoryBeneath(common::BorrowedFd parent, const std::string& relative,
                                                            mode_t mode, uid_t owner, int protectionClass) const;

    common::Result<void> copyItemAtURL(const std::string& source, const std::string& destination) const;
    common::Result<void> moveItemAtURL(const std::string& source, const std::string& destination) const;
    // A missing source is success without copying or moving.
    common::Result<void> copyItemIfExistsAtURL(const std::string& source, const std::string& destination) const;
    common::Result<void> moveItemIfExistsAtURL(const std::string& source, const std::string& destination) const;

    // "<directory>/<prefix>XXXXXX" made unique, mode 0700.
    common::Result<std::string> createTemporaryDirectoryInDirectoryURL(const std::string& directory,
                                                                       const std::string& prefix = "temp.") const;

    // Walks the tree (common/fs/TreeWalk.h); a status-less entry ends the walk with its error;
    // a visit answering false ends it with the error the visit left in `slot` (possibly none).
    using WalkVisit = std::function<bool(const common::fs::WalkEntry& entry, std::optional<common::Error>& slot)>;
    common::Result<void> traverseDirectory(const std::string& path, const WalkVisit& visit) const;

    // The directory's entries one level deep, hidden ones ("." first) left out, in the order the
    // directory gives them. A missing directory fails with ENOENT (2) without a log line.
    common::Result<std::vector<std::string>> urlsForItemsInDirectoryAtURL(const std::string& directory) const;

    // lstat works / fails with ENOENT. Neither is the other's negation: a status that cannot be
    // read for another reason gives NO to both (and a log line).
    bool itemExistsAtURL(const std::string& path) const;
    bool itemDoesNotExistAtURL(const std::string& path) const;
    // lstat says a symbolic link.
    bool isSymbolicLinkAtURL(const std::string& path) const;

    // Logs every entry of the tree at error level as an orphaned file.
    void printDirectoryStructureAtURL(const std::string& path) const;

    // ---- Access-control lists, owners, classes ----
    common::Result<void> setTopLevelSystemContainerACLAtURL(const std::string& path) const;
    common::Result<void> setTopLevelSystemContainerACL(common::BorrowedFd directory, const std::string& path) const;
    // Every item of the tree gets the directory or file list, mode 0 and owner -2, except the
    // metadata file; a system container's root instead gets the top-level list and keeps its
    // owner and mode.
    common::Result<void> standardizeACLsAtURL(const std::string& path, bool isSystemContainer) const;
    common::Result<void> standardizeACLsForSystemContainerAtURL(const std::string& path) const;
    // Every container directory in `directory`.
    common::Result<void> standardizeAllSystemContainerACLsAtURL(const std::string& directory) const;
    // Owner and group of every item, mode 0755 (directories, executables) or 0644.
    common::Result<void> standardizeOwnershipAtURL(const std::string& path, uid_t uid, gid_t gid) const;

    // The platform's class numbers (0: none).
    common::Result<int> dataProtectionClassOfItemAtURL(const std::string& path) const;
    using ClassPredicate = std::function<bool(int currentClass)>;
    common::Result<void> setDataProtectionClassOfItemAtURL(const std::string& path, int protectionClass,
                                                           const ClassPredicate& predicate) const;
    // The same for an item already open (`path` only names it in messages).
    common::Result<void> setDataProtectionClassOfItem(common::BorrowedFd item, const std::string& path, int protectionClass,
                                                      const ClassPredicate& predicate) const;

    // ---- Paths and sizes ----
    // The real path of `path` when it lies inside `base` (the base itself included; components
    // that do not exist yet may follow an existing ancestor inside it); none, with the reason
    // logged, otherwise.
    std::optional<std::string> realPathForURL(const std::string& path, const std::string& base) const;
    // Bytes allocated to every non-directory item of the tree, a hard-linked file once.
    std::uint64_t diskUsageForURL(const std::string& path) const;

    // Tests: the errno (Linux numbering) every rename fails with from now on; 0 stops it.
    static void setRenameErrorForTesting(int linuxErrno);

private:
    HLTFileManager() = default;
    common::Result<void> move(const std::string& source, const std::string& destination, bool failIfSourceMissing) const;
    common::Result<void> copy(const std::string& source, const std::string& destination, bool failIfSourceMissing) const;
};

}  // namespace hollet

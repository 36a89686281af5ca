// The file manager's security work on trees: access-control lists of system containers,
// owners and modes, protection classes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/core/Errno.h"
#include "common/fs/Acl.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/FileTree.h"
#include "libs/holletcontainer/HLTErrors.h"
#include "libs/holletcontainer/HLTFileManager.h"
#include "libs/holletcontainer/HLTLog.h"
#include "platform/device/Device.h"
#include "platform/device/ProtectedFile.h"

namespace hollet {

using common::BorrowedFd;
using common::Result;
using common::UniqueFd;
using common::fs::Acl;
using common::fs::AclEntry;
using common::fs::WalkEntry;
using common::fs::WalkEntryKind;

namespace {

constexpr std::uint32_t kAllPermissions = 0x3FFE, kAllButDeleteChild = 0x3FBE, kTopLevelOwnPermissions = 0x624;
constexpr std::uint32_t kInheritToAll = 0x60, kInheritOnly = 0x160, kInherited = 0x10;


// One allow entry for the group "systemusers".
Result<AclEntry> systemUserEntry(std::uint32_t permissions, std::uint32_t flags) {
    auto uuid = common::fs::groupMembershipUuid("systemusers");
    if (!uuid) return common::fail(HLT_ERROR(ResultCode::AclFailed, "mbr_identifier_to_uuid() failed: %s", common::deviceErrnoString(2)));
    return AclEntry{common::fs::AclTag::ExtendedAllow, *uuid, permissions, flags};
}

Result<Acl> oneEntryList(bool isDirectory, bool inheritOnly) {
    TRY_ASSIGN(AclEntry e, isDirectory ? systemUserEntry(kAllPermissions, inheritOnly ? kInheritOnly : kInheritToAll)
                                       : systemUserEntry(kAllButDeleteChild, kInherited));
    return Acl{e};
}

Result<Acl> topLevelList() {
    TRY_ASSIGN(Acl acl, oneEntryList(true, true));
    TRY_ASSIGN(AclEntry second, systemUserEntry(kTopLevelOwnPermissions, 0));
    acl.push_back(second);
    return acl;
}

std::string devicePathOf(const WalkEntry& e) { return common::fs::devicePathOf(e.path).value_or(e.path.string()); }

bool namesMetadataFile(const std::string& path) { return path.find(kMetadataFileName) != std::string::npos; }

mode_t standardMode(const struct stat& st) { return S_ISDIR(st.st_mode) || (st.st_mode & 0111) ? 0755 : 0644; }

}  // namespace

Result<void> HLTFileManager::setTopLevelSystemContainerACL(BorrowedFd directory, const std::string& path) const {
    TRY_ASSIGN(Acl acl, topLevelList());
    if (auto set = common::fs::setExtendedAcl(directory, acl); !set)
        return common::fail(HLT_ERROR(ResultCode::AclFailed, "Failed to set ACL on %@: %s", path,
                                      common::deviceErrnoString(static_cast<int>(set.error().code()))));
    return {};
}

Result<void> HLTFileManager::setTopLevelSystemContainerACLAtURL(const std::string& path) const {
    auto fd = common::fs::openItem(path, O_PATH);
    if (!fd)
        return common::fail(HLT_ERROR(ResultCode::AclFailed, "Failed to set ACL on %@: %s", path, common::deviceErrnoString(static_cast<int>(fd.error().code()))));
    return setTopLevelSystemContainerACL(fd->borrow(), path);
}

Result<void> HLTFileManager::standardizeACLsAtURL(const std::string& path, bool isSystemContainer) const {
    TRY_ASSIGN(Acl top, topLevelList());
    TRY_ASSIGN(Acl directoryList, oneEntryList(true, false));
    TRY_ASSIGN(Acl fileList, oneEntryList(false, false));
    return traverseDirectory(path, [&](const WalkEntry& e, std::optional<common::Error>&) {
        const std::string device = devicePathOf(e);
        if (namesMetadataFile(device)) return true;
        const bool directory = e.kind == WalkEntryKind::DirectoryBefore || e.kind == WalkEntryKind::DirectoryAfter ||
                               e.kind == WalkEntryKind::UnreadableDirectory;
        const bool root = isSystemContainer && e.depth == 0;
        const Acl& list = directory ? (root ? top : directoryList) : fileList;
        if (auto item = e.open(O_PATH)) {
            if (auto set = common::fs::setExtendedAcl(item->borrow(), list); !set)
                HLT_LOG(kLogError, root ? "Failed to set top level ACL on dir %s: %s" : "Failed to set ACL on dir %s: %s",
                        device, common::deviceErrnoString(static_cast<int>(set.error().code())));
        }
        if (!root) {
            if (auto moded = e.kind == WalkEntryKind::SymbolicLink ? Result<void>() : common::fs::setModeAt(e.parent, e.name, 0); !moded)
                HLT_LOG(kLogError, "Could not chmod %s: %s", device, common::deviceErrnoString(static_cast<int>(moded.error().code())));
            if (auto owned = common::fs::setOwnerAt(e.parent, e.name, kStrippedOwner, kStrippedOwner); !owned)
                HLT_LOG(kLogError, "Could not chown %s: %s", device, common::deviceErrnoString(static_cast<int>(owned.error().code())));
        }
        return true;
    });
}

Result<void> HLTFileManager::standardizeACLsForSystemContainerAtURL(const std::string& path) const {
    return standardizeACLsAtURL(path, true);
}

Result<void> HLTFileManager::standardizeAllSystemContainerACLsAtURL(const std::string& directory) const {
    auto items = urlsForItemsInDirectoryAtURL(directory);
    if (!items) {
        if (isPosixError(items.error(), 2)) return {};
        HLT_LOG(kLogError, "Failed to get items at URL%@ : %@", directory, items.error().description());
        return common::fail(items.error());
    }
    if (items->empty()) return {};
    std::string listed;
    for (const std::string& item : *items) listed += (listed.empty() ? "" : ", ") + item;
    HLT_LOG(kLogNotice, "Potential containers requiring ACL migration: %@", "(" + listed + ")");
    std::optional<common::Error> last;
    for (const std::string& item : *items) {
        if (auto done = standardizeACLsForSystemContainerAtURL(item); !done) {
            HLT_LOG(kLogError, "Failed to set system container ACL at %@: %@", item, done.error().description());
            last = done.error();
        }
    }
    if (last) return common::fail(*last);
    return {};
}

Result<void> HLTFileManager::standardizeOwnershipAtURL(const std::string& path, uid_t uid, gid_t gid) const {
    auto walked = traverseDirectory(path, [&](const WalkEntry& e, std::optional<common::Error>&) {
        if (e.depth == 0) return true;  // the start item is handled below, once
        const std::string device = devicePathOf(e);
        if (namesMetadataFile(device)) return true;
        if (e.status.st_uid != uid || e.status.st_gid != gid) {
            if (auto owned = common::fs::setOwnerAt(e.parent, e.name, uid, gid); !owned)
                HLT_LOG(kLogError, "Could not chown %s: %s", device, common::deviceErrnoString(static_cast<int>(owned.error().code())));
        }
        if (e.kind != WalkEntryKind::SymbolicLink) {
            if (auto moded = common::fs::setModeAt(e.parent, e.name, standardMode(e.status)); !moded)
                HLT_LOG(kLogError, "Could not chmod %s: %s", device, common::deviceErrnoString(static_cast<int>(moded.error().code())));
        }
        return true;
    });
    // The start item through one descriptor, so the checks and the changes meet the same item.
    auto top = common::fs::openItem(path, O_PATH);
    auto status = top ? common::fs::statusOf(top->borrow()) : common::Result<struct stat>(common::fail(top.error()));
    if (!status) {
        const int error = static_cast<int>(status.error().code());
        return common::fail(HLT_POSIX_ERROR(error, "Could not stat %s: %s", path, common::deviceErrnoString(error)));
    }
    if (!namesMetadataFile(path)) {
        if (auto owned = status->st_uid == uid ? Result<void>() : common::fs::setOwnerOfItem(path, uid, gid); !owned)
            HLT_LOG(kLogError, "Could not chown %s: %s", path, common::deviceErrnoString(static_cast<int>(owned.error().code())));
        if (auto moded = common::fs::setModeOfItem(path, standardMode(*status)); !moded)
            HLT_LOG(kLogError, "Could not chmod %s: %s", path, common::deviceErrnoString(static_cast<int>(moded.error().code())));
    }
    return walked;
}

Result<int> HLTFileManager::dataProtectionClassOfItemAtURL(const std::string& path) const {
    auto fd = common::fs::openItem(path, O_RDONLY | O_NONBLOCK);
    if (!fd) {
        const int error = static_cast<int>(fd.error().code());
        return common::fail(HLT_POSIX_ERROR(error, "Failed to open %s : %s", path, common::deviceErrnoString(error)));
    }
    auto c = platform::device::protectionClassNumber(fd->borrow());
    if (!c) {
        const int error = static_cast<int>(c.error().code());
        return common::fail(HLT_POSIX_ERROR(error, "Failed to getclass of file %s: %s", path, common::deviceErrnoString(error)));
    }
    return *c;
}

Result<void> HLTFileManager::setDataProtectionClassOfItem(BorrowedFd item, const std::string& path, int protectionClass,
                                                          const ClassPredicate& predicate) const {
    if (predicate) {
        auto current = platform::device::protectionClassNumber(item);
        if (!current) {
            const int error = static_cast<int>(current.error().code());
            return common::fail(HLT_POSIX_ERROR(error, "Failed to getclass of file %s: %s", path, common::deviceErrnoString(error)));
        }
        if (!predicate(*current)) return {};
    }
    if (auto set = platform::device::setProtectionClassNow(item, protectionClass, platform::device::Device::shared()); !set) {
        const int error = static_cast<int>(set.error().code());
        return common::fail(HLT_POSIX_ERROR(error, "Failed to setclass(%d) on file %s: %s", protectionClass, path, common::deviceErrnoString(error)));
    }
    return {};
}

Result<void> HLTFileManager::setDataProtectionClassOfItemAtURL(const std::string& path, int protectionClass,
                                                               const ClassPredicate& predicate) const {
    auto fd = common::fs::openItem(path, O_RDONLY | O_NONBLOCK);
    if (!fd) {
        const int error = static_cast<int>(fd.error().code());
        return common::fail(HLT_POSIX_ERROR(error, "Failed to open %s : %s", path, common::deviceErrnoString(error)));
    }
    return setDataProtectionClassOfItem(fd->borrow(), path, protectionClass, predicate);
}

}  // namespace hollet

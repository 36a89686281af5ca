#include "libs/holletcontainer/HLTFileManager.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>

#include "common/core/Errno.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/FileFlags.h"
#include "common/fs/FileTree.h"
#include "libs/holletcontainer/HLTErrors.h"
#include "libs/holletcontainer/HLTLog.h"
#include "libs/holletcontainer/HLTPropertyList.h"
#include "platform/device/Device.h"
#include "platform/device/ProtectedFile.h"

namespace hollet {

using common::BorrowedFd;
using common::Result;
using common::UniqueFd;

namespace {

std::atomic<int> gRenameErrorForTesting{0};

std::string hostOf(const std::string& path) { return common::fs::hostPath(path).string(); }

// The device error number of a failed common::fs call.
int numberOf(const common::Error& error) { return static_cast<int>(error.code()); }

// The removal's error slot: the first number recorded wins.
struct Removal {
    int slot = 0;
    void record(int number) {
        if (slot == 0) slot = number;
    }
};

// What the removal library's error callback does for an item it could not remove: an item
// held by the user-immutable flag loses the flag and goes.
void itemFailed(Removal& removal, const common::fs::RemovalFailure& f) {
    if (f.error == 2) return removal.record(2);
    HLT_LOG(kLogError, "removefile hit error for %s : %s", f.devicePath, common::deviceErrnoString(f.error));
    if (f.error != 1) return removal.record(f.error);
    auto flags = common::fs::fileFlagsAt(f.parent, f.name);
    if (!flags) {
        HLT_LOG(kLogError, "Failed to stat %s before unsetting UF_IMMUTABLE: %s", f.devicePath,
                common::deviceErrnoString(static_cast<int>(flags.error().code())));
        return removal.record(1);
    }
    if (!(*flags & common::fs::kUserImmutable)) return removal.record(1);
    if (auto cleared = common::fs::setFileFlagsAt(f.parent, f.name, *flags & ~common::fs::kUserImmutable); !cleared) {
        HLT_LOG(kLogError, "Failed to lchflags %s: %s", f.devicePath, common::deviceErrnoString(static_cast<int>(cleared.error().code())));
        return removal.record(1);
    }
    HLT_LOG(kLogNotice, "Unset UF_IMMUTABLE on %s", f.devicePath);
    if (auto unlinked = common::fs::unlinkAt(f.parent, f.name); !unlinked) {
        HLT_LOG(kLogError, "unlink of %s failed: %s", f.devicePath, common::deviceErrnoString(numberOf(unlinked.error())));
        removal.record(1);
    }
}

}  // namespace

HLTFileManager& HLTFileManager::defaultManager() {
    static HLTFileManager* const instance = new HLTFileManager();  // stateless, lives for the process
    return *instance;
}

void HLTFileManager::setRenameErrorForTesting(int linuxErrno) { gRenameErrorForTesting.store(linuxErrno); }

Result<void> HLTFileManager::removeItemAtURL(const std::string& path) const {
    if (path.empty()) return common::fail(HLT_POSIX_ERROR(14, "nil url passed to -removeItemAtURL:error:"));
    Removal removal;
    if (auto removed = common::fs::removeTree(path, [&](const common::fs::RemovalFailure& f) { itemFailed(removal, f); });
        !removed)
        removal.record(numberOf(removed.error()));
    if (removal.slot == 0 || removal.slot == 2) return {};
    return common::fail(HLT_POSIX_ERROR(removal.slot, "removefile of %@ failed: %s", path, common::deviceErrnoString(removal.slot)));
}

namespace {

// A new directory's class (-1: none given) and owner (0: left as made), through its descriptor.
Result<void> classAndOwner(BorrowedFd dir, const std::string& path, uid_t owner, int protectionClass) {
    if (protectionClass != -1) {
        if (auto set = platform::device::setProtectionClassNow(dir, protectionClass, platform::device::Device::shared()); !set) {
            const int error = static_cast<int>(set.error().code());
            return common::fail(HLT_POSIX_ERROR(error, "Failed to setclass(%d) on directory %s: %s", protectionClass, path,
                                                common::deviceErrnoString(error)));
        }
    }
    if (auto chowned = owner != 0 ? common::fs::setOwnerOf(dir, owner, owner) : Result<void>(); !chowned) {
        const int error = numberOf(chowned.error());
        return common::fail(HLT_POSIX_ERROR(error, "Failed to chown(%d,%d) %s: %s", owner, owner, path, common::deviceErrnoString(error)));
    }
    return {};
}

}  // namespace

Result<void> HLTFileManager::createDirectoryAtURL(const std::string& path, bool intermediates, mode_t mode, uid_t owner,
                                                  int protectionClass) const {
    if (intermediates) {
        if (auto made = common::fs::makePath(path, mode); !made) {
            const int error = numberOf(made.error());
            return common::fail(HLT_POSIX_ERROR(error, "mkpath_np of %s failed: %s", path, common::deviceErrnoString(error)));
        }
    } else if (auto made = common::fs::makeDirectory(path, mode); !made && numberOf(made.error()) != 17) {
        const int error = numberOf(made.error());
        return common::fail(HLT_POSIX_ERROR(error, "mkdir of %s failed: %s", path, common::deviceErrnoString(error)));
    }
    if (protectionClass == -1 && owner == 0) return {};
    auto dir = common::fs::openDirectory(path);
    if (!dir) {
        const int error = numberOf(dir.error());
        return common::fail(HLT_POSIX_ERROR(error, "opendir of %s failed: %s", path, common::deviceErrnoString(error)));
    }
    return classAndOwner(dir->borrow(), path, owner, protectionClass);
}

Result<UniqueFd> HLTFileManager::createDirectoryBeneath(BorrowedFd parent, const std::string& relative, mode_t mode,
                                                        uid_t owner, int protectionClass) const {
    auto current = common::fs::openDirectoryAt(parent, ".");
    for (const std::string& c : pathComponents(relative)) {
        if (c == "/" || c == "." || c == "..")
            return common::fail(HLT_POSIX_ERROR(22, "mkdir of %s failed: %s", relative, common::deviceErrnoString(22)));
        if (!current) break;
        auto made = common::fs::makeDirectoryAt(current->borrow(), c, mode);
        if (!made) {
            const int error = numberOf(made.error());
            return common::fail(HLT_POSIX_ERROR(error, "mkdir of %s failed: %s", relative, common::deviceErrnoString(error)));
        }
        current = common::fs::openDirectoryAt(current->borrow(), c);
        if (current && *made) (void)common::fs::setModeOf(current->borrow(), mode);
    }
    if (!current) {
        const int error = numberOf(current.error());
        return common::fail(HLT_POSIX_ERROR(error, "opendir of %s failed: %s", relative, common::deviceErrnoString(error)));
    }
    TRY(classAndOwner(current->borrow(), relative, owner, protectionClass));
    return std::move(*current);
}

namespace {

// Nothing to do when the source is missing and that is allowed; a status that cannot be read
// fails.
Result<bool> sourceIsThere(const std::string& source, bool failIfSourceMissing) {
    if (failIfSourceMissing) return true;
    auto status = common::fs::linkStatus(source);
    if (status) return true;
    const int error = numberOf(status.error());
    if (error == 2) return false;
    return common::fail(HLT_POSIX_ERROR(error, "stat of %@ failed: %s", source, common::deviceErrnoString(error)));
}

}  // namespace

Result<void> HLTFileManager::copy(const std::string& source, const std::string& destination, bool failIfSourceMissing) const {
    TRY_ASSIGN(const bool there, sourceIsThere(source, failIfSourceMissing));
    if (!there) return {};
    auto copied = common::fs::copyTree(source, destination, common::fs::Clone::IfPossible);
    if (copied) return {};
    const int error = numberOf(copied.error());
    return common::fail(HLT_POSIX_ERROR(error, "copyfile of %@ to %@ failed: %s", source, destination, common::deviceErrnoString(error)));
}

Result<void> HLTFileManager::move(const std::string& source, const std::string& destination, bool failIfSourceMissing) const {
    TRY_ASSIGN(const bool there, sourceIsThere(source, failIfSourceMissing));
    if (!there) return {};
    int renameError = common::deviceErrno(gRenameErrorForTesting.load());
    if (renameError == 0) {
        auto renamed = common::fs::renameItem(source, destination);
        if (renamed) return {};
        renameError = numberOf(renamed.error());
    }
    if (renameError == common::deviceErrno(EXDEV)) {
        TRY(copy(source, destination, true));
        if (auto removed = removeItemAtURL(source); !removed)
            HLT_LOG(kLogError, "Failed to remove move source after copy at %@ : %@", source, removed.error().description());
        return {};
    }
    return common::fail(HLT_POSIX_ERROR(renameError, "rename of %@ to %@ failed: %s", source, destination, common::deviceErrnoString(renameError)));
}

Result<void> HLTFileManager::copyItemAtURL(const std::string& s, const std::string& d) const { return copy(s, d, true); }
Result<void> HLTFileManager::moveItemAtURL(const std::string& s, const std::string& d) const { return move(s, d, true); }
Result<void> HLTFileManager::copyItemIfExistsAtURL(const std::string& s, const std::string& d) const { return copy(s, d, false); }
Result<void> HLTFileManager::moveItemIfExistsAtURL(const std::string& s, const std::string& d) const { return move(s, d, false); }

Result<std::string> HLTFileManager::createTemporaryDirectoryInDirectoryURL(const std::string& directory,
                                                                           const std::string& prefix) const {
    const std::string pattern = urlByAppending(directory, prefix + "XXXXXX");
    auto made = common::fs::makeTemporaryDirectory(pattern);
    if (made) return made;
    const int error = numberOf(made.error());
    return common::fail(HLT_POSIX_ERROR(error, "Failed to create temp dir at path %s : %s", hostOf(pattern), common::deviceErrnoString(error)));
}

Result<void> HLTFileManager::traverseDirectory(const std::string& path, const WalkVisit& visit) const {
    std::optional<common::Error> slot;
    std::optional<common::Error> failure;
    auto walked = common::fs::walkTree(hostOf(path), [&](const common::fs::WalkEntry& entry) {
        if (entry.kind == common::fs::WalkEntryKind::StatusUnavailable) {
            failure = HLT_POSIX_ERROR(entry.error, "Error for path %s: %s", path, common::deviceErrnoString(entry.error));
            return false;
        }
        if (visit(entry, slot)) return true;
        failure = slot.value_or(common::Error());
        return false;
    });
    if (!walked) {
        const int error = static_cast<int>(walked.error().code());
        return common::fail(HLT_POSIX_ERROR(error, "fts_open failed for %s with error %s", path, common::deviceErrnoString(error)));
    }
    if (failure) return common::fail(*failure);
    return {};
}

Result<std::vector<std::string>> HLTFileManager::urlsForItemsInDirectoryAtURL(const std::string& directory) const {
    auto listed = common::fs::directoryItems(directory);
    if (!listed) {
        const int error = numberOf(listed.error());
        if (error != 2) HLT_LOG(kLogError, "opendir of %s failed: %s", directory, common::deviceErrnoString(error));
        return common::fail(HLT_POSIX_ERROR(error, "_IterateDirectory for %@ returned %s", directory, common::deviceErrnoString(error)));
    }
    std::vector<std::string> items;
    for (const common::fs::DirectoryItem& item : *listed)
        if (item.name[0] != '.') items.push_back(urlByAppending(directory, item.name));
    return items;
}

namespace {

// lstat's answer: the status was read (true), the item is missing (false), or neither.
std::optional<bool> presence(const std::string& path) {
    auto status = common::fs::linkStatus(path);
    if (status) return true;
    const int error = numberOf(status.error());
    if (error == 2) return false;
    HLT_LOG(kLogError, "Failed to determine if %@ exists: %s", path, common::deviceErrnoString(error));
    return std::nullopt;
}

}  // namespace

bool HLTFileManager::itemExistsAtURL(const std::string& path) const { return presence(path).value_or(false); }

bool HLTFileManager::itemDoesNotExistAtURL(const std::string& path) const { return !presence(path).value_or(true); }

bool HLTFileManager::isSymbolicLinkAtURL(const std::string& path) const {
    auto status = common::fs::linkStatus(path);
    return status && S_ISLNK(status->st_mode);
}

void HLTFileManager::printDirectoryStructureAtURL(const std::string& path) const {
    auto walked = common::fs::walkTree(hostOf(path), [&](const common::fs::WalkEntry& e) {
        using K = common::fs::WalkEntryKind;
        const std::string device = common::fs::devicePathOf(e.path).value_or(e.path.string());
        switch (e.kind) {
        case K::DirectoryAfter: break;
        case K::DirectoryBefore:
        case K::File:
        case K::SymbolicLink:
        case K::Other: HLT_LOG(kLogError, "\tOrphaned File: %s", device); break;
        default: HLT_LOG(kLogError, "FTS returned error for %s : %s", device, common::deviceErrnoString(e.error)); break;
        }
        return true;
    });
    if (!walked)
        HLT_LOG(kLogError, "fts_open failed for %@ : %s", path, common::deviceErrnoString(static_cast<int>(walked.error().code())));
}

}  // namespace hollet

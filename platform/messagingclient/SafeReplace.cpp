/*
 * Puts a new item in place with renames, so the target path never holds a half-written mix. A
 * plain move is tried first, and an exchange follows only when the target is occupied. Once the
 * exchange has succeeded the call reports success, since what is left is clearing away the old
 * item.
 */
#include "platform/messagingclient/SafeReplace.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/Directory.h"

namespace platform::messagingclient {

common::Result<void> replaceItem(const std::string& targetDevicePath, const std::string& newItemDevicePath, std::string_view backupName) {
    if (!common::fs::isSinglePathComponent(backupName)) return common::fail(common::Error::posix(EINVAL, "no backup name"));
    const std::filesystem::path target = common::fs::hostPath(targetDevicePath);
    const std::filesystem::path incoming = common::fs::hostPath(newItemDevicePath);
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link still counts as an item to move.
    if (!std::filesystem::exists(std::filesystem::symlink_status(incoming, ec)))
        return common::fail(common::Error::posix(ENOENT, "no item to replace " + targetDevicePath + " with"));
    // RENAME_NOREPLACE tests and moves in one step; EEXIST is the one failure that leads on to the
    // exchange.
    if (::renameat2(AT_FDCWD, incoming.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EEXIST) return common::fail(common::Error::posix(errno, "moving the new item into place"));
    if (::renameat2(AT_FDCWD, incoming.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0)
        return common::fail(common::Error::posix(errno, "exchanging the new item with " + targetDevicePath));
    // The old item is now where the new one was: out through the backup name, then gone.
    auto parent = common::fs::Directory::open(target.parent_path());
    if (!parent) return {};
    const std::string backup(backupName);
    (void)parent->remove(backup);
    // RENAME_NOREPLACE would fail on a leftover backup, hence the removal before it. If the move
    // fails, the old item is deleted where it lies.
    if (::renameat2(AT_FDCWD, incoming.c_str(), parent->fd().get(), backup.c_str(), RENAME_NOREPLACE) == 0) (void)parent->remove(backup);
    else std::filesystem::remove_all(incoming, ec);
    return {};
}

}  // namespace platform::messagingclient

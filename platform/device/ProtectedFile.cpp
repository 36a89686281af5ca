/*
 * Decides whether a file may be opened from its protection class and the device's lock state.
 * openProtected() finds the class, the file's own or, for a new file, its folder's, and
 * checkClass() turns a refusal into EPERM. The lock state is asked for at the time of the open, so
 * a descriptor handed out earlier is not taken back when the device locks.
 */
#include "platform/device/ProtectedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "common/core/Errno.h"
#include "common/fs/DeviceRoot.h"
#include "platform/device/Device.h"

namespace platform::device {

namespace {

common::Result<void> checkClass(std::optional<common::fs::ProtectionClass> c, Device& device, std::string_view devicePath) {
    // An item without a class counts as None, which is allowed. A failure to learn the lock state
    // is passed on as its own error, not as EPERM.
    bool allowed = TRY(protectionAllowsOpenNow(c.value_or(common::fs::ProtectionClass::None), device));
    if (!allowed)
        return common::Unexpected(common::Error::posix(EPERM, std::string(devicePath) + " is protected while the device is locked"));
    return {};
}

}  // namespace

common::Result<bool> protectionAllowsOpenNow(common::fs::ProtectionClass c, Device& device) {
    // Answered before the device is asked, so files without protection open even when the lock
    // state cannot be had.
    if (c == common::fs::ProtectionClass::None) return true;
    LockState state = TRY(device.lockState());
    // With strict protection off every class opens, locked or not.
    return !state.strictProtection || common::fs::protectionAllowsOpen(c, state.locked, state.unlockedSinceBoot);
}

common::Result<int> protectionClassNumber(common::BorrowedFd fd) {
    auto c = TRY(common::fs::protectionClass(fd));
    return c ? static_cast<int>(*c) : 0;
}

common::Result<void> setProtectionClassNow(common::BorrowedFd fd, int protectionClass, Device& device) {
    if (protectionClass < 0 || protectionClass > 4)
        return common::Unexpected(common::Error::posix(EINVAL, "no protection class " + std::to_string(protectionClass)));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return common::Unexpected(common::Error::posix(errno, "stat"));
    // Folders skip this test, so their class can be changed while the device is locked.
    if (S_ISREG(st.st_mode)) {
        LockState state = TRY(device.lockState());
        // The file's present class plays no part: even one that may be opened now cannot be
        // changed.
        if (state.strictProtection && state.locked)
            return common::Unexpected(common::Error::posix(EPERM, "a file's class cannot change while the device is locked"));
    }
    // 0 is not stored as a class; it removes the one there is.
    if (protectionClass == 0) return common::fs::clearProtectionClass(fd);
    return common::fs::setProtectionClass(fd, static_cast<common::fs::ProtectionClass>(protectionClass));
}

common::Result<common::UniqueFd> openProtected(std::string_view devicePath, int flags, mode_t mode) {
    return openProtected(devicePath, flags, mode, Device::shared());
}

common::Result<common::UniqueFd> openProtected(std::string_view devicePath, int flags, mode_t mode, Device& device) {
    // The class is checked before anything changes: an existing file is opened without
    // creating or truncating it, and truncated only once allowed.
    if (!(flags & O_EXCL)) {
        // Skipped for O_EXCL, where an existing file is to be an error, which the creating open
        // below reports.
        auto existing = common::fs::openBeneath(devicePath, flags & ~(O_CREAT | O_TRUNC));
        if (existing) {
            TRY(checkClass(TRY(common::fs::protectionClass(existing->borrow())), device, devicePath));
            // O_TRUNC was held back from the open above, so the truncation is done here on the
            // descriptor, after the check has passed.
            if ((flags & O_TRUNC) && ::ftruncate(existing->borrow().get(), 0) != 0)
                return common::Unexpected(common::Error::posix(errno, "truncate " + std::string(devicePath)));
            return existing;
        }
        // Only a missing file that the caller wants created goes on; any other failure is returned
        // as it came.
        if (!(flags & O_CREAT) || !existing.error().is(common::kPosixErrorDomain, common::device_errno::kNoEntry))
            return existing;
    }
    // A new file takes its folder's class, so the folder's class decides.
    std::filesystem::path folder = common::fs::hostPath(devicePath).parent_path();
    // Checked before the file exists: in a folder of class 1, with strict protection on and the
    // device locked, the caller gets EPERM and no file is left behind.
    TRY(checkClass(TRY(common::fs::protectionClass(folder)), device, devicePath));
    common::UniqueFd created = TRY(common::fs::openBeneath(devicePath, flags, mode));
    // Gives the new file the class it was just checked against, so later opens are judged by the
    // file itself.
    TRY(common::fs::inheritProtectionClass(created.borrow(), folder));
    return created;
}

}  // namespace platform::device

#pragma once
// Opening files under data protection. While strict protection is on, a file of class 1 does
// not open while the device is locked and one of class 3 not before the first unlock since
// boot, as the device's own file system refuses them; the lock state is the simulated one.
// Refusals fail with the device's EPERM (1).

#include <string_view>

#include "common/core/Fd.h"
#include "common/core/Result.h"
#include "common/fs/Protection.h"

namespace platform::device {

class Device;

// Whether a file of class `c` may be opened now.
common::Result<bool> protectionAllowsOpenNow(common::fs::ProtectionClass c, Device& device);

// The class of an open item in the platform's numbering: 1 to 4, 0 when it has none.
common::Result<int> protectionClassNumber(common::BorrowedFd fd);
// Sets the class (0 takes it away) as the device's file system does: a regular file's class
// cannot change while strict protection is on and the device is locked (EPERM, 1).
common::Result<void> setProtectionClassNow(common::BorrowedFd fd, int protectionClass, Device& device);

// Opens a device path (confined to the device root) as open(2) would, refusing what the lock
// state forbids. A file that is refused is neither created nor truncated.
common::Result<common::UniqueFd> openProtected(std::string_view devicePath, int flags, mode_t mode = 0600);
common::Result<common::UniqueFd> openProtected(std::string_view devicePath, int flags, mode_t mode, Device& device);

}  // namespace platform::device

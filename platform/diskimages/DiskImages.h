#pragma once
// The disk-image mounting service's stand-in: the list of mounted images, kept in a root-owned
// file that only the mounting side writes, and the fix-up of an entry found on an image.
// After a mount the mounting side posts kMountNotification, a system notification without a
// payload: whoever cares reads the list again, so no path named by a poster is ever used.

#include <optional>
#include <string_view>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::diskimages {

inline constexpr std::string_view kMountListPath = "/private/var/run/wrist-image-mounter/mounts.plist";
inline constexpr std::string_view kDiskImageType = "DiskImage";
inline constexpr std::string_view kMountNotification = "com.tamsor.mobile.disk_image_mounted";

// The mounted devices, each {"DeviceType": "DiskImage", "MountPath": device path}. A list file
// that is not root's or that others may write is refused.
common::Result<common::Array> copyDevices();
bool isMountedDiskImage(std::string_view mountPath);
// Adds a mounted image to the list (the mounting side; tests).
common::Result<void> recordMount(std::string_view mountPath);
// recordMount(), then kMountNotification.
common::Result<void> mountImage(std::string_view mountPath);

// The entry as it runs from its image: a program path in ProgramArguments resolves under the
// mount. None when the entry is not a dictionary.
std::optional<common::Value> fixEntry(const common::Value& entry, std::string_view mountPath);

}  // namespace platform::diskimages

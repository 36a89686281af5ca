#pragma once
// The disk-image mounting service's stand-in: the list of mounted images, kept in a root-owned
// file that only the mounting side writes, and the fix-up of an entry found on an image.
// After a mount the mounting side posts kMountNotification, a system notification without a
// payload: whoever cares reads the list again, so no path named by a poster is ever used. The
// distributed notification of the same name (with the mount path) is for launch-event matching;
// its receivers check the path against the list.

#include <optional>
#include <string_view>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::diskimages {

inline constexpr std::string_view kMountListPath = "/private/var/run/wrist-image-mounter/mounts.plist";
inline constexpr std::string_view kDiskImageType = "DiskImage";
inline constexpr std::string_view kMountNotification = "com.tamsor.mobile.disk_image_mounted";
// The trust cache an image carries at its top, for the code on it.
inline constexpr std::string_view kTrustCacheName = ".TrustCache";

// The mounted devices, each {"DeviceType": "DiskImage", "MountPath": device path}. A list file
// that is not root's or that others may write is refused.
common::Result<common::Array> copyDevices();
bool isMountedDiskImage(std::string_view mountPath);
// Adds a mounted image to the list (the mounting side; tests).
common::Result<void> recordMount(std::string_view mountPath);
// Mounts an image at `mountPath` as the mounting service does: its kTrustCacheName (when it has
// one) loaded into the code-signing integrity facility, recordMount(), the driver
// registry's nodes of the image ("IOHDIXController" -> an "IOHDIXHDDrive" -> "IOMedia" with its
// "BSD Name") and its line in the mount table, then kMountNotification and, on the distributed
// notification centre, kMountNotification {"DiskImageMountPath", "DiskImageType"}.
common::Result<void> mountImage(std::string_view mountPath, std::string_view imageType = "Developer");
// The reverse of mountImage(), without a notification: the list entry, the nodes and the
// mount-table line go (the files at the mount path stay: tests remove them as an unmount would).
common::Result<void> unmountImage(std::string_view mountPath);

// The entry as it runs from its image: a program path in ProgramArguments resolves under the
// mount. None when the entry is not a dictionary.
std::optional<common::Value> fixEntry(const common::Value& entry, std::string_view mountPath);

}  // namespace platform::diskimages

#pragma once
// The device's mount table, as the kernel's list of mounted file systems gives it: the
// profile's "MountTable" ([{"From": "/dev/<name>", "On": device path}], set by whatever mounts
// an image, and by tests), or the system volume alone when the profile has none. With the
// driver registry's disk-image nodes it tells where an image is mounted.

#include <string>
#include <vector>

#include "common/core/Result.h"
#include "platform/device/Device.h"

namespace platform::device {

inline constexpr std::string_view kMountTableProperty = "MountTable";

struct MountedFileSystem {
    std::string from;  // the device node
    std::string on;    // the mount point
};

common::Result<std::vector<MountedFileSystem>> mountedFileSystems(Device& device = Device::shared());

}  // namespace platform::device

#include "platform/diskimages/DiskImages.h"

#include <sys/stat.h>

#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "platform/notify/Notify.h"

namespace platform::diskimages {

common::Result<common::Array> copyDevices() {
    const auto path = common::fs::hostPath(kMountListPath);
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return common::Array{};
        return common::fail(common::Error::posix(errno, "cannot read the mount list"));
    }
    if (!S_ISREG(info.st_mode) || info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)))
        return common::fail(common::PlatformError::Invalid, "the mount list is not root's alone");
    TRY_ASSIGN(auto list, common::plist::readFile(path));
    if (!list.isArray()) return common::fail(common::PlatformError::Invalid, "the mount list is not an array");
    return *list.array();
}

bool isMountedDiskImage(std::string_view mountPath) {
    auto devices = copyDevices();
    if (!devices) return false;
    for (const auto& device : *devices) {
        const std::string* type = device.stringAt("DeviceType");
        const std::string* mount = device.stringAt("MountPath");
        if (type && *type == kDiskImageType && mount && *mount == mountPath) return true;
    }
    return false;
}

common::Result<void> recordMount(std::string_view mountPath) {
    TRY_ASSIGN(auto devices, copyDevices());
    common::Value device{common::Dictionary{}};
    device.set("DeviceType", std::string(kDiskImageType));
    device.set("MountPath", std::string(mountPath));
    devices.push_back(std::move(device));
    TRY_ASSIGN(auto bytes, common::plist::writeXml(common::Value(std::move(devices))));
    const auto path = common::fs::hostPath(kMountListPath);
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    return common::fs::writeFileAtomically(path, bytes, 0644);
}

common::Result<void> mountImage(std::string_view mountPath) {
    TRY(recordMount(mountPath));
    return notify::post(kMountNotification);
}

std::optional<common::Value> fixEntry(const common::Value& entry, std::string_view mountPath) {
    if (!entry.isDictionary()) return std::nullopt;
    common::Value fixed = entry;
    if (common::Value* arguments = fixed.find("ProgramArguments"); arguments && arguments->array() &&
                                                                   !arguments->array()->empty()) {
        common::Value& program = arguments->array()->front();
        if (const std::string* path = program.string(); path && !path->empty() && path->front() != '/')
            program = std::string(mountPath) + "/" + *path;
    }
    return fixed;
}

}  // namespace platform::diskimages

#include "platform/diskimages/DiskImages.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "platform/codesigning/TrustCache.h"
#include "platform/device/Device.h"
#include "platform/device/MountTable.h"
#include "platform/notecenter/NoteCenter.h"
#include "platform/notify/Notify.h"

namespace platform::diskimages {

namespace {

namespace device = platform::device;

constexpr std::string_view kControllerClass = "IOHDIXController";
constexpr std::string_view kDriveClass = "IOHDIXHDDrive";
constexpr std::string_view kMountPathProperty = "MountPath";  // on the drive node: which image it is

common::Result<void> writeDevices(const common::Array& devices) {
    TRY_ASSIGN(auto bytes, common::plist::writeXml(common::Value(devices)));
    const auto path = common::fs::hostPath(kMountListPath);
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    return common::fs::writeFileAtomically(path, bytes, 0644);
}

common::Result<common::Array> mountTable(device::Device& d) {
    auto table = d.property(std::string(device::kMountTableProperty));
    if (!table || !table->array()) return common::Array{};
    return *table->array();
}

// The image's "IOMedia" node name: one past the disks the table names.
std::string nextDiskName(const common::Array& table) {
    int highest = 1;
    for (const common::Value& line : table)
        if (const std::string* from = line.stringAt("From"); from && from->starts_with("/dev/disk"))
            highest = std::max(highest, std::atoi(from->c_str() + 9));
    return "disk" + std::to_string(highest + 1);
}

}  // namespace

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
    return writeDevices(devices);
}


common::Result<void> mountImage(std::string_view mountPath, std::string_view imageType) {
    // The image's code is trusted before anything on it can run; an image whose trust cache
    // is refused is not mounted.
    const auto trustCache = common::fs::hostPath(std::string(mountPath) + "/" + std::string(kTrustCacheName));
    if (std::error_code ec; std::filesystem::exists(trustCache, ec)) {
        TRY_ASSIGN(common::Bytes bytes, common::fs::readFile(trustCache));
        TRY(codesigning::loadTrustCache(bytes));
    }
    TRY(recordMount(mountPath));
    device::Device& d = device::Device::shared();
    TRY_ASSIGN(auto controllers, d.matchServices(device::ServiceMatch::byClass(std::string(kControllerClass))));
    std::string controller;
    if (!controllers.empty() && controllers.front().stringAt("Path")) {
        controller = *controllers.front().stringAt("Path");
    } else {
        TRY_ASSIGN(controller, d.addService("/", "hdix", std::string(kControllerClass), {}));
    }
    TRY_ASSIGN(common::Array table, mountTable(d));
    const std::string disk = nextDiskName(table);
    TRY_ASSIGN(std::string drive, d.addService(controller, disk + "-drive", std::string(kDriveClass),
                                               {{std::string(kMountPathProperty), common::Value(std::string(mountPath))}}));
    TRY(d.addService(drive, disk, "IOMedia", {{"BSD Name", common::Value(disk)}}));
    table.push_back(common::Value(common::Dictionary{{"From", common::Value("/dev/" + disk)}, {"On", common::Value(std::string(mountPath))}}));
    TRY(d.setProperties({{std::string(device::kMountTableProperty), common::Value(std::move(table))}}));
    TRY(notify::post(kMountNotification));
    return notecenter::postToDevice("distributed", {std::string(kMountNotification), std::nullopt,
                                                    common::Dictionary{{"DiskImageMountPath", common::Value(std::string(mountPath))},
                                                                       {"DiskImageType", common::Value(std::string(imageType))}}});
}

common::Result<void> unmountImage(std::string_view mountPath) {
    TRY_ASSIGN(auto devices, copyDevices());
    std::erase_if(devices, [&](const common::Value& e) { return e.stringAt("MountPath") && *e.stringAt("MountPath") == mountPath; });
    TRY(writeDevices(devices));
    device::Device& d = device::Device::shared();
    TRY_ASSIGN(auto drives, d.matchServices(device::ServiceMatch::byProperties(
                                {{std::string(kMountPathProperty), common::Value(std::string(mountPath))}})));
    for (const common::Value& drive : drives)
        if (const std::string* path = drive.stringAt("Path")) TRY(d.removeService(*path));
    TRY_ASSIGN(common::Array table, mountTable(d));
    std::erase_if(table, [&](const common::Value& line) { return line.stringAt("On") && *line.stringAt("On") == mountPath; });
    return d.setProperties({{std::string(device::kMountTableProperty), common::Value(std::move(table))}});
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

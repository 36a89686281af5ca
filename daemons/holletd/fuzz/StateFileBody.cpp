#include "daemons/holletd/fuzz/StateFileBody.h"

#include <filesystem>
#include <fstream>
#include <string>

#include "common/fs/DeviceRoot.h"
#include "daemons/holletd/HLTClientConnection.h"
#include "daemons/holletd/HLTDataProtectionChangeOperation.h"
#include "daemons/holletd/HLTMetadata.h"
#include "libs/holletcontainer/HLTFileManager.h"
#include "libs/holletcontainer/HLTMigrationStatus.h"

namespace hollet::fuzz {

namespace {

void plant(const std::string& devicePath, const std::uint8_t* data, std::size_t size) {
    const auto host = common::fs::hostPath(devicePath);
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

void readStateFile(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    const std::uint8_t kind = data[0] % 4;
    ++data, --size;
    const std::string container = "/private/var/mobile/Containers/Data/Application/7D1A0000-0000-4000-8000-000000000001";
    switch (kind) {
    case 0:
        plant(container + "/" + kMetadataFileName, data, size);
        (void)HLTMetadata::readAndValidateMetadataAtUrl(container, 501, true);
        break;
    case 1:
        plant("/private/var/root/Library/Hollet/PendingUpdates/com.example.fuzz-2-501.plist", data, size);
        (void)HLTDataProtectionChangeOperation::readAndValidateDataProtectionUpdateAtURL(
            "/private/var/root/Library/Hollet/PendingUpdates/com.example.fuzz-2-501.plist");
        break;
    case 2:
        plant("/private/var/root/Library/Hollet/hlt_migration_status.plist", data, size);
        (void)HLTMigrationStatus::initForSystemMigration();
        break;
    default:
        plant("/private/var/root/Library/Hollet/Replace/fuzz.plist", data, size);
        (void)HLTClientConnection::sharedClientConnection().recoverFromReplaceOperations();
        break;
    }
}

}  // namespace hollet::fuzz

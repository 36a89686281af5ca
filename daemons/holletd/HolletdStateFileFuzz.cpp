// Hostile bytes as the daemon's own state files (the first byte picks which): a container's
// metadata, a data-protection update, the migration status, a replace journal the next start
// recovers. Each reader must refuse or accept without faults, and the journal's recovery moves
// nothing out of the device root.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "common/fs/DeviceRoot.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/holletd/HLTClientConnection.h"
#include "daemons/holletd/HLTDataProtectionChangeOperation.h"
#include "daemons/holletd/HLTMetadata.h"
#include "libs/holletcontainer/HLTFileManager.h"
#include "libs/holletcontainer/HLTMigrationStatus.h"

namespace {

void plant(const std::string& devicePath, const std::uint8_t* data, std::size_t size) {
    const auto host = common::fs::hostPath(devicePath);
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static common::testing::TempDeviceRoot* const root = new common::testing::TempDeviceRoot();  // one for the run
    (void)root;
    if (size == 0) return 0;
    const std::uint8_t kind = data[0] % 4;
    ++data, --size;
    const std::string container = "/private/var/mobile/Containers/Data/Application/7D1A0000-0000-4000-8000-000000000001";
    switch (kind) {
    case 0:
        plant(container + "/" + hollet::kMetadataFileName, data, size);
        (void)hollet::HLTMetadata::readAndValidateMetadataAtUrl(container, 501, true);
        break;
    case 1:
        plant("/private/var/root/Library/Hollet/PendingUpdates/com.example.fuzz-2-501.plist", data, size);
        (void)hollet::HLTDataProtectionChangeOperation::readAndValidateDataProtectionUpdateAtURL(
            "/private/var/root/Library/Hollet/PendingUpdates/com.example.fuzz-2-501.plist");
        break;
    case 2:
        plant("/private/var/root/Library/Hollet/hlt_migration_status.plist", data, size);
        (void)hollet::HLTMigrationStatus::initForSystemMigration();
        break;
    default:
        plant("/private/var/root/Library/Hollet/Replace/fuzz.plist", data, size);
        (void)hollet::HLTClientConnection::sharedClientConnection().recoverFromReplaceOperations();
        break;
    }
    return 0;
}

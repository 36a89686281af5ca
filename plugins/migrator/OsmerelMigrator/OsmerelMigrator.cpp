#include "plugins/migrator/OsmerelMigrator/OsmerelMigrator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>

#include "common/core/Fd.h"
#include "common/fs/DeviceRoot.h"
#include "libs/dataprotectionpaths/DataProtectionPaths.h"
#include "platform/migration/MigrationLog.h"

namespace {

constexpr std::array<std::uint8_t, 4> kVersion1{0, 0, 0, 1};
constexpr std::array<std::uint8_t, 4> kVersion2{0, 0, 0, 2};

// The data folder itself, not a link to some other folder.
common::UniqueFd openDataDirectory() {
    const auto host = common::fs::hostPath(OsmerelMigrator::kDataDirectory);
    return common::UniqueFd(::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Rewrites a version-2 header as version 1; -1 when nothing could be read or the rewrite
// failed (a version-2 file left as it is has not been migrated).
int rewriteHeader(int file) {
    std::array<std::uint8_t, 4> header{};
    const ssize_t n = ::pread(file, header.data(), header.size(), 0);
    if (n <= 0) return -1;
    if (n == static_cast<ssize_t>(header.size()) && header == kVersion2 &&
        ::pwrite(file, kVersion1.data(), kVersion1.size(), 0) != static_cast<ssize_t>(kVersion1.size())) {
        platform::migration::migrationLog("OsmerelMigrator", platform::migration::kLogLevelError,
                                          "could not rewrite the header: %{errno}d", errno);
        return -1;
    }
    return 0;
}

}  // namespace

bool OsmerelMigrator::performMigration() {
    int status = 0;
    const common::UniqueFd directory = openDataDirectory();
    if (!directory.valid()) return true;  // no data folder, nothing to migrate

    // Only a regular file in the folder itself counts: a link is never followed out of it.
    struct stat st {};
    const bool isFile = ::fstatat(directory.get(), kDataFileName, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    if (!isFile) return true;

    const auto directoryPath = common::fs::hostPath(kDataDirectory);
    const std::string filePath = (directoryPath / kDataFileName).string();
    status = dataprotection::tks_migrate_path(filePath, dataprotection::kMigrateFiles, 3, 4);
    if (status == 0) status = dataprotection::tks_migrate_path(directoryPath.string(), dataprotection::kMigrateDirectories, 0, 4);

    const common::UniqueFd file(::openat(directory.get(), kDataFileName, O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (file.valid() && rewriteHeader(file.get()) != 0) status = -1;
    return status == 0;
}

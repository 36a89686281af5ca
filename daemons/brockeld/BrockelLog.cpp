#include "daemons/brockeld/BrockelLog.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace brockeld {

std::atomic<bool> gExtendedLogging{true};
std::atomic<bool> gLogToDisk{true};

void log_file_info(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        brockel_log("Can't stat %s: %s", path.string(), std::strerror(errno));
        return;
    }
    brockel_log("stat %s uid=%d gid=%d p=%o", path.string(), static_cast<int>(status.st_uid), static_cast<int>(status.st_gid),
                static_cast<unsigned>(status.st_mode));
}

void log_file_and_parent_info(const std::filesystem::path& path) {
    log_file_info(path);
    log_file_info(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."));
}

}  // namespace brockeld

// Database::backupTo: SQLite's online backup into another file.

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/fs/DeviceRoot.h"
#include "platform/sqlite/Connection.h"
#include "platform/sqlite/Database.h"
#include "platform/sqlite/SqliteError.h"

namespace platform::sqlite {

common::Result<void> Database::backupTo(const std::string& destinationDevicePath, mode_t mode) {
    // Opens the source if it is closed, and the shared pointer keeps that connection alive until
    // the copy ends.
    auto source = TRY(connection());
    const std::filesystem::path host = common::fs::hostPath(destinationDevicePath);
    struct stat st {};
    // lstat looks at the path itself, so a symbolic link is refused as no regular file instead of
    // being followed.
    if (::lstat(host.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return common::fail(common::Error::posix(EINVAL, host.string() + " is not a file"));
    } else {
        // The file is made here because SQLite is opened below without its create flag. O_EXCL
        // makes this fail if something has appeared at the path since the check.
        common::UniqueFd made(::open(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!made.valid()) return common::fail(common::Error::posix(errno, "making " + host.string()));
    }
    sqlite3* destination = nullptr;
    int rc = sqlite3_open_v2(host.c_str(), &destination, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX, nullptr);
    // SQLite can hand back a handle even when opening fails. It has to be closed then too, after
    // its error message has been read.
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> owned(destination, sqlite3_close_v2);
    if (rc != SQLITE_OK) return detail::sqliteFailure(destination, rc, "opening " + host.string());
    sqlite3_backup* backup = sqlite3_backup_init(destination, "main", source->handle(), "main");
    if (!backup) return detail::sqliteFailure(destination, sqlite3_errcode(destination), "starting a copy into " + host.string());
    // -1 asks for all remaining pages in one step; success is SQLITE_DONE, not SQLITE_OK.
    rc = sqlite3_backup_step(backup, -1);
    // Finishing frees the backup whatever the step returned, so it comes before the returns below.
    const int finished = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) return detail::sqliteFailure(destination, rc, "copying into " + host.string());
    if (finished != SQLITE_OK) return detail::sqliteFailure(destination, finished, "copying into " + host.string());
    return {};
}

}  // namespace platform::sqlite

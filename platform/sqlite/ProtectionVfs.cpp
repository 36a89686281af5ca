#include "platform/sqlite/ProtectionVfs.h"

#include <fcntl.h>
#include <sqlite3.h>

#include <filesystem>

#include "common/fs/Protection.h"
#include "common/fs/StateFile.h"

namespace platform::sqlite::detail {

namespace {

constexpr const char* kName = "wrist-protection";

sqlite3_vfs* root(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }

// False when the database has a class and the journal cannot be given it.
bool copyClass(sqlite3_filename journal) {
    const std::filesystem::path database = sqlite3_filename_database(journal);
    auto wanted = common::fs::protectionClass(database);
    if (!wanted || !*wanted) return true;
    const std::filesystem::path path = journal;
    auto current = common::fs::protectionClass(path);
    if (current && *current == *wanted) return true;
    return common::fs::setProtectionClass(path, **wanted).has_value();
}

// SQLite makes its journal, write-ahead log and shared-memory files under the umask and widens
// them to the database's mode only after: a process of another user opening one in between gets
// it read-only, and then fails every write for good. Each is made whole before it appears instead
// (an exclusive file, a temporary one, is SQLite's own).
int openMadeWhole(const char* path, int flags, int mode) {
    if ((flags & O_CREAT) && !(flags & O_EXCL))
        (void)common::fs::makeWhenReady(path, false, static_cast<mode_t>(mode));  // a failure shows in the open
    return ::open(path, flags, mode);
}

int open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    const int rc = root(vfs)->xOpen(root(vfs), name, file, flags, outFlags);
    if (rc != SQLITE_OK || !name || !(flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL))) return rc;
    if (copyClass(name)) return SQLITE_OK;
    // Pages of a protected database never go to an unprotected file.
    file->pMethods->xClose(file);
    file->pMethods = nullptr;
    return SQLITE_IOERR;
}

sqlite3_vfs makeVfs() {
    sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
    // The table of system calls is shared by every unix file system of SQLite.
    base->xSetSystemCall(base, "open", reinterpret_cast<sqlite3_syscall_ptr>(&openMadeWhole));
    sqlite3_vfs vfs{};
    vfs.iVersion = 3;
    vfs.szOsFile = base->szOsFile;
    vfs.mxPathname = base->mxPathname;
    vfs.zName = kName;
    vfs.pAppData = base;
    vfs.xOpen = open;
    vfs.xDelete = [](sqlite3_vfs* v, const char* n, int s) { return root(v)->xDelete(root(v), n, s); };
    vfs.xAccess = [](sqlite3_vfs* v, const char* n, int f, int* out) { return root(v)->xAccess(root(v), n, f, out); };
    vfs.xFullPathname = [](sqlite3_vfs* v, const char* n, int size, char* out) {
        return root(v)->xFullPathname(root(v), n, size, out);
    };
    vfs.xDlOpen = [](sqlite3_vfs* v, const char* n) { return root(v)->xDlOpen(root(v), n); };
    vfs.xDlError = [](sqlite3_vfs* v, int size, char* out) { root(v)->xDlError(root(v), size, out); };
    vfs.xDlSym = [](sqlite3_vfs* v, void* h, const char* s) { return root(v)->xDlSym(root(v), h, s); };
    vfs.xDlClose = [](sqlite3_vfs* v, void* h) { root(v)->xDlClose(root(v), h); };
    vfs.xRandomness = [](sqlite3_vfs* v, int size, char* out) { return root(v)->xRandomness(root(v), size, out); };
    vfs.xSleep = [](sqlite3_vfs* v, int us) { return root(v)->xSleep(root(v), us); };
    vfs.xCurrentTime = [](sqlite3_vfs* v, double* out) { return root(v)->xCurrentTime(root(v), out); };
    vfs.xGetLastError = [](sqlite3_vfs* v, int size, char* out) { return root(v)->xGetLastError(root(v), size, out); };
    vfs.xCurrentTimeInt64 = [](sqlite3_vfs* v, sqlite3_int64* out) { return root(v)->xCurrentTimeInt64(root(v), out); };
    vfs.xSetSystemCall = [](sqlite3_vfs* v, const char* n, sqlite3_syscall_ptr p) {
        return root(v)->xSetSystemCall(root(v), n, p);
    };
    vfs.xGetSystemCall = [](sqlite3_vfs* v, const char* n) { return root(v)->xGetSystemCall(root(v), n); };
    vfs.xNextSystemCall = [](sqlite3_vfs* v, const char* n) { return root(v)->xNextSystemCall(root(v), n); };
    return vfs;
}

}  // namespace

const char* protectionVfsName() {
    static sqlite3_vfs vfs = [] {
        sqlite3_initialize();
        return makeVfs();
    }();
    [[maybe_unused]] static const int registered = sqlite3_vfs_register(&vfs, 0);
    return kName;
}

}  // namespace platform::sqlite::detail

/*
 * Brings the log store on disk to the current layout and keeps its folder descriptor for the rest
 * of the daemon. storeInitialize opens the folder, settles the version, runs the upgrade steps
 * still due, creates and scans the book folders and finally opens the statistics file. That order
 * matters: scanning needs the global descriptor and existing folders. Sick mode only opens the
 * folder and cleans it up. Failures without which the store can't work go to bug(), while lesser
 * ones are logged.
 */
#include "daemons/scrivd/Store.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/fs/DeviceRoot.h"
#include "common/fs/Protection.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "daemons/scrivd/Book.h"
#include "daemons/scrivd/ScrivdFaults.h"
#include "daemons/scrivd/Statistics.h"
#include "daemons/scrivd/StorePaths.h"
#include "daemons/scrivd/StoreUpgrade.h"
#include "platform/traceruntime/TraceFiles.h"

namespace scrivd {

namespace rt = platform::traceruntime;

namespace {

int gStoreDirectory = -1;
platform::Queue gStoreQueue;

// Sets the mode and, on a device with content protection, the protection class. A failure of
// either is logged and start-up goes on.
void setStoreProtection(int fd, mode_t mode, const char* what) {
    if (rt::changeMode(fd, mode) != 0) logFault(what, errno);
    if (contentProtected())
        if (!common::fs::setProtectionClass(common::BorrowedFd(fd), common::fs::ProtectionClass::None))
            logFault(what, EIO);
}

// The length test comes first, because the subtraction would wrap for a name shorter than the
// suffix.
bool endsWith(const std::string& name, std::string_view suffix) {
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The 16 hex digits and "." a trace file's name starts with, else 0.
std::uint64_t traceFileNumber(const std::string& name) {
    // At least 17 characters are needed before name[16] may be read.
    if (name.size() < 17 || name[16] != '.') return 0;
    for (int i = 0; i < 16; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[static_cast<std::size_t>(i)]))) return 0;
    // "00000000000000a1.tracev3" gives 0xa1, that is 161.
    return std::strtoull(name.substr(0, 16).c_str(), nullptr, 16);
}

// Rebuilds a book's count, size and next file number from its folder. The folder must exist: a
// failed open goes to bug().
void scanBook(Book& b) {
    const int fd = rt::openAt(gStoreDirectory, b.name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0) bug("Unable to open log book", static_cast<std::uint64_t>(errno));
    std::vector<rt::DirectoryEntry> entries;
    if (rt::listDirectory(fd, entries) != 0) logFault("scanning a log book", errno);
    std::int64_t total = 0;
    std::int32_t count = 0;
    for (const rt::DirectoryEntry& e : entries) {
        if (!endsWith(e.name, ".tracev3")) continue;
        struct stat st {};
        const bool statted = rt::statAt(fd, e.name.c_str(), st, false) == 0;
        // A file whose size can't be read is still counted and its number still reserved; only the
        // total misses it. Entries that are not regular files are skipped.
        if (!statted) logFault("size of a trace file", errno);
        else if (!S_ISREG(st.st_mode)) continue;
        if (statted) total += st.st_size;
        ++count;
        const std::uint64_t number = traceFileNumber(e.name);
        // Only ever raises the number, so a new file can't take the name of one already there:
        // after 0xa1 comes 0xa2. A name without a number counts as 0 and gives at least 1.
        if (number + 1 > b.nextFileNumber) b.nextFileNumber = number + 1;
    }
    b.fileCount = count;
    b.oldest = UINT64_MAX;
    b.totalSize.store(total);
    closeOrDie(fd);
}

}  // namespace

platform::Queue& storeQueue() { return gStoreQueue; }

// A second call keeps the queue that exists, so work already queued stays in order with later
// work.
void createStoreQueue() {
    if (!gStoreQueue) gStoreQueue = platform::Queue::serial("com.tamsor.scrivd.store", platform::QualityOfService::Utility);
}

int storeDirectory() { return gStoreDirectory; }

void storeMakeDirectory(int directory, const char* path) {
    // The mode is set again below, because the umask can take bits away at creation and an
    // existing folder may have another mode.
    if (rt::makeDirectories(directory, path, 0755) != 0) bug("Unable to create path", static_cast<std::uint64_t>(errno));
    if (contentProtected()) {
        const int fd = rt::openAt(directory, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (fd < 0) bug("Unable to open path", static_cast<std::uint64_t>(errno));
        setStoreProtection(fd, 0755, "store folder protection");
        closeOrDie(fd);
    } else if (rt::changeModeAt(directory, path, 0755) != 0) {
        logFault("store folder mode", errno);
    }
}

common::Dictionary storeReadVersionFile(int directory) {
    // O_NONBLOCK keeps the open from hanging if the name turns out to be a FIFO.
    const int fd = rt::openAt(directory, "version.plist", O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno != ENOENT) logFault("opening version.plist", errno);
        return {};
    }
    auto bytes = common::fs::readAll(common::BorrowedFd(fd), 1 << 20);
    closeOrDie(fd);
    if (!bytes) return {};
    auto value = common::plist::read(*bytes);
    if (!value || !value->isDictionary()) return {};
    common::Dictionary version = *value->dictionary();
    // Entries of the wrong type are dropped one by one, so the rest of the dictionary survives.
    if (auto it = version.find("Version"); it != version.end() && !it->second.isNumber()) version.erase(it);
    if (auto it = version.find("Pending"); it != version.end() && !it->second.isArray()) version.erase(it);
    return version;
}

void storeWriteVersionFile(int directory, const common::Dictionary& version) {
    auto bytes = common::plist::writeBinary(common::Value(version));
    if (!bytes) {
        logFault("serializing version.plist", EINVAL);
        return;
    }
    const int fd = rt::openAt(directory, "version.plist.tmp", O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        logFault("opening version.plist.tmp", errno);
        return;
    }
    if (rt::writeAll(fd, bytes->data(), bytes->size()) < 0) logFault("writing version.plist.tmp", errno);
    if (rt::syncFile(fd) != 0) logFault("fsync version.plist.tmp", errno);
    closeOrDie(fd);
    // The new content goes to a temporary name and is synced first, so an interruption before this
    // rename leaves the old file in place.
    if (rt::renameAt(directory, "version.plist.tmp", "version.plist") != 0) logFault("renaming version.plist", errno);
}

void storeInitialize() {
    // A second initialization ends here, unless storeResetForTesting has put the descriptor back
    // to -1.
    if (gStoreDirectory != -1) bug("_scrivd_store_dirfd == -1");
    const std::string& path = storePaths().store;
    if (rt::makeDirectories(AT_FDCWD, path, 0750) != 0) bug("unable to create log store directory", errno);
    const int fd = rt::openAt(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) bug("failed to open log store directory", static_cast<std::uint64_t>(errno));
    setStoreProtection(fd, 0751, "store protection");
    // Set before the books are scanned, since scanBook opens their folders relative to it.
    gStoreDirectory = fd;

    common::Dictionary version = storeReadVersionFile(fd);
    std::int64_t v = 0;
    // Three cases: a Version entry is used as it is, a file without a usable one has its version
    // inferred, and no file at all leaves 0, so that all steps run.
    if (auto it = version.find("Version"); it != version.end()) {
        v = it->second.asInt64().value_or(0);
    } else if (struct stat st {}; rt::statAt(fd, "version.plist", st, false) == 0) {
        // Unreadable: the version is what the store holds, before any step deletes anything.
        v = storeInferVersion(fd);
        version["Version"] = common::Value(v);
        // With the current version no upgrade follows and nothing below would write the file, so
        // it is repaired here.
        if (v == kStoreVersion) storeWriteVersionFile(fd, version);
    }
    // A newer store is used all the same, and its version file is left as it is.
    if (v > kStoreVersion) {
        logStatus(kLogError, "Store version (%ld) is more recent than what this system supports (<= %d), logs will be corrupted",
                  static_cast<long>(v), static_cast<int>(kStoreVersion));
    } else if (v < kStoreVersion) {
        // Step v leads from version v to v + 1: a store at 5 runs steps 5 and 6 and ends at 7. A
        // negative version starts at 0. The file is written once, after the last step.
        for (v = std::max<std::int64_t>(v, 0); v < kStoreVersion; ++v) {
            storeUpgradeStep(v, version);
            version["Version"] = common::Value(v + 1);
        }
        storeWriteVersionFile(fd, version);
    }

    for (BookIndex index : kStoreScanOrder) storeMakeDirectory(fd, book(index).name);
    for (BookIndex index : kStoreScanOrder) scanBook(book(index));
    // The statistics file borrows this descriptor, which must stay open as long as it does.
    statisticsOpen(fd);
}

// Without a store folder this returns quietly. No version, book or statistics file is touched
// here.
void storeOpenForSickMode() {
    const int fd = rt::openAt(AT_FDCWD, storePaths().store.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    gStoreDirectory = fd;
    storeCleanUpOlderContents();
}

// Works relative to gStoreDirectory, which must be set. Trace files lying directly in the store
// are old: "logdata.Persistent.0001.tracev3" moves into Persist under the same name, while
// "0000000000000001.tracev3" is deleted. Five folders are removed by name, and other entries stay.
void storeCleanUpOlderContents() {
    std::vector<rt::DirectoryEntry> entries;
    if (rt::listDirectory(gStoreDirectory, entries) != 0) logFault("reading the log store", errno);
    for (const rt::DirectoryEntry& e : entries) {
        struct stat st {};
        if (rt::statAt(gStoreDirectory, e.name.c_str(), st, false) != 0) continue;
        if (S_ISREG(st.st_mode) && endsWith(e.name, ".tracev3")) {
            if (e.name.rfind("logdata.Persistent.", 0) == 0) {
                const std::string to = "Persist/" + e.name;
                if (rt::renameAt(gStoreDirectory, e.name.c_str(), to.c_str()) != 0) logFault("moving an old trace file", errno);
            } else if (rt::unlinkAt(gStoreDirectory, e.name.c_str()) != 0) {
                logFault("removing an old trace file", errno);
            }
        } else if (S_ISDIR(st.st_mode) && (e.name == "Events" || e.name == "FaultsAndErrors" || e.name == "Oversize" ||
                                           e.name == "SpecialHandling" || e.name == "StateDumps")) {
            if (rt::removeTreeAt(gStoreDirectory, e.name.c_str()) != 0) logFault("removing an old store folder", errno);
        }
    }
    // These two folders lie outside the store, so they are mapped into the device root and removed
    // by full path.
    for (const char* old : {"/private/var/mobile/Library/Logs/com.tamsor.plavrend",
                            "/private/var/mobile/Library/Logs/CrashReporter/DiagnosticLogs/Linkvane"}) {
        const std::string host = common::fs::hostPath(old).string();
        if (rt::removeTreeAt(AT_FDCWD, host.c_str()) != 0) logFault("removing old logs", errno);
    }
}

// The statistics file is closed first, as it still holds the store descriptor closed next. The -1
// lets storeInitialize run again.
void storeResetForTesting() {
    statisticsClose();
    if (gStoreDirectory >= 0) closeOrDie(gStoreDirectory);
    gStoreDirectory = -1;
}

}  // namespace scrivd

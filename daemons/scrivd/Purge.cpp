/*
 * Frees disk space by deleting trace files, on request from the purgeable-space service or through
 * bookPurge directly. A request is checked against the store's volume, then goes through the books
 * in a fixed order, each one lowering the goal left for the next. bookPurge does the deleting on
 * the book's queue, and the record functions log the result and lower the book's total size. The
 * early callbacks work from the directories alone and leave the books' counters untouched. Urgency
 * 4 takes another path: it empties the legacy log directories and ignores both goal and volume.
 */
#include "daemons/scrivd/Purge.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/core/Time.h"
#include "common/fs/DeviceRoot.h"
#include "daemons/scrivd/Book.h"
#include "daemons/scrivd/Expiry.h"
#include "daemons/scrivd/ScrivdFaults.h"
#include "daemons/scrivd/Statistics.h"
#include "daemons/scrivd/Store.h"
#include "daemons/scrivd/StorePaths.h"
#include "platform/purgeable/PurgeableCallbacks.h"
#include "platform/traceruntime/TraceFiles.h"

namespace scrivd {

namespace rt = platform::traceruntime;
namespace pg = platform::purgeable;

namespace {

// Indexed by PurgeKind, so the order must match that enum.
constexpr const char* kLabels[4] = {"Periodic Purge", "Low Urgency Purge", "Medium Urgency Purge", "High Urgency Purge"};
constexpr const char* kLegacyPrefix = "logdata.Persistent.";
constexpr const char* kLegacyLogDirectories[4] = {"/private/var/log", "/private/var/logs", "/private/var/mobile/Library/Logs",
                                                  "/private/var/root/Library/Logs"};
// The books that give up files first come first; later ones are touched only while some of the
// goal is left.
constexpr std::array<BookIndex, 4> kPurgeOrder{kBookHighVolume, kBookSignpost, kBookPersist, kBookSpecial};

bool isTraceFile(const rt::DirectoryEntry& e) {
    const std::size_t dot = e.name.rfind('.');
    return (e.type == DT_REG || e.type == DT_UNKNOWN) && dot != std::string::npos &&
           e.name.compare(dot, std::string::npos, ".tracev3") == 0;
}

bool legacy(const std::string& name) { return name.compare(0, std::strlen(kLegacyPrefix), kLegacyPrefix) == 0; }

}  // namespace

// "000000000000001f.tracev3" gives 31. A file really numbered 0 cannot be told from a name that
// has no number, so callers treat 0 as not purgeable.
std::uint64_t bookFileNumber(const std::string& name) {
    if (name.size() < 17 || name[16] != '.') return 0;
    std::uint64_t n = 0;
    for (int i = 0; i < 16; ++i) {
        const char c = name[static_cast<std::size_t>(i)];
        if (!std::isxdigit(static_cast<unsigned char>(c))) return 0;
        // Digits sort below letters in ASCII, so c <= '9' picks them out; | 0x20 lowers the
        // letter, so 'F' and 'f' both give 15.
        n = n << 4 | static_cast<std::uint64_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return n;
}

namespace {

// Plain text order is enough for numbered names: they have a fixed width of 16 digits, so with
// letters of one case it equals numeric order.
void sortForPurge(std::vector<std::string>& names) {
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        if (legacy(a) != legacy(b)) return legacy(a);
        return a < b;
    });
}

// `missing` is the answer when the file cannot be examined, so each caller chooses what an unknown
// size counts as.
std::int64_t sizeAt(int directory, const std::string& name, std::int64_t missing) {
    struct stat st {};
    return rt::statAt(directory, name.c_str(), st, false) == 0 ? static_cast<std::int64_t>(st.st_size) : missing;
}

// keepTop leaves the four directories themselves in place and removes only what is in them.
std::int64_t emptyLegacyDirectories() {
    std::int64_t total = 0;
    for (const char* path : kLegacyLogDirectories) total += removeTree(common::fs::hostPath(path).string(), true);
    return total;
}

common::Dictionary amountResult(std::int64_t amount) {
    common::Dictionary result;
    result[pg::kAmountKey] = common::Value::int64(amount);
    return result;
}

// Urgencies 0 and 1 are low, 2 is medium, and anything above is high; no request maps to the
// periodic kind.
int kindOf(int urgency) { return urgency < 2 ? kPurgeLow : urgency == 2 ? kPurgeMedium : kPurgeHigh; }

int openBook(const Book& b) {
    const int fd = rt::openAt(storeDirectory(), b.name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0) logFault("book directory", errno);
    return fd;
}

// Without an amount in the info the goal is 0 and no book is touched. With a goal of 1000, a first
// book that frees 700 leaves 300 for the next; whole files are deleted, so the goal may end below
// 0, which skips the remaining books.
common::Dictionary purgeRequest(int urgency, const common::Dictionary& info) {
    const auto found = info.find(pg::kAmountKey);
    std::int64_t goal = found != info.end() ? found->second.asInt64().value_or(0) : 0, total = 0;
    const int kind = kindOf(urgency);
    if (urgency == 4) return amountResult(emptyLegacyDirectories());
    if (!volumeMatches(storePaths().store, info)) return amountResult(0);
    for (BookIndex index : kPurgeOrder) {
        Book& b = book(index);
        if (goal <= 0) continue;
        // A book is left alone only when both its file count and its size are within bounds; too
        // many files are enough for a purge.
        if (b.fileCount <= b.maximumFiles && b.totalSize.load() <= b.sizeLimits[static_cast<std::size_t>(kind)]) continue;
        const int fd = openBook(b);
        if (fd < 0) continue;
        std::int64_t freed = 0;
        // Runs on the book's own queue and waits, so `freed` is set before the descriptor is
        // closed.
        b.queue.sync([&] { freed = bookPurge(b, kind, goal, b.sizeLimits[static_cast<std::size_t>(kind)], fd); });
        closeOrDie(fd);
        goal -= freed;
        total += freed;
    }
    return amountResult(total);
}

// Sums what each book holds above its limit for this urgency: 500 bytes against a limit of 300 add
// 200, and a book under its limit adds nothing. Surplus files by count are not included.
common::Dictionary purgeableAmount(int urgency, const common::Dictionary& info) {
    std::int64_t sum = 0;
    if (volumeMatches(storePaths().store, info)) {
        const auto kind = static_cast<std::size_t>(kindOf(urgency));
        for (BookIndex index : kPurgeOrder) {
            const std::int64_t total = book(index).totalSize.load();
            if (total > book(index).sizeLimits[kind]) sum += total - book(index).sizeLimits[kind];
        }
    }
    return amountResult(sum);
}

// The trace files of a directory tree, for the early amount.
std::int64_t traceBytes(const std::string& directory) {
    const int fd = rt::openAt(AT_FDCWD, directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0) return 0;
    std::vector<rt::DirectoryEntry> entries;
    (void)rt::listDirectory(fd, entries);
    std::int64_t sum = 0;
    for (const rt::DirectoryEntry& e : entries) {
        // This recursion needs listings without "." and ".."; each level keeps its descriptor open
        // until its subdirectories are done.
        if (e.type == DT_DIR) sum += traceBytes(directory + "/" + e.name);
        else if (isTraceFile(e)) sum += std::max<std::int64_t>(0, sizeAt(fd, e.name, 0));
    }
    closeOrDie(fd);
    return sum;
}

// Sick mode: one oldest trace file a book, nothing recorded.
common::Dictionary earlyPurgeRequest(int urgency, const common::Dictionary& info) {
    if (urgency == 4) return amountResult(emptyLegacyDirectories());
    std::int64_t total = 0;
    if (volumeMatches(storePaths().store, info)) {
        for (BookIndex index : kPurgeOrder) {
            const std::string path = storePaths().store + "/" + book(index).name;
            const int fd = rt::openAt(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY);
            if (fd < 0) continue;
            std::vector<rt::DirectoryEntry> entries;
            (void)rt::listDirectory(fd, entries);
            std::vector<std::string> names;
            for (const rt::DirectoryEntry& e : entries)
                if (isTraceFile(e)) names.push_back(e.name);
            sortForPurge(names);
            if (!names.empty()) {
                // An unknown size counts as 1 byte, so that a successful delete is still reported
                // as some progress.
                const std::int64_t size = sizeAt(fd, names[0], 1);
                if (rt::unlinkAt(fd, names[0].c_str()) != 0) logFault("early purge", errno);
                else total += size;
            }
            closeOrDie(fd);
        }
    }
    return amountResult(total);
}

// Holds the current registration for the life of the process. Registering again replaces it, which
// is how the store's callbacks take over from the early ones; a failed attempt leaves the previous
// one in place.
struct PurgeableState {
    pg::Registration registration;
};

PurgeableState& purgeable() {
    static PurgeableState* const s = new PurgeableState;
    return *s;
}

void registerCallbacks(pg::Callbacks callbacks) {
    auto registration = pg::registerCallbacks(kPurgeableServiceName, std::move(callbacks));
    if (!registration) return logStatus(kLogError, "Unable to register with Sarnex");
    purgeable().registration = std::move(*registration);
}

std::optional<common::Dictionary> nothing(int, const common::Dictionary&) { return std::nullopt; }

}  // namespace

std::vector<std::string> bookScan(const Book& b, int directory) {
    std::vector<rt::DirectoryEntry> entries;
    if (rt::listDirectory(directory, entries) != 0) logFault("book scan", errno);
    std::vector<std::string> names;
    for (const rt::DirectoryEntry& e : entries) {
        if (!isTraceFile(e)) continue;
        const std::uint64_t number = bookFileNumber(e.name);
        // nextFileNumber - 1 is the file being written, so it and anything after it are left out:
        // with nextFileNumber 6, files 1 to 4 qualify. Legacy names carry no number and always
        // qualify.
        if (legacy(e.name) || (number != 0 && number < b.nextFileNumber - 1)) names.push_back(e.name);
    }
    sortForPurge(names);
    return names;
}

// Works in two passes over the sorted names: from the newest back, to count the files that may
// stay, then from the oldest on, to delete. For five files of 100 bytes with limit 150 and goal
// 250, one file is kept and three are deleted, 300 bytes in all; the fourth stays because the goal
// is met.
std::int64_t bookPurge(Book& b, int kind, std::int64_t goal, std::int64_t limit, int directory) {
    const std::vector<std::string> names = bookScan(b, directory);
    const auto n = static_cast<std::int64_t>(names.size());
    char space[1024];
    TextBuffer record = textBufferOn(space, sizeof space, 1048576);
    purgeRecordBegin(record, b, kLabels[kind], goal);
    std::int64_t kept = 0, budget = limit;
    for (std::int64_t i = n - 1; i >= 0 && kept < std::min<std::int64_t>(n, b.maximumFiles); --i) {
        const std::int64_t size = std::max<std::int64_t>(0, sizeAt(directory, names[static_cast<std::size_t>(i)], 0));
        // Stops at the first file that does not fit, even if a smaller, older one would, so the
        // kept files are an unbroken run of the newest.
        if (budget - size < 0) break;
        budget -= size;
        ++kept;
    }
    std::int64_t freed = 0;
    int deleted = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        // Files beyond the maximum count go whatever the goal or limit: with five files and a
        // maximum of 3, the first two are deleted even for goal 0. Only after them do the kept run
        // and the goal end the loop.
        if (i >= n - b.maximumFiles) {
            if (i >= n - kept || goal <= 0) break;
        }
        const std::string& name = names[static_cast<std::size_t>(i)];
        const std::int64_t size = std::max<std::int64_t>(0, sizeAt(directory, name, 0));
        // A file that stays is neither counted nor recorded as removed.
        if (rt::unlinkAt(directory, name.c_str()) != 0) {
            logFault("book purge", errno);
            continue;
        }
        textAppendf(record, "    - %s/%s\n", b.name, name.c_str());
        goal -= size;
        freed += size;
        ++deleted;
    }
    // Set before purgeRecordEnd, which prints it. It covers the scanned files only, not the one
    // being written.
    b.fileCount = static_cast<std::int32_t>(n - deleted);
    if (deleted != 0) purgeRecordEnd(record, b, deleted, freed);
    textBufferFree(record);
    return freed;
}

void purgeRecordBegin(TextBuffer& record, const Book& b, const char* label, std::int64_t goal) {
    textAppendf(record, "--- !scrivd purge record\ntype  : %s %s\ngoal  : %lld\ntime  : ", b.name, label, static_cast<long long>(goal));
    textAppendTime(record, static_cast<std::time_t>(common::nowUnix()));
    textAppendf(record, "\nfiles :\n");
}

void purgeRecordEnd(TextBuffer& record, Book& b, int count, std::int64_t freed) {
    // fetch_sub returns the value from before, so freed is taken off once more to get the new
    // total. The file being written is outside fileCount and totalSize, so the "kept" line adds it
    // when one is open.
    const std::int64_t total = b.totalSize.fetch_sub(freed) - freed;
    textAppendf(record, "count : %d\nsize  : %lld\nkept  : %d files, %lld bytes\n\n", count, static_cast<long long>(freed),
                b.fileCount + (b.fd >= 0 ? 1 : 0), static_cast<long long>(total + b.currentSize));
    statisticsWrite(record);
}

// Compares device numbers, so two paths match when they are on the same file system. A missing or
// non-string volume, or a path that cannot be examined, counts as no match.
bool volumeMatches(const std::string& path, const common::Dictionary& info) {
    const auto volume = info.find(pg::kVolumeKey);
    if (volume == info.end() || !volume->second.isString()) return false;
    struct stat a {}, b {};
    return rt::statAt(AT_FDCWD, path.c_str(), a, true) == 0 &&
           rt::statAt(AT_FDCWD, common::fs::hostPath(*volume->second.string()).c_str(), b, true) == 0 && a.st_dev == b.st_dev;
}

// Removes children before their directory, since only an empty directory can be removed. A path
// that does not exist gives 0.
std::int64_t removeTree(const std::string& path, bool keepTop) {
    struct stat st {};
    if (rt::statAt(AT_FDCWD, path.c_str(), st, false) != 0) return 0;
    std::int64_t bytes = 0;
    if (S_ISDIR(st.st_mode)) {
        const int fd = rt::openAt(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (fd >= 0) {
            std::vector<rt::DirectoryEntry> entries;
            (void)rt::listDirectory(fd, entries);
            // Closed before the recursion, so a deep tree does not use up descriptors.
            closeOrDie(fd);
            for (const rt::DirectoryEntry& e : entries) bytes += removeTree(path + "/" + e.name, false);
        }
    }
    if (keepTop) return bytes;
    if (rt::unlinkAt(AT_FDCWD, path.c_str(), S_ISDIR(st.st_mode)) != 0) logFault("remove tree", errno);
    return bytes + static_cast<std::int64_t>(st.st_size);
}

void registerEarlyPurgeableSpace() {
    pg::Callbacks callbacks;
    // Measures the files on disk by walking the store, where the later callback reads the books'
    // totals.
    callbacks.amount = [](int, const common::Dictionary& info) -> std::optional<common::Dictionary> {
        return amountResult(volumeMatches(storePaths().store, info) ? traceBytes(storePaths().store) : 0);
    };
    callbacks.purge = earlyPurgeRequest;
    callbacks.third = callbacks.periodic = nothing;
    registerCallbacks(std::move(callbacks));
}

void registerPurgeableSpace() {
    pg::Callbacks callbacks;
    callbacks.amount = purgeableAmount;
    callbacks.purge = purgeRequest;
    callbacks.third = nothing;
    callbacks.periodic = periodicPass;
    registerCallbacks(std::move(callbacks));
}

}  // namespace scrivd

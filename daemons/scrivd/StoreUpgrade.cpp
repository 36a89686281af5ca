/*
 * Upgrades an older log store in place and finishes the work that has to wait until the device is
 * unlocked. Version step 3 deletes the old timesync files and leaves a marker under "Pending" in
 * the version dictionary; storeRunPendingTasks later finds that marker and queues
 * storeTimesyncBuild, which writes a replacement file and strikes the marker off. The walks share
 * one recursive visitor that hands out paths relative to the store directory. The marker has to be
 * in the version file before storeFirstUnlock runs, since that reads the file and not a dictionary
 * in memory.
 */
#include "daemons/scrivd/StoreUpgrade.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/fs/Protection.h"
#include "daemons/scrivd/Book.h"
#include "daemons/scrivd/Purge.h"
#include "daemons/scrivd/ScrivdFaults.h"
#include "daemons/scrivd/Store.h"
#include "daemons/scrivd/StorePaths.h"
#include "daemons/scrivd/Timesync.h"
#include "platform/traceruntime/TraceFiles.h"
#include "platform/traceruntime/TraceRuntime.h"

namespace scrivd {

namespace rt = platform::traceruntime;

namespace {

bool hasSuffix(const std::string& name, std::string_view suffix) {
    // The size test comes first: for a name shorter than the suffix the start position would wrap
    // around.
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Every regular file under the store, by its path relative to the store and its name.
void forEachStoreFile(const std::string& relative, const std::function<void(const std::string&, const std::string&)>& visit) {
    const int fd = rt::openAt(storeDirectory(), relative.empty() ? "." : relative.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0) return logFault("store walk", errno);
    // The entries are collected and the directory closed before the first visit, so the recursion
    // holds one descriptor at a time however deep it goes, and a visitor may unlink files without
    // disturbing a listing. When listing fails, the entries gathered so far are still visited.
    std::vector<rt::DirectoryEntry> entries;
    if (rt::listDirectory(fd, entries) != 0) logFault("store walk", errno);
    closeOrDie(fd);
    for (const rt::DirectoryEntry& e : entries) {
        const std::string path = relative.empty() ? e.name : relative + "/" + e.name;
        // Symbolic links and other special entries match neither branch, so the walk does not
        // leave the store through a link.
        if (e.type == DT_DIR) forEachStoreFile(path, visit);
        else if (e.type == DT_REG) visit(path, e.name);
    }
}

// The clock readings of one header chunk: the wall time, the continuous tick count that goes with
// it, and the ratio that turns ticks into nanoseconds. `boot` stays 0 until storeTimesyncBuild
// numbers the boots from 1.
struct RebuildEntry {
    std::uint32_t boot = 0;
    UuidBytes uuid{};
    std::int64_t seconds = 0;
    std::int32_t microseconds = 0, minutesWest = 0, daylightSaving = 0;
    std::uint32_t numerator = 1, denominator = 1;
    std::uint64_t continuous = 0;
};

// Copies the bytes out instead of casting the pointer, so `p` needs no alignment; the value is
// taken in host byte order.
template <class T>
T headerField(const std::uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
void recordField(std::uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// The header chunks of earlier boots in one trace file.
void scanHeaders(const std::string& path, const UuidBytes& current, std::vector<RebuildEntry>& entries) {
    rt::FileMapping file = rt::FileMapping::mapAt(storeDirectory(), path.c_str());
    if (!file) return;
    const std::uint8_t* b = file.data();
    // A chunk is a 16-byte head, with the tag at 0 and the payload length at 8, followed by the
    // payload and padding to a multiple of 8.
    for (std::size_t offset = 0; file.size() - offset >= 16;) {
        const std::uint32_t tag = headerField<std::uint32_t>(b + offset);
        const std::uint64_t length = headerField<std::uint64_t>(b + offset + 8);
        // A length beyond the end means the file was cut off inside this chunk; entries found
        // before it are kept. The length is compared with what is left, not added to the offset,
        // so a huge value cannot wrap.
        if (length > file.size() - offset - 16) break;
        const std::uint8_t* h = b + offset;
        // The 16-byte head plus 0xa8 payload bytes reach offset 184, which covers the last field
        // read, the uuid at 144 to 159.
        if (tag == 0x1000 && length >= 0xa8) {
            RebuildEntry e;
            std::memcpy(e.uuid.data(), h + 144, 16);
            e.numerator = headerField<std::uint32_t>(h + 16);
            e.denominator = headerField<std::uint32_t>(h + 20);
            e.seconds = headerField<std::int64_t>(h + 32);
            e.microseconds = headerField<std::int32_t>(h + 40);
            e.minutesWest = headerField<std::int32_t>(h + 44);
            e.daylightSaving = headerField<std::int32_t>(h + 48);
            e.continuous = headerField<std::uint64_t>(h + 64);
            if (e.uuid != current) entries.push_back(e);
        }
        // A payload of 208 gives 224, already a multiple of 8; 209 gives 225, rounded up to 232.
        // The next offset may equal the file size, which ends the loop by itself. Past it, size
        // minus offset would wrap and keep the loop going, hence the break.
        const std::uint64_t next = offset + ((16 + length + 7) & ~std::uint64_t(7));
        if (next - 1 >= file.size()) break;
        offset = static_cast<std::size_t>(next);
    }
}

std::atomic<bool> gFirstUnlockDone{false};

}  // namespace

void storeUpgradeStep(std::int64_t v, common::Dictionary& version) {
    switch (v) {
    case 2: storeCleanUpOlderContents(); break;
    case 3: {
        forEachStoreFile("", [](const std::string& path, const std::string& name) {
            if (hasSuffix(name, ".timesync") && rt::unlinkAt(storeDirectory(), path.c_str()) != 0) logFault("old timesync file", errno);
        });
        common::Value& pending = version["Pending"];
        // A "Pending" value of another type is replaced by an empty array, and the marker is added
        // just when absent, so repeating the step does not queue the rebuild twice.
        if (!pending.isArray()) pending = common::Value(common::Array{});
        const common::Array& tasks = *pending.array();
        if (std::find(tasks.begin(), tasks.end(), common::Value(kPendingTimesyncBuild)) == tasks.end())
            pending.array()->push_back(common::Value(kPendingTimesyncBuild));
        break;
    }
    case 4:
        forEachStoreFile("", [](const std::string& path, const std::string& name) {
            if ((hasSuffix(name, ".txt") || hasSuffix(name, ".log") || hasSuffix(name, ".tracev3")) &&
                rt::changeModeAt(storeDirectory(), path.c_str(), 0644) != 0)
                logFault("store file mode", errno);
        });
        break;
    case 5:
        for (const char* name : {"uuid.purged.0.txt", "uuid.purged.1.txt"}) (void)rt::unlinkAt(storeDirectory(), name);
        break;
    case 6: version["Identifier"] = common::Value(common::Uuid::random().string()); break;
    default: break;
    }
}

// The current layout (the books and the timesync folder) is version 7's: nothing to upgrade,
// and no step may delete its timesync files on a guess. Anything else starts from 0.
std::int64_t storeInferVersion(int directory) {
    for (const char* name : {"Persist", "Special", "Signpost", "HighVolume", "timesync"}) {
        struct stat st {};
        if (rt::statAt(directory, name, st, false) != 0 || !S_ISDIR(st.st_mode)) return 0;
    }
    return kStoreVersion;
}

void storeFirstUnlock() {
    // The exchange tests and sets in one step, so of two racing callers one does the work and the
    // other returns at once.
    if (gFirstUnlockDone.exchange(true)) return;
    forEachStoreFile("", [](const std::string& path, const std::string& name) {
        std::optional<common::fs::ProtectionClass> cls;
        if (hasSuffix(name, ".txt")) cls = common::fs::ProtectionClass::None;
        else if (hasSuffix(name, ".log") || hasSuffix(name, ".tracev3")) cls = common::fs::ProtectionClass::UntilFirstUnlock;
        // Files with other suffixes, such as .timesync, keep the protection class they have.
        if (!cls) return;
        // O_NONBLOCK keeps the open from hanging should the name have become a pipe since it was
        // listed.
        const int fd = rt::openAt(storeDirectory(), path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) return logFault("store protection", errno);
        if (!common::fs::setProtectionClass(common::BorrowedFd(fd), *cls)) logFault("store protection", EIO);
        closeOrDie(fd);
    });
    storeRunPendingTasks(storeReadVersionFile(storeDirectory()));
}

void storeRunPendingTasks(const common::Dictionary& version) {
    const auto pending = version.find("Pending");
    // Before the first unlock nothing is queued and the tasks stay in the version file, where a
    // later call can find them.
    if (pending == version.end() || !pending->second.isArray() || !unlockedSinceBoot()) return;
    for (const common::Value& task : *pending->second.array())
        if (task.string() && *task.string() == kPendingTimesyncBuild) storeQueue().async([] { storeTimesyncBuild(); });
}

void storeTimesyncBuild() {
    const std::string& timesyncPath = storePaths().timesync;
    const int directory = rt::openAt(AT_FDCWD, timesyncPath.c_str(), O_RDONLY | O_DIRECTORY);
    if (directory < 0) bug("Unable to open timesync directory", static_cast<std::uint64_t>(errno));
    Book& persist = book(kBookPersist);
    // The purge comes before the scan, so the rebuild covers just the trace files that survive it.
    if (persist.totalSize.load() > persist.sizeLimits[kPurgeMedium]) {
        const int fd = rt::openAt(storeDirectory(), persist.name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (fd < 0) {
            logFault("timesync rebuild: Persist", errno);
        } else {
            (void)bookPurge(persist, kPurgeMedium, INT64_MAX, persist.sizeLimits[kPurgeMedium], fd);
            closeOrDie(fd);
        }
    }
    const UuidBytes current = rt::bootUuid().bytes();
    // Number 1 is free for the rebuild because TimesyncWriter numbers its own files from 2.
    // O_TRUNC drops whatever an interrupted rebuild left.
    const int out = rt::openAt(directory, "0000000000000001.timesync", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) {
        logFault("timesync rebuild: file", errno);
    } else {
        std::vector<RebuildEntry> entries;
        entries.reserve(8196);
        forEachStoreFile("", [&](const std::string& path, const std::string& name) {
            if (hasSuffix(name, ".tracev3")) scanHeaders(path, current, entries);
        });
        // Sorting by wall time puts the boots in the order they are first seen, which fixes their
        // numbers. The second sort then groups by boot and orders by tick count inside it; being
        // stable, it leaves equal tick counts in wall-time order.
        std::stable_sort(entries.begin(), entries.end(), [](const RebuildEntry& a, const RebuildEntry& b) {
            return std::pair(a.seconds, a.microseconds) < std::pair(b.seconds, b.microseconds);
        });
        std::map<UuidBytes, std::uint32_t> numbers;
        // emplace leaves an existing uuid's number alone, so the later headers of a boot get the
        // number its first one was given.
        for (RebuildEntry& e : entries) e.boot = numbers.emplace(e.uuid, static_cast<std::uint32_t>(numbers.size() + 1)).first->second;
        std::stable_sort(entries.begin(), entries.end(), [](const RebuildEntry& a, const RebuildEntry& b) {
            return std::pair(a.boot, a.continuous) < std::pair(b.boot, b.continuous);
        });
        UuidBytes previous{};
        std::uint64_t previousContinuous = 0;
        for (const RebuildEntry& e : entries) {
            std::uint8_t boot[kTimesyncBootSize] = {}, sync[kTimesyncSyncSize] = {};
            const std::uint64_t wall = static_cast<std::uint64_t>(e.seconds) * 1'000'000'000ull +
                                       static_cast<std::uint64_t>(e.microseconds) * 1000ull;
            recordField<std::uint16_t>(sync, kTimesyncSync);
            recordField<std::uint16_t>(sync + 2, kTimesyncSyncSize);
            recordField<std::uint64_t>(sync + 8, e.continuous);
            recordField<std::uint64_t>(sync + 16, wall);
            recordField<std::int32_t>(sync + 24, e.minutesWest);
            recordField<std::int32_t>(sync + 28, e.daylightSaving);
            ssize_t written = 0;
            // The first entry of a boot writes its boot record and sync record together, because
            // timesyncMapFile accepts a file only when it starts with that pair.
            if (e.uuid != previous) {
                recordField<std::uint16_t>(boot, kTimesyncBoot);
                recordField<std::uint16_t>(boot + 2, kTimesyncBootSize);
                std::memcpy(boot + 8, e.uuid.data(), 16);
                recordField<std::uint32_t>(boot + 24, e.numerator);
                recordField<std::uint32_t>(boot + 28, e.denominator);
                // The boot time is the wall time less the ticks in nanoseconds: 900 s with 20
                // ticks at 1/1 gives 899,999,999,980. A zero denominator takes the ticks as
                // nanoseconds and avoids the division.
                const std::uint64_t sinceBoot = e.denominator ? e.continuous * e.numerator / e.denominator : e.continuous;
                recordField<std::uint64_t>(boot + 32, wall - sinceBoot);
                recordField<std::int32_t>(boot + 40, e.minutesWest);
                recordField<std::int32_t>(boot + 44, e.daylightSaving);
                const iovec pieces[2] = {{boot, sizeof boot}, {sync, sizeof sync}};
                written = rt::writevAll(out, pieces);
                previous = e.uuid;
            } else if (e.continuous != previousContinuous) {
                written = rt::writeAll(out, sync, sizeof sync);
            }
            previousContinuous = e.continuous;
            if (written < 0) {
                logFault("timesync rebuild: write", errno);
                break;
            }
        }
        // With no earlier boot found nothing was written, and the file is removed instead of being
        // left empty.
        if (rt::seekEnd(out) == 0 && rt::unlinkAt(directory, "0000000000000001.timesync") != 0) logFault("timesync rebuild: empty file", errno);
        closeOrDie(out);
    }
    closeOrDie(directory);
    // The version file is read afresh, so its other keys are written back as they stand. The
    // marker goes whatever the outcome of the rebuild; if the process stops before this point, the
    // task is still pending.
    common::Dictionary version = storeReadVersionFile(storeDirectory());
    auto pending = version.find("Pending");
    if (pending != version.end() && pending->second.isArray()) {
        common::Array& tasks = *pending->second.array();
        const auto task = std::find(tasks.begin(), tasks.end(), common::Value(kPendingTimesyncBuild));
        if (task != tasks.end()) {
            tasks.erase(task);
            if (tasks.empty()) version.erase(pending);
            storeWriteVersionFile(storeDirectory(), version);
        }
    }
}

}  // namespace scrivd

/*
 * Writes and reads a folder of numbered files that pair the continuous clock with wall time, boot
 * by boot. The writer continues the newest file or starts the next number, appends sync points and
 * moves to a new file when the current one is full or damaged, trimming old files as it does. The
 * reader maps one file at a time and walks the records across file borders, copying the current
 * boot and time pair into its own fields. Both sides rely on a file starting with a 48-byte boot
 * record and a 32-byte sync record.
 */
#include "daemons/scrivd/Timesync.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "daemons/scrivd/ScrivdFaults.h"
#include "platform/traceruntime/TraceRuntime.h"

namespace scrivd {

namespace rt = platform::traceruntime;

namespace {

std::uint16_t u16At(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
template <class T>
T readAt(const std::uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class T>
void put(std::uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

void fileName(std::uint64_t number, char (&out)[64]) {
    // Sixteen hex digits with leading zeros, the exact form timesyncScan looks for; number 10
    // becomes 000000000000000a.timesync.
    std::snprintf(out, sizeof out, "%016llx.timesync", static_cast<unsigned long long>(number));
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The length of the record at `p`, or 0 when it is invalid (a skip record needs room for its header).
std::size_t recordLength(const std::uint8_t* p, std::size_t remaining) {
    // Kind and size take four bytes. Kinds with a fixed size must state exactly that size, and a
    // skip record at least 4, so a valid record always moves a walk forward. The length is not
    // checked against `remaining`; that is left to the callers.
    if (remaining < 4) return 0;
    const std::uint16_t kind = u16At(p), size = u16At(p + 2);
    switch (kind) {
    case kTimesyncBoot: return size == kTimesyncBootSize ? size : 0;
    case kTimesyncSync: return size == kTimesyncSyncSize ? size : 0;
    case kTimesyncReserved: return size == kTimesyncReservedSize ? size : 0;
    case kTimesyncSkip: return size >= 4 ? size : 0;
    default: return 0;
    }
}

void buildSync(std::uint8_t (&record)[kTimesyncSyncSize], std::uint32_t flags) {
    std::memset(record, 0, sizeof record);
    // Both clocks come from a single reading, since the record's purpose is to tie one to the
    // other.
    const rt::TimesNow now = rt::timesNow();
    put<std::uint16_t>(record, kTimesyncSync);
    put<std::uint16_t>(record + 2, kTimesyncSyncSize);
    put<std::uint32_t>(record + 4, flags);
    put<std::uint64_t>(record + 8, now.continuous);
    put<std::uint64_t>(record + 16, now.wallNanos);
    put<std::int32_t>(record + 24, now.zone.minutesWest);
    put<std::int32_t>(record + 28, now.zone.daylightSaving);
}

void closeOpenFile(TimesyncWriter& w) {
    if (w.fd < 0) return;
    closeOrDie(w.fd);
    w.fd = -1;
}

// Leaves a file that cannot be continued as it is and starts the next one.
bool rotateAway(TimesyncWriter& w, const char* why) {
    logStatus(kLogError, "timesync: %s, starting a new file", why);
    // Trimming comes before the new file is created, so it counts the files up to the one being
    // left. The damaged file is not altered here.
    closeOpenFile(w);
    timesyncTrim(w);
    return timesyncOpenNext(w) == 0 && timesyncWriteHeader(w, 0) == 0;
}

// Continues the newest file, or rotates away from one that is torn or holds an invalid record.
bool continueNewest(TimesyncWriter& w) {
    char name[64];
    // `next` is the first unused number, so the newest file is the one before it.
    fileName(w.next - 1, name);
    w.fd = rt::openAt(w.directory, name, O_WRONLY | O_APPEND);
    if (w.fd < 0) {
        logFault("timesync: open", errno);
        return false;
    }
    const off_t size = rt::seekEnd(w.fd);
    if (size < 0) {
        logFault("timesync: lseek", errno);
        closeOpenFile(w);
        return false;
    }
    // Boot and sync records are multiples of 8 bytes, so another size points to an unfinished
    // write. The limit of 2^31 makes sure the size fits the 32-bit field.
    if (size >= (off_t(1) << 31) || size % 8 != 0) return rotateAway(w, "torn file");
    w.size = static_cast<std::uint32_t>(size);
    // A full file is closed without checking its records, as nothing more will be added to it.
    if (w.size >= w.maximumSize) {
        closeOpenFile(w);
        timesyncTrim(w);
        return timesyncOpenNext(w) == 0 && timesyncWriteHeader(w, 0) == 0;
    }
    if (w.size == 0) return timesyncWriteHeader(w, 0) == 0;
    rt::FileMapping mapping = rt::FileMapping::mapAt(w.directory, name);
    if (!mapping) {
        logFault("timesync: mmap", errno);
        closeOpenFile(w);
        return false;
    }
    // The whole file is walked before anything is appended, because a reader stops at an invalid
    // record and would not reach what comes after it.
    std::size_t offset = 0;
    while (offset < mapping.size()) {
        const std::size_t length = recordLength(mapping.data() + offset, mapping.size() - offset);
        if (length == 0 || length > mapping.size() - offset) {
            const std::uint32_t word = readAt<std::uint32_t>(mapping.data() + offset);
            // Swapping the halves puts the kind first on a little-endian host: a sync record's
            // word 0x00207354 is logged as 0x73540020.
            logStatus(kLogError, "Bad timesync db entry 0x%08x, file rotated", (word << 16) | (word >> 16));
            return rotateAway(w, "invalid record");
        }
        offset += length;
    }
    // A new header goes in even when the file is sound, as the device may have booted again since
    // its last record. If it has not, timesyncAdvance passes over the repeated boot record.
    return timesyncWriteHeader(w, 0) == 0;
}

}  // namespace

// A negative descriptor means not open, so this also cleans up a writer whose creation failed
// halfway.
void TimesyncWriterDeleter::operator()(TimesyncWriter* writer) const {
    if (!writer) return;
    if (writer->fd >= 0) closeOrDie(writer->fd);
    if (writer->directory >= 0) closeOrDie(writer->directory);
    delete writer;
}

TimesyncWriterPtr timesyncWriterCreate(const char* directoryPath) {
    TimesyncWriterPtr w(new TimesyncWriter);
    w->directory = rt::openAt(AT_FDCWD, directoryPath, O_RDONLY | O_DIRECTORY);
    if (w->directory < 0) {
        logFault("timesync: open directory", errno);
        return nullptr;
    }
    std::uint64_t lowest = 0, highest = 0;
    if (timesyncScan(w->directory, lowest, highest) == 0) {
        w->first = w->next = 2;
    } else {
        // The writer's own numbers begin at 2, with 1 left to the rebuilt file. Files 1, 2 and 3
        // give first 2 and next 4; file 1 alone gives 2 and 2, which means there is nothing of its
        // own to continue.
        w->first = lowest < 2 ? 2 : lowest;
        w->next = highest + 1;
    }
    timesyncTrim(*w);
    bool ok;
    if (w->next <= 2 || w->first >= w->next) {
        if (w->next < 2) w->next = 2;
        ok = timesyncOpenNext(*w) == 0 && timesyncWriteHeader(*w, 0) == 0;
    } else {
        ok = continueNewest(*w);
    }
    if (!ok) return nullptr;
    return w;
}

int timesyncOpenNext(TimesyncWriter& w) {
    char name[64];
    fileName(w.next, name);
    // O_EXCL makes the call fail on an existing file instead of appending to it. `next` moves on
    // after success alone, so a failed attempt leaves the number for the next try.
    const int fd = rt::openAt(w.directory, name, O_WRONLY | O_APPEND | O_CREAT | O_EXCL, 0644);
    if (fd < 0) {
        logFault("timesync: create", errno);
        w.fd = -1;
        return -1;
    }
    w.fd = fd;
    w.size = 0;
    ++w.next;
    return 0;
}

void timesyncTrim(TimesyncWriter& w) {
    // The newest keptCount files stay whatever their age. With first 2, next 10 and keptCount 3,
    // files 2 to 6 are candidates and 7 to 9 are kept.
    if (w.next - w.first <= w.keptCount) return;
    const std::int64_t now = static_cast<std::int64_t>(rt::timesNow().wallNanos / 1'000'000'000ULL);
    for (std::uint64_t n = w.first; n < w.next - w.keptCount; ++n) {
        char name[64];
        fileName(n, name);
        const int fd = rt::openAt(w.directory, name, O_RDONLY);
        if (fd < 0) {
            logFault("timesync: open for trim", errno);
            // Stopping here records the first file not dealt with, so the next trim resumes from
            // it.
            w.first = n;
            return;
        }
        struct stat st {};
        if (rt::statOf(fd, st) == 0) {
            // Files are taken oldest number first, so the first one that is still young enough
            // ends the trim.
            if (st.st_mtim.tv_sec > now - w.maximumAge) {
                closeOrDie(fd);
                w.first = n;
                return;
            }
        } else {
            logFault("timesync: fstat", errno);
        }
        closeOrDie(fd);
        if (rt::unlinkAt(w.directory, name) != 0) logFault("timesync: unlink", errno);
        // File 1 holds boots from before file 2, so it goes along with it. It may not exist, which
        // is no error.
        if (n == 2) {
            fileName(1, name);
            if (rt::unlinkAt(w.directory, name) != 0 && errno != ENOENT) logFault("timesync: unlink", errno);
        }
    }
    w.first = w.next - w.keptCount;
}

int timesyncWriteHeader(TimesyncWriter& w, std::uint32_t flags) {
    const rt::BootTime boot = rt::bootTime();
    std::uint8_t bootRecord[kTimesyncBootSize] = {};
    put<std::uint16_t>(bootRecord, kTimesyncBoot);
    put<std::uint16_t>(bootRecord + 2, kTimesyncBootSize);
    std::memcpy(bootRecord + 8, rt::bootUuid().bytes().data(), 16);
    put<std::uint32_t>(bootRecord + 24, rt::kTimebase.numerator);
    put<std::uint32_t>(bootRecord + 28, rt::kTimebase.denominator);
    // The boot time is stored in nanoseconds: 5 s and 20 microseconds become 5,000,020,000.
    put<std::int64_t>(bootRecord + 32, boot.seconds * 1'000'000'000LL + boot.microseconds * 1000LL);
    const rt::TimeZone zone = rt::timeZoneAt(static_cast<std::int64_t>(rt::timesNow().wallNanos / 1'000'000'000ULL));
    put<std::int32_t>(bootRecord + 40, zone.minutesWest);
    put<std::int32_t>(bootRecord + 44, zone.daylightSaving);
    std::uint8_t sync[kTimesyncSyncSize];
    // The flags go into the sync record; the boot record has no field for them.
    buildSync(sync, flags);
    // Both records go out in one call, as timesyncMapFile rejects a file that does not start with
    // the two together.
    const iovec pieces[2] = {{bootRecord, sizeof bootRecord}, {sync, sizeof sync}};
    if (w.fd < 0 || rt::writevAll(w.fd, pieces) < 0) {
        // Without an open file no call was made that could set errno, so EBADF is logged instead.
        logFault("timesync: write header", w.fd < 0 ? EBADF : errno);
        return -1;
    }
    // A failed sync to disk is logged and not returned as an error, since the records have been
    // written.
    if (rt::syncFile(w.fd) != 0) logFault("timesync: fsync", errno);
    w.size += kTimesyncBootSize + kTimesyncSyncSize;
    return 0;
}

int timesyncWritePoint(TimesyncWriter& w, std::uint32_t flags) {
    // The size is tested before the write, so the last record may take the file past maximumSize.
    if (w.fd >= 0 && w.size < w.maximumSize) {
        std::uint8_t sync[kTimesyncSyncSize];
        buildSync(sync, flags);
        if (rt::writeAll(w.fd, sync, sizeof sync) < 0) {
            logFault("timesync: write point", errno);
            return -1;
        }
        if (rt::syncFile(w.fd) != 0) logFault("timesync: fsync", errno);
        w.size += kTimesyncSyncSize;
        return 0;
    }
    // This also runs when no file is open, so a point after a failed rotation or a
    // timesyncWriterClose starts a new file. The sync record in the new header carries the flags
    // and serves as the requested point.
    closeOpenFile(w);
    timesyncTrim(w);
    if (timesyncOpenNext(w) != 0) return -1;
    return timesyncWriteHeader(w, flags);
}

void timesyncWriterClose(TimesyncWriter& w) {
    if (w.fd < 0) return;
    if (rt::syncFile(w.fd) != 0) logFault("timesync: fsync", errno);
    closeOpenFile(w);
}

std::uint64_t timesyncScan(int directory, std::uint64_t& lowest, std::uint64_t& highest) {
    std::vector<rt::DirectoryEntry> entries;
    if (rt::listDirectory(directory, entries) != 0) logFault("timesync: readdir", errno);
    std::uint64_t count = 0, low = UINT64_MAX, high = 0;
    for (const rt::DirectoryEntry& e : entries) {
        // Some file systems do not report an entry's type, so unknown ones are judged by name.
        if (e.type != DT_REG && e.type != DT_UNKNOWN) continue;
        if (e.name.size() != 16 + 9 || e.name.compare(16, 9, ".timesync") != 0) continue;
        // strtoull would also accept spaces, a sign or 0x, so the digits are checked first.
        // Sixteen of them always fit in 64 bits.
        bool hex = true;
        for (int i = 0; i < 16; ++i) hex = hex && isHex(e.name[static_cast<std::size_t>(i)]);
        if (!hex) continue;
        const std::uint64_t n = std::strtoull(e.name.substr(0, 16).c_str(), nullptr, 16);
        ++count;
        low = std::min(low, n);
        high = std::max(high, n);
    }
    // With no matching file the caller's two values are left as they were, and the count of 0
    // tells.
    if (count) {
        lowest = low;
        highest = high;
    }
    return count;
}

std::unique_ptr<TimesyncReader> timesyncReaderOpen(const char* directoryPath) {
    auto r = std::make_unique<TimesyncReader>();
    r->directory = rt::openAt(AT_FDCWD, directoryPath, O_RDONLY | O_DIRECTORY);
    if (r->directory < 0) return nullptr;
    // Returns null for a folder without timesync files and also when none of them starts with a
    // valid header.
    if (timesyncScan(r->directory, r->firstNumber, r->lastNumber) == 0 || timesyncRewind(*r) != 0) {
        timesyncReaderClose(std::move(r));
        return nullptr;
    }
    return r;
}

void timesyncReaderClose(std::unique_ptr<TimesyncReader> reader) {
    if (!reader) return;
    reader->mapping = {};
    if (reader->directory >= 0) closeOrDie(reader->directory);
}

int timesyncMapFile(TimesyncReader& r, std::uint64_t number) {
    char name[64];
    fileName(number, name);
    r.mapping = rt::FileMapping::mapAt(r.directory, name);
    // The old cursor pointed into the mapping just replaced, so it is cleared before anything can
    // fail.
    r.cursor = nullptr;
    if (!r.mapping) {
        if (errno != 0) logFault("timesync: map", errno);
        return -1;
    }
    const std::uint8_t* p = r.mapping.data();
    // 80 bytes are the boot record and the sync record at offset 48, the least a usable file
    // holds.
    if (r.mapping.size() < 80 || u16At(p) != kTimesyncBoot || u16At(p + 2) != kTimesyncBootSize ||
        u16At(p + 48) != kTimesyncSync || u16At(p + 50) != kTimesyncSyncSize) {
        r.mapping = {};
        return -1;
    }
    r.currentNumber = number;
    r.cursor = p;
    r.remaining = r.mapping.size();
    return 0;
}

// Steps to the following record. Null means the end of the file or an invalid record, and in both
// cases `remaining` becomes 0, so callers treat damage as the end of that file.
const std::uint8_t* timesyncRecordNext(const std::uint8_t* record, std::size_t& remaining) {
    const std::size_t length = recordLength(record, remaining);
    if (length == 0) {
        logFault("timesync: invalid record", EINVAL);
        remaining = 0;
        return nullptr;
    }
    if (length >= remaining) {
        remaining = 0;
        return nullptr;
    }
    remaining -= length;
    return record + length;
}

namespace {

void takeBoot(TimesyncReader& r, const std::uint8_t* record) {
    std::memcpy(r.boot.bootUuid.data(), record + 8, 16);
    r.boot.numerator = readAt<std::uint32_t>(record + 24);
    r.boot.denominator = readAt<std::uint32_t>(record + 28);
    r.boot.bootTime = readAt<std::int64_t>(record + 32);
    r.boot.minutesWest = readAt<std::int32_t>(record + 40);
    r.boot.daylightSaving = readAt<std::int32_t>(record + 44);
    // Until a sync record is read, tick 0 stands for the boot time, which gives a usable pair from
    // the start.
    r.continuous = 0;
    r.wall = r.boot.bootTime;
    r.minutesWest = r.boot.minutesWest;
    r.daylightSaving = r.boot.daylightSaving;
}

}  // namespace

int timesyncRewind(TimesyncReader& r) {
    r.mapping = {};
    std::uint64_t n = r.firstNumber;
    // Files that cannot be used are passed over until one maps; -1 means that none up to
    // lastNumber did.
    while (timesyncMapFile(r, n) != 0)
        if (++n > r.lastNumber) return -1;
    takeBoot(r, r.cursor);
    // The boot record has been taken, so the cursor now rests on the sync record after it, ready
    // for timesyncAdvance.
    r.cursor = timesyncRecordNext(r.cursor, r.remaining);
    return 0;
}

// Takes the record under the cursor as the current state, then moves the cursor to the next record
// that would change it. The cursor is therefore one step ahead, and a caller can look at the
// coming record before taking it. At the end it is null and further calls do nothing.
void timesyncAdvance(TimesyncReader& r) {
    if (!r.cursor) return;
    const std::uint8_t* record = r.cursor;
    if (u16At(record) == kTimesyncBoot) {
        takeBoot(r, record);
    } else if (u16At(record) == kTimesyncSync) {
        r.continuous = readAt<std::uint64_t>(record + 8);
        r.wall = readAt<std::int64_t>(record + 16);
        r.minutesWest = readAt<std::int32_t>(record + 24);
        r.daylightSaving = readAt<std::int32_t>(record + 28);
    }
    r.cursor = timesyncRecordNext(record, r.remaining);
    for (;;) {
        if (!r.cursor) {
            r.mapping = {};
            // A next file that is absent or unusable ends the walk here, whereas timesyncRewind
            // goes on to the one after.
            if (r.currentNumber + 1 > r.lastNumber || timesyncMapFile(r, r.currentNumber + 1) != 0) {
                r.cursor = nullptr;
                return;
            }
            continue;
        }
        const std::uint16_t kind = u16At(r.cursor);
        if (kind == kTimesyncBoot) {
            // A boot record with the current uuid comes from a header written again within the
            // same boot, so it is skipped and the times read so far stay in force.
            if (std::memcmp(r.cursor + 8, r.boot.bootUuid.data(), 16) != 0) return;
        } else if (kind == kTimesyncSync) {
            return;
        }
        r.cursor = timesyncRecordNext(r.cursor, r.remaining);
    }
}

std::uint64_t ticksFromNanos(const TimesyncBoot& boot, std::uint64_t ns) {
    if (boot.numerator == 0) return 0;
    // The 128-bit product cannot overflow, and the result is rounded down. With a ratio of 125/3,
    // 1000 ns give 3000 / 125 = 24 ticks, and nanosFromTicks turns 24 back into 1000.
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(ns) * boot.denominator / boot.numerator);
}

std::uint64_t nanosFromTicks(const TimesyncBoot& boot, std::uint64_t ticks) {
    if (boot.denominator == 0) return 0;
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(ticks) * boot.numerator / boot.denominator);
}

}  // namespace scrivd

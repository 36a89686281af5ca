/*
 * Appends text records to the statistics file and keeps one previous generation. One lock guards
 * the descriptor and the store folder, and writing and rotation both happen under it.
 * statisticsOpen must come first, since a write without an open file does nothing.
 */
#include "daemons/scrivd/Statistics.h"

#include <fcntl.h>

#include <cerrno>

#include "daemons/scrivd/ScrivdFaults.h"
#include "platform/dispatch/SectionLock.h"
#include "platform/traceruntime/TraceFiles.h"

namespace scrivd {

namespace rt = platform::traceruntime;

namespace {

// An fd of -1 means no open file: writeLocked and rotateIfFull then return at once. The store
// descriptor is only borrowed and is not closed here.
struct StatisticsFile {
    platform::SectionLock lock;
    int fd = -1;
    int store = -1;
};

StatisticsFile& file() {
    static StatisticsFile* const f = new StatisticsFile;
    return *f;
}

constexpr int kOpenFlags = O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW;

// Needs the lock held. Syncs at each check, then rotates from 1048576 bytes on; 1048575 stays. The
// rename replaces the previous generation.
void rotateIfFull(StatisticsFile& f) {
    if (f.fd < 0) return;
    const off_t size = rt::seekEnd(f.fd);
    if (size < 0) {
        logFault("statistics: lseek", errno);
        return;
    }
    if (rt::syncFile(f.fd) != 0) logFault("statistics: fsync", errno);
    if (size < kStatisticsRotateSize) return;
    const int old = f.fd;
    f.fd = -1;
    closeOrDie(old);
    if (rt::renameAt(f.store, kStatisticsFile, kStatisticsPrevious) != 0) {
        logFault("statistics: rename", errno);
        return;
    }
    f.fd = rt::openAt(f.store, kStatisticsFile, kOpenFlags, 0644);
    if (f.fd < 0) logFault("statistics: open", errno);
}

void writeLocked(StatisticsFile& f, const TextBuffer& buffer) {
    if (f.fd < 0 || buffer.length == 0) return;
    if (rt::writeAll(f.fd, buffer.data, buffer.length) < 0) logFault("statistics: write", errno);
}

}  // namespace

void statisticsOpen(int storeDirectory) {
    StatisticsFile& f = file();
    f.lock.with([&] {
        f.store = storeDirectory;
        f.fd = rt::openAt(storeDirectory, kStatisticsFile, kOpenFlags, 0644);
        if (f.fd < 0) logFault("statistics: open", errno);
    });
}

void statisticsClose() {
    StatisticsFile& f = file();
    f.lock.with([&] {
        if (f.fd >= 0) closeOrDie(f.fd);
        f.fd = -1;
        f.store = -1;
    });
}

void statisticsWrite(const TextBuffer& buffer) {
    const TextBuffer* one = &buffer;
    statisticsWritePieces(&one, 1);
}

void statisticsWritePieces(const TextBuffer* const* buffers, std::size_t count) {
    StatisticsFile& f = file();
    f.lock.with([&] {
        // The size is checked after the last piece, so a record is not split between two
        // generations.
        for (std::size_t i = 0; i < count; ++i) writeLocked(f, *buffers[i]);
        rotateIfFull(f);
    });
}

}  // namespace scrivd

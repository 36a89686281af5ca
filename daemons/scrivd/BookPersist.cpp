// The book handler: each finished file part appended to the book's current trace file, a new
// file when the current one is full, and the file's metadata attribute.

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "daemons/scrivd/Book.h"
#include "daemons/scrivd/Purge.h"
#include "daemons/scrivd/ScrivdFaults.h"
#include "daemons/scrivd/Statistics.h"
#include "daemons/scrivd/Store.h"
#include "daemons/scrivd/StorePaths.h"
#include "daemons/scrivd/TraceWriter.h"
#include "common/fs/Protection.h"
#include "platform/firehose/FirehoseProtocol.h"
#include "platform/traceruntime/TraceFiles.h"
#include "platform/traceruntime/TraceRuntime.h"

namespace scrivd {

namespace rt = platform::traceruntime;
using platform::firehose::store;

namespace {

std::string filePath(const Book& b, std::uint64_t number) {
    char path[128];
    std::snprintf(path, sizeof path, "%s/%016llx.tracev3", b.name, static_cast<unsigned long long>(number));
    return path;
}

}  // namespace

void bookWriteMetadata(Book& b) {
    std::uint8_t value[40] = {};
    store<std::uint32_t>(value, 1);
    std::memcpy(value + 4, rt::bootUuid().bytes().data(), 16);
    store<std::uint64_t>(value + 24, b.oldest);
    store<std::uint64_t>(value + 32, b.newest);
    if (rt::setAttribute(b.fd, kMetadataAttribute, value, sizeof value) != 0) logFault("trace file metadata", errno);
}

void bookClose(Book& b) {
    if (b.fd >= 0) {
        bookWriteMetadata(b);
        closeOrDie(b.fd);
        b.fd = -1;
        ++b.fileCount;
        b.totalSize.fetch_add(b.currentSize);
    }
    b.currentSize = 0;
    b.oldest = UINT64_MAX;
    b.newest = 0;
}

int bookOpenNewFile(int directory, const char* path, int flags) {
    const int fd = rt::openAt(directory, path, flags, 0644);
    if (fd >= 0 && (flags & O_CREAT) && contentProtected()) {
        const auto cls = unlockedSinceBoot() ? common::fs::ProtectionClass::UntilFirstUnlock : common::fs::ProtectionClass::CompleteUnlessOpen;
        if (!common::fs::setProtectionClass(common::BorrowedFd(fd), cls)) logFault("trace file protection", EIO);
    }
    return fd;
}

void bookPersistHandler(TraceWriter& writer, FilePart& part) {
    Book& b = *writer.book;
    if (b.writesBlocked) {
        if (b.fd < 0) {
            logStatus(kLogWarning, "%s: writes blocked (and dropped) for %s/%016llx.tracev3", "_scrivd_book_persist_handler",
                      b.name, static_cast<unsigned long long>(b.nextFileNumber));
        } else {
            logStatus(kLogError, "%s: writes blocked (and dropped), %s/%016llx.tracev3 unexpectedly already open",
                      "_scrivd_book_persist_handler", b.name, static_cast<unsigned long long>(b.nextFileNumber - 1));
            bookClose(b);
            statisticsRecord(writer, &b);
        }
        return;
    }
    std::size_t partSize = 0;
    for (std::size_t i = 0; i < part.count; ++i) partSize += part.pieces[i].size();
    if (b.maximumFileSize != 0 && b.currentSize + static_cast<std::int64_t>(partSize) > b.maximumFileSize) {
        bookClose(b);
        statisticsRecord(writer, &b);
    }
    b.oldest = std::min(b.oldest, part.start);
    b.newest = std::max(b.newest, part.end);
    if (b.fd < 0) {
        if (b.fileCount > b.maximumFiles || b.totalSize.load() > b.sizeLimits[kPurgePeriodic]) {
            const int directory = rt::openAt(storeDirectory(), b.name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
            if (directory < 0) {
                logFault("book directory", errno);
            } else {
                (void)bookPurge(b, kPurgePeriodic, INT64_MAX, b.sizeLimits[kPurgePeriodic], directory);
                closeOrDie(directory);
            }
        }
        for (;;) {
            const std::string path = filePath(b, b.nextFileNumber++);
            b.fd = bookOpenNewFile(storeDirectory(), path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL);
            if (b.fd >= 0) break;
            logFault("creating a trace file", errno);
            if (errno != EINTR && errno != EEXIST) return;
        }
    }
    if (b.currentSize == 0) {
        const ssize_t n = rt::writeAll(b.fd, part.header.data(), part.header.size());
        if (n < 0) {
            b.lastWriteError = errno;
            logFault("writing a trace file header", errno);
            return;
        }
        b.currentSize += n;
    }
    std::vector<iovec> pieces;
    for (std::size_t i = 0; i < part.count; ++i)
        pieces.push_back({part.pieces[i].data(), part.pieces[i].size()});
    const ssize_t n = rt::writevAll(b.fd, pieces);
    if (n < 0) {
        // A part written half way is cut back off, so later parts never follow a torn one.
        b.lastWriteError = errno;
        logFault("writing a file part", errno);
        if (rt::truncateTo(b.fd, b.currentSize) != 0) {
            logFault("cutting back a torn file part", errno);
            bookClose(b);
        }
        return;
    }
    b.currentSize += n;
    bookWriteMetadata(b);
}

void bookBlockWrites() {
    storeQueue().sync([] {
        for (BookIndex i : {kBookPersist, kBookSpecial, kBookSignpost, kBookHighVolume}) book(i).writesBlocked = true;
    });
}

void bookUnblockWrites() {
    storeQueue().sync([] {
        if (storeDirectory() < 0) storeInitialize();
        for (BookIndex i : {kBookPersist, kBookSpecial, kBookSignpost, kBookHighVolume}) book(i).writesBlocked = false;
        logStatus(kLogNotice, "writes unblocked");
    });
}

}  // namespace scrivd

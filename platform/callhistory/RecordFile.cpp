/*
 * Appends, reads and repairs files of length-prefixed records. Reading walks from one length to
 * the next; a length that cannot be right sends it into a byte-by-byte search for the next
 * believable record, and the gap is reported in the batch. Repair repeats such reads until they
 * make no more progress and cuts off what is left. Appending needs an open RecordFile, while the
 * static methods take a path and open or inspect the file anew on each call.
 */
#include "platform/callhistory/RecordFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"

namespace platform::callhistory {

namespace {

// Takes the reason from errno, so it must run before another call can overwrite it.
common::Unexpected posixFailure(const std::string& what) { return common::fail(common::Error::posix(errno, what)); }

// Builds the number byte by byte, so the result does not depend on the host's byte order: 05 01 00
// 00 gives 5 + 256 = 261.
std::uint32_t readLength(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// A missing file gives an invalid descriptor instead of an error, which read() turns into an empty
// batch; other failures are errors.
common::Result<common::UniqueFd> openForReading(const std::string& devicePath) {
    common::UniqueFd fd(::open(common::fs::hostPath(devicePath).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid() && errno != ENOENT) return posixFailure("opening " + devicePath);
    return fd;
}

// The sum is done in 64 bits, so a huge length cannot wrap round. With `end` 20 and `at` 10, a
// length of 6 just fits (10 + 4 + 6 = 20) and 7 does not.
bool impossibleLength(std::uint32_t length, std::uint64_t at, std::uint64_t end) {
    return length > kMaxRecordBytes || at + 4 + length > end;
}

// Whether records laid end to end from `at` reach the end of `bytes` exactly.
bool runsToEnd(const common::Bytes& bytes, std::size_t at) {
    // Even an empty body moves `at` on by 4, so the loop ends. One to three bytes left over make
    // the answer false.
    while (at + 4 <= bytes.size()) {
        const std::uint32_t length = readLength(bytes.data() + at);
        if (impossibleLength(length, at, bytes.size())) return false;
        at += 4 + length;
    }
    return at == bytes.size();
}

// After a damaged length at `damaged`: the first later offset of a record that `isRecord`
// accepts (without it: from which the records run to the end of the file), none when nothing
// readable follows.
common::Result<std::optional<std::uint64_t>> nextRun(common::BorrowedFd fd, std::uint64_t damaged, std::uint64_t end,
                                                     const RecordCheck& isRecord) {
    // Holds everything from the damage to the end of the file in memory; offsets in it are
    // relative to `damaged`.
    common::Bytes rest(end - damaged);
    if (TRY(common::fs::readAt(fd, rest, damaged)) != rest.size()) return std::optional<std::uint64_t>();
    // Offset 0 is the damaged length itself, so the search starts at 1. With damage at 100 and a
    // match at 7, the answer is 107.
    for (std::size_t at = 1; at + 4 <= rest.size(); ++at) {
        const std::uint32_t length = readLength(rest.data() + at);
        if (impossibleLength(length, at, rest.size())) continue;
        if (isRecord ? isRecord(std::span<const std::uint8_t>(rest).subspan(at + 4, length)) : runsToEnd(rest, at))
            return std::optional<std::uint64_t>(damaged + at);
    }
    return std::optional<std::uint64_t>();
}

}  // namespace

common::Result<RecordFile> RecordFile::openForAppend(const std::string& devicePath) {
    common::UniqueFd fd(::open(common::fs::hostPath(devicePath).c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return posixFailure("opening " + devicePath);
    return RecordFile(std::move(fd));
}

common::Result<void> RecordFile::createIfMissing(const std::string& devicePath) {
    common::UniqueFd fd(::open(common::fs::hostPath(devicePath).c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return posixFailure("making " + devicePath);
    return {};
}

common::Result<void> RecordFile::append(const common::Bytes& body) {
    // The size before the write is where a failed append cuts back to, which holds only while one
    // writer appends at a time.
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return posixFailure("inspecting the log");
    common::Bytes record(4 + body.size());
    const auto length = static_cast<std::uint32_t>(body.size());
    // Lowest byte first, to match readLength(): a body of 300 bytes is stored as 2C 01 00 00.
    for (int i = 0; i < 4; ++i) record[i] = static_cast<std::uint8_t>(length >> (8 * i));
    std::copy(body.begin(), body.end(), record.begin() + 4);
    const ssize_t written = ::write(fd_.get(), record.data(), record.size());
    if (written == static_cast<ssize_t>(record.size())) return {};
    // A short write sets no errno, so it is reported as a full disk.
    const int saved = written < 0 ? errno : ENOSPC;
    // A partial record would read as a torn tail: take it back.
    (void)::ftruncate(fd_.get(), st.st_size);
    // The truncation may have changed errno, which posixFailure() reads.
    errno = saved;
    return posixFailure("appending a record");
}

common::Result<void> RecordFile::flush() {
    if (::fsync(fd_.get()) != 0) return posixFailure("flushing the log");
    return {};
}

common::Result<RecordBatch> RecordFile::read(const std::string& devicePath, std::uint64_t offset, std::size_t limit,
                                             const RecordCheck& isRecord) {
    RecordBatch batch;
    batch.endOffset = offset;
    common::UniqueFd fd = TRY(openForReading(devicePath));
    if (!fd.valid()) return batch;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return posixFailure("inspecting " + devicePath);
    const auto end = static_cast<std::uint64_t>(st.st_size);
    // Fewer than 4 bytes at the end cannot hold a length; they stay unread and do not set
    // stoppedAtBadLength.
    while (batch.bodies.size() < limit && batch.endOffset + 4 <= end) {
        std::uint8_t header[4];
        if (TRY(common::fs::readAt(fd.borrow(), header, batch.endOffset)) != 4) break;
        const std::uint32_t length = readLength(header);
        if (impossibleLength(length, batch.endOffset, end)) {
            auto next = TRY(nextRun(fd.borrow(), batch.endOffset, end, isRecord));
            if (!next) {
                batch.stoppedAtBadLength = true;
                break;
            }
            batch.skipped.emplace_back(batch.endOffset, *next - batch.endOffset);
            batch.endOffset = *next;
            // The length at the new offset has already passed the same test in nextRun(), so the
            // next pass reads a record there.
            continue;
        }
        common::Bytes body(length);
        if (TRY(common::fs::readAt(fd.borrow(), body, batch.endOffset + 4)) != length) break;
        batch.bodies.push_back(std::move(body));
        batch.endOffset += 4 + length;
        batch.bodyEnds.push_back(batch.endOffset);
    }
    return batch;
}

common::Result<std::uint64_t> RecordFile::size(const std::string& devicePath) {
    struct stat st {};
    if (::stat(common::fs::hostPath(devicePath).c_str(), &st) != 0) {
        // With a missing file taken as size 0, cutTornTail() answers 0 and never reaches
        // truncate(), which would fail.
        if (errno == ENOENT) return 0u;
        return posixFailure("inspecting " + devicePath);
    }
    return static_cast<std::uint64_t>(st.st_size);
}

common::Result<void> RecordFile::truncate(const std::string& devicePath, std::uint64_t length) {
    if (::truncate(common::fs::hostPath(devicePath).c_str(), static_cast<off_t>(length)) != 0)
        return posixFailure("truncating " + devicePath);
    return {};
}

common::Result<std::uint64_t> RecordFile::cutTornTail(const std::string& devicePath, const RecordCheck& isRecord) {
    const std::uint64_t end = TRY(size(devicePath));
    std::uint64_t offset = 0;
    // Reads in batches of up to 1024 records, from where the last one ended; damage that was
    // stepped over counts as progress and is kept. With one 10-byte record and 3 stray bytes, the
    // first read ends at 10, the second stays there, and the file is cut from 13 to 10 with 3 as
    // the answer.
    for (;;) {
        RecordBatch batch = TRY(read(devicePath, offset, 1024, isRecord));
        if (batch.endOffset == offset) break;
        offset = batch.endOffset;
    }
    if (offset == end) return 0u;
    TRY(truncate(devicePath, offset));
    return end - offset;
}

}  // namespace platform::callhistory

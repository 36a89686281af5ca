#include "platform/callhistory/RecordFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"

namespace platform::callhistory {

namespace {

common::Unexpected posixFailure(const std::string& what) { return common::fail(common::Error::posix(errno, what)); }

std::uint32_t readLength(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

common::Result<common::UniqueFd> openForReading(const std::string& devicePath) {
    common::UniqueFd fd(::open(common::fs::hostPath(devicePath).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid() && errno != ENOENT) return posixFailure("opening " + devicePath);
    return fd;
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
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return posixFailure("inspecting the log");
    common::Bytes record(4 + body.size());
    const auto length = static_cast<std::uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) record[i] = static_cast<std::uint8_t>(length >> (8 * i));
    std::copy(body.begin(), body.end(), record.begin() + 4);
    const ssize_t written = ::write(fd_.get(), record.data(), record.size());
    if (written == static_cast<ssize_t>(record.size())) return {};
    const int saved = written < 0 ? errno : ENOSPC;
    // A partial record would read as a torn tail: take it back.
    (void)::ftruncate(fd_.get(), st.st_size);
    errno = saved;
    return posixFailure("appending a record");
}

common::Result<void> RecordFile::flush() {
    if (::fsync(fd_.get()) != 0) return posixFailure("flushing the log");
    return {};
}

common::Result<RecordBatch> RecordFile::read(const std::string& devicePath, std::uint64_t offset, std::size_t limit) {
    RecordBatch batch;
    batch.endOffset = offset;
    common::UniqueFd fd = TRY(openForReading(devicePath));
    if (!fd.valid()) return batch;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return posixFailure("inspecting " + devicePath);
    const auto end = static_cast<std::uint64_t>(st.st_size);
    while (batch.bodies.size() < limit && batch.endOffset + 4 <= end) {
        std::uint8_t header[4];
        if (TRY(common::fs::readAt(fd.borrow(), header, batch.endOffset)) != 4) break;
        const std::uint32_t length = readLength(header);
        if (length > kMaxRecordBytes || batch.endOffset + 4 + length > end) {
            batch.stoppedAtBadLength = true;
            break;
        }
        common::Bytes body(length);
        if (TRY(common::fs::readAt(fd.borrow(), body, batch.endOffset + 4)) != length) break;
        batch.bodies.push_back(std::move(body));
        batch.endOffset += 4 + length;
    }
    return batch;
}

common::Result<std::uint64_t> RecordFile::size(const std::string& devicePath) {
    struct stat st {};
    if (::stat(common::fs::hostPath(devicePath).c_str(), &st) != 0) {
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

common::Result<std::uint64_t> RecordFile::cutTornTail(const std::string& devicePath) {
    const std::uint64_t end = TRY(size(devicePath));
    std::uint64_t offset = 0;
    for (;;) {
        RecordBatch batch = TRY(read(devicePath, offset, 1024));
        if (batch.bodies.empty()) break;
        offset = batch.endOffset;
    }
    if (offset == end) return 0u;
    TRY(truncate(devicePath, offset));
    return end - offset;
}

}  // namespace platform::callhistory

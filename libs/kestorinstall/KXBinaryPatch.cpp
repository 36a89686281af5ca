#include "libs/kestorinstall/KXBinaryPatch.h"

#include <bzlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "common/core/Errno.h"
#include "common/fs/FileTree.h"
#include "libs/kestorinstall/KXLog.h"

namespace kestor {

namespace {

constexpr std::size_t kPatchBufferSize = 65536;
constexpr std::uint64_t kTopBit = std::uint64_t{1} << 63;

std::uint64_t littleEndian64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// One bzip2-compressed section, read through the patch reader from its start offset on.
class PatchSection {
public:
    PatchSection(int tag, const KXPatchReader& reader, std::uint64_t patchSize, std::uint64_t start)
        : tag_(tag), reader_(reader), patchSize_(patchSize), offset_(start) {}
    ~PatchSection() {
        if (open_) BZ2_bzDecompressEnd(&stream_);
    }
    PatchSection(const PatchSection&) = delete;
    PatchSection& operator=(const PatchSection&) = delete;

    bool open() { return BZOpen(); }
    // Decompressed bytes into `buffer`: `length` unless the stream ends first; -1 on failure.
    ssize_t read(void* buffer, std::size_t length) { return BZRead(buffer, length); }

private:
    bool BZOpen() {
        std::memset(&stream_, 0, sizeof stream_);
        const int status = BZ2_bzDecompressInit(&stream_, 0, 0);
        if (status != BZ_OK) {
            KX_LOG(kKXLogError, "BZ2_bzReadOpen failed: %d", status);
            return false;
        }
        open_ = true;
        return true;
    }

    ssize_t BZRead(void* buffer, std::size_t length) {
        if (ended_) return 0;
        stream_.next_out = static_cast<char*>(buffer);
        stream_.avail_out = static_cast<unsigned>(length);
        while (stream_.avail_out > 0) {
            if (stream_.avail_in == 0) {
                const std::uint64_t left = offset_ < patchSize_ ? patchSize_ - offset_ : 0;
                const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, input_.size()));
                const ssize_t got = want ? reader_(tag_, input_.data(), want, offset_) : 0;
                if (got < 0) {
                    KX_LOG(kKXLogError, "BZ2_bzRead failed: %d", BZ_IO_ERROR);
                    return -1;
                }
                offset_ += static_cast<std::uint64_t>(got);
                stream_.next_in = input_.data();
                stream_.avail_in = static_cast<unsigned>(got);
                if (got == 0) {
                    KX_LOG(kKXLogError, "BZ2_bzRead failed: %d", BZ_UNEXPECTED_EOF);
                    return -1;
                }
            }
            const int status = BZ2_bzDecompress(&stream_);
            if (status == BZ_STREAM_END) {
                ended_ = true;
                break;
            }
            if (status != BZ_OK) {
                KX_LOG(kKXLogError, "BZ2_bzRead failed: %d", status);
                return -1;
            }
        }
        return static_cast<ssize_t>(length - stream_.avail_out);
    }

    int tag_;
    const KXPatchReader& reader_;
    std::uint64_t patchSize_;
    std::uint64_t offset_;
    bz_stream stream_{};
    bool open_ = false;
    bool ended_ = false;
    std::vector<char> input_ = std::vector<char>(kPatchBufferSize);
};

// Reads exactly `length` decompressed bytes.
bool readFully(PatchSection& section, void* buffer, std::size_t length, const char* what) {
    const ssize_t got = section.read(buffer, length);
    if (got == static_cast<ssize_t>(length)) return true;
    KX_LOG(kKXLogError, "read %zd from %s sect, expected %d", got, what, static_cast<int>(length));
    return false;
}

}  // namespace

bool patchFile(const KXPatchReader& oldReader, const KXPatchReader& patchReader, std::uint64_t patchSize,
               const KXPatchWriter& newWriter) {
    std::uint8_t header[32];
    const ssize_t headerRead = patchSize >= 32 ? patchReader(kKXPatchHeader, header, 32, 0) : 0;
    if (headerRead != 32) {
        KX_LOG(kKXLogError, "failed to read header: %s", common::deviceErrnoString(headerRead < 0 ? common::lastDeviceErrno() : 5));
        return false;
    }
    if (std::memcmp(header, "BSDIFF40", 8) != 0) {
        KX_LOG(kKXLogError, "bad magic");
        return false;
    }
    const std::uint64_t controlLength = littleEndian64(header + 8);
    const std::uint64_t differenceLength = littleEndian64(header + 16);
    const std::uint64_t newSize = littleEndian64(header + 24);
    if ((controlLength | differenceLength | newSize) & kTopBit || controlLength + differenceLength > patchSize - 32) {
        KX_LOG(kKXLogError, "bad header lengths");
        return false;
    }
    PatchSection control(kKXPatchControl, patchReader, patchSize, 32);
    if (!control.open()) {
        KX_LOG(kKXLogError, "failed to open control region: %s", common::deviceErrnoString(5));
        return false;
    }
    PatchSection difference(kKXPatchDifference, patchReader, patchSize, 32 + controlLength);
    if (!difference.open()) {
        KX_LOG(kKXLogError, "failed to open diff region: %s", common::deviceErrnoString(5));
        return false;
    }
    PatchSection extra(kKXPatchExtra, patchReader, patchSize, 32 + controlLength + differenceLength);
    if (!extra.open()) {
        KX_LOG(kKXLogError, "failed to open extra region: %s", common::deviceErrnoString(5));
        return false;
    }
    if (newSize == 0) return true;

    std::vector<std::uint8_t> oldBuffer(kPatchBufferSize), newBuffer(kPatchBufferSize);
    std::uint64_t oldPosition = 0, newPosition = 0;
    const auto write = [&](const std::uint8_t* data, std::size_t n) {
        const ssize_t wrote = newWriter(kKXPatchNewFile, data, n, newPosition);
        if (wrote == static_cast<ssize_t>(n)) return true;
        KX_LOG(kKXLogError, "wrote %zd to new file, expected %d", wrote, static_cast<int>(n));
        return false;
    };
    while (newPosition < newSize) {
        std::uint8_t record[24];
        if (control.read(record, 24) != 24) {
            KX_LOG(kKXLogError, "failed to read control block");
            return false;
        }
        std::uint64_t addLength = littleEndian64(record);
        std::uint64_t copyLength = littleEndian64(record + 8);
        const std::uint64_t seekField = littleEndian64(record + 16);
        const std::uint64_t seekMagnitude = seekField & ~kTopBit;
        if ((addLength | copyLength) & kTopBit || addLength > newSize - newPosition ||
            copyLength > newSize - newPosition - addLength) {
            KX_LOG(kKXLogError, "control block writes past the new file's size %llu", static_cast<unsigned long long>(newSize));
            return false;
        }
        while (addLength != 0) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(addLength, kPatchBufferSize));
            const ssize_t got = oldReader(kKXPatchOldFile, oldBuffer.data(), n, oldPosition);
            if (got != static_cast<ssize_t>(n)) {
                KX_LOG(kKXLogError, "read %zd from orig file, expected %d", got, static_cast<int>(n));
                return false;
            }
            if (!readFully(difference, newBuffer.data(), n, "diff")) return false;
            for (std::size_t i = 0; i < n; ++i) newBuffer[i] = static_cast<std::uint8_t>(newBuffer[i] + oldBuffer[i]);
            if (!write(newBuffer.data(), n)) return false;
            oldPosition += n;
            newPosition += n;
            addLength -= n;
        }
        while (copyLength != 0) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(copyLength, kPatchBufferSize));
            if (!readFully(extra, newBuffer.data(), n, "extra")) return false;
            if (!write(newBuffer.data(), n)) return false;
            newPosition += n;
            copyLength -= n;
        }
        oldPosition = seekField & kTopBit ? oldPosition - seekMagnitude : oldPosition + seekMagnitude;
    }
    return true;
}

int patch_file(const std::string& oldPath, const std::string& patchPath, common::BorrowedFd output) {
    const auto openRead = [](const std::string& path, struct stat& status) -> std::optional<common::UniqueFd> {
        auto fd = common::fs::openItem(path, O_RDONLY);
        if (!fd) {
            KX_LOG(kKXLogError, "open(%s): %s", path, fd.error().localizedDescription());
            return std::nullopt;
        }
        auto st = common::fs::statusOf(fd->borrow());
        if (!st) {
            KX_LOG(kKXLogError, "fstat(%s): %s", path, st.error().localizedDescription());
            return std::nullopt;
        }
        status = *st;
        return std::move(*fd);
    };
    struct stat oldStatus {}, patchStatus {};
    auto oldFd = openRead(oldPath, oldStatus);
    if (!oldFd) return -1;
    auto patchFd = openRead(patchPath, patchStatus);
    if (!patchFd) return -1;
    const auto positionedRead = [](int fd) {
        return [fd](int, void* buffer, std::size_t length, std::uint64_t offset) -> ssize_t {
            if (offset > static_cast<std::uint64_t>(INT64_MAX)) return -1;
            std::size_t done = 0;
            while (done < length) {
                const ssize_t got = ::pread(fd, static_cast<char*>(buffer) + done, length - done, static_cast<off_t>(offset + done));
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) return -1;
                if (got == 0) break;
                done += static_cast<std::size_t>(got);
            }
            return static_cast<ssize_t>(done);
        };
    };
    const int out = output.get();
    const KXPatchWriter writer = [out](int, const void* buffer, std::size_t length, std::uint64_t offset) -> ssize_t {
        std::size_t done = 0;
        while (done < length) {
            const ssize_t wrote = ::pwrite(out, static_cast<const char*>(buffer) + done, length - done, static_cast<off_t>(offset + done));
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) return -1;
            done += static_cast<std::size_t>(wrote);
        }
        return static_cast<ssize_t>(done);
    };
    if (!patchFile(positionedRead(oldFd->get()), positionedRead(patchFd->get()), static_cast<std::uint64_t>(patchStatus.st_size), writer)) {
        KX_LOG(kKXLogError, "patch failed");
        return -1;
    }
    return 0;
}

}  // namespace kestor

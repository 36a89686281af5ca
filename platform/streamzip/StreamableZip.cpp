/*
 * Walks a folder, sorts what it finds and feeds each entry to libarchive's zip writer, whose bytes
 * go straight to the caller's output callback. Each regular file is opened, given a compression
 * method, announced by a header and then copied in chunks; directories and links need only the
 * header. The first failure ends the whole archive, and bytes already handed out are not taken
 * back.
 */
#include "platform/streamzip/StreamableZip.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/core/Fd.h"

namespace platform::streamzip {

namespace {

// Serves both as the read size when copying and as the sample size when testing compressibility.
constexpr std::size_t kChunk = 64 * 1024;

struct ArchiveDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// Carries the caller's output through libarchive's untyped context pointer. The refused flag lets
// later error checks tell a refusal by the output from a failure inside libarchive, since both
// surface as a failed archive call.
struct Sink {
    const ZipOutput* output;
    bool refused = false;
};

la_ssize_t writeCallback(archive*, void* context, const void* buffer, size_t length) {
    auto* sink = static_cast<Sink*>(context);
    if (!(*sink->output)(std::span(static_cast<const std::uint8_t*>(buffer), length))) {
        sink->refused = true;
        return -1;
    }
    // Reporting the full length tells libarchive that nothing is left to resend; the output takes
    // a block whole or refuses it.
    return static_cast<la_ssize_t>(length);
}

common::Error zipError(archive* a, const std::string& what) {
    // libarchive gives no text when it recorded no error, and then the message is only the
    // caller's words.
    const char* text = a ? archive_error_string(a) : nullptr;
    return common::Error(std::string(common::kPlatformErrorDomain), static_cast<std::int64_t>(common::PlatformError::Invalid),
                         what + (text ? ": " + std::string(text) : std::string()));
}

// Whether deflate makes a sample of the file no smaller (already compressed data).
bool deflateBloats(int fd) {
    std::vector<std::uint8_t> sample(kChunk);
    // pread leaves the file position at 0, so the copy loop later still starts at the first byte.
    const ssize_t got = ::pread(fd, sample.data(), sample.size(), 0);
    // An empty or unreadable sample counts as not bloated, so the file gets deflate.
    if (got <= 0) return false;
    // compressBound gives the worst-case size, so the output buffer cannot be too small; compress2
    // then overwrites packed with the real size.
    uLongf packed = compressBound(static_cast<uLong>(got));
    std::vector<std::uint8_t> out(packed);
    if (compress2(out.data(), &packed, sample.data(), static_cast<uLong>(got), Z_DEFAULT_COMPRESSION) != Z_OK) return false;
    // Equal size counts as bloated: a 65536-byte sample that packs to 65536 or more is stored.
    // Only the start of a longer file is judged.
    return packed >= static_cast<uLongf>(got);
}

// Accepts a true boolean or a nonzero integer, so 1 sets an option; a missing key or 0 leaves it
// off.
bool flag(const common::Dictionary& options, const char* key) {
    auto it = options.find(key);
    return it != options.end() && (it->second.asBool() == true || it->second.asInt64().value_or(0) != 0);
}

}  // namespace

common::Result<void> FVArchiverCreateStreamableZip(const std::filesystem::path& source, const ZipOutput& output,
                                                   const common::Dictionary& options) {
    if (flag(options, kFVArchiverOptionNoCentralDirectory))
        return common::fail(common::PlatformError::Unsupported, "an archive without a central directory is not offered");
    const bool storeBloated = flag(options, kFVArchiverOptionUncompressBloatedFiles);

    std::error_code error;
    std::vector<std::filesystem::path> entries;
    for (auto it = std::filesystem::recursive_directory_iterator(source, std::filesystem::directory_options::none, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        entries.push_back(it->path());
    // A failed step also ends the loop, so the error is looked at here before a partial list can
    // be used.
    if (error) return common::Unexpected(common::Error::posix(error.value(), "reading " + source.string()));
    // Directory listings have no fixed order. Sorting makes the entry order repeatable and puts a
    // folder before its contents, as "a" sorts before "a/b".
    std::sort(entries.begin(), entries.end());

    std::unique_ptr<archive, ArchiveDeleter> zip(archive_write_new());
    Sink sink{&output};
    if (archive_write_set_format_zip(zip.get()) != ARCHIVE_OK || archive_write_set_bytes_per_block(zip.get(), 0) != ARCHIVE_OK ||
        archive_write_open2(zip.get(), &sink, nullptr, writeCallback, nullptr, nullptr) != ARCHIVE_OK)
        return common::fail(zipError(zip.get(), "cannot start the archive"));

    std::vector<std::uint8_t> buffer(kChunk);
    for (const auto& path : entries) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return common::fail(common::Error::posix(errno, "lstat " + path.string()));
        std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
        // Names are relative to the source: "logs/a/b.txt" under source "logs" is stored as
        // "a/b.txt".
        archive_entry_set_pathname(entry.get(), path.lexically_relative(source).string().c_str());
        archive_entry_copy_stat(entry.get(), &st);
        common::UniqueFd fd;
        if (S_ISREG(st.st_mode)) {
            // O_NOFOLLOW makes the open fail if the file was replaced by a link after lstat.
            fd = common::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
            if (!fd.valid()) return common::fail(common::Error::posix(errno, "open " + path.string()));
            // The method must be chosen before the header that records it. It stays set on the
            // writer, so each file sets it again, or one stored file would affect the next.
            if (storeBloated && deflateBloats(fd.get())) archive_write_zip_set_compression_store(zip.get());
            else archive_write_zip_set_compression_deflate(zip.get());
        } else if (S_ISLNK(st.st_mode)) {
            std::vector<char> target(PATH_MAX + 1);
            const ssize_t length = ::readlink(path.c_str(), target.data(), PATH_MAX);
            if (length < 0) return common::fail(common::Error::posix(errno, "readlink " + path.string()));
            // readlink adds no terminator, so the string is built from the returned length.
            archive_entry_set_symlink(entry.get(), std::string(target.data(), static_cast<std::size_t>(length)).c_str());
        } else if (!S_ISDIR(st.st_mode)) {
            continue;  // sockets, devices and pipes have no place in the archive
        }
        // Even a libarchive warning fails the archive here, as only ARCHIVE_OK passes.
        if (archive_write_header(zip.get(), entry.get()) != ARCHIVE_OK) {
            if (sink.refused) return common::fail(common::PlatformError::Cancelled, "the output refused the archive");
            return common::fail(zipError(zip.get(), "cannot add " + path.string()));
        }
        if (fd.valid()) {
            for (;;) {
                const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
                if (got < 0) return common::fail(common::Error::posix(errno, "read " + path.string()));
                if (got == 0) break;
                if (archive_write_data(zip.get(), buffer.data(), static_cast<std::size_t>(got)) < 0) {
                    if (sink.refused) return common::fail(common::PlatformError::Cancelled, "the output refused the archive");
                    return common::fail(zipError(zip.get(), "cannot write " + path.string()));
                }
            }
        }
    }
    // Closing writes the central directory, so the output can still refuse at this point.
    if (archive_write_close(zip.get()) != ARCHIVE_OK) {
        if (sink.refused) return common::fail(common::PlatformError::Cancelled, "the output refused the archive");
        return common::fail(zipError(zip.get(), "cannot finish the archive"));
    }
    return {};
}

}  // namespace platform::streamzip

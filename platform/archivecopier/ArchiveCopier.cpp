/*
 * Walks a zip archive with libarchive and recreates its folders, links and regular files beneath a
 * destination directory. The C-style functions hold the configuration, and each copy call builds a
 * short-lived Copy object that owns the destination descriptor, the space budget and the failure
 * flag. Control runs from opening source and destination, through the entry loop, to the code for
 * each entry type. A copier keeps only a pointer to its sys object, so that object must outlive
 * the copier's last copy.
 */
#include "platform/archivecopier/ArchiveCopier.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "common/core/Errno.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/FileTree.h"
#include "platform/zipextract/EntryWriter.h"

namespace platform::archivecopier {

struct QrkSys {
    QrkOpenFunction open = QrkSys_default_open;
};

struct QRKCopier {
    QrkSys* sys = nullptr;
    QRKFileErrorHandler fileError = nullptr;
    QRKFatalErrorHandler fatalError = nullptr;
    QRKFatalFileErrorHandler fatalFileError = nullptr;
    void* userData = nullptr;
};

namespace {

// The highest 64-bit value marks that no override is set, which leaves 0 usable as a forced amount
// of free space.
constexpr std::uint64_t kNoTestingFreeSpace = ~std::uint64_t{0};
std::atomic<std::uint64_t> gFreeSpaceForTesting{kNoTestingFreeSpace};

constexpr int kPermissionDenied = common::device_errno::kPermission;
constexpr int kNoSpace = common::device_errno::kNoSpace;

// One copy in progress.
class Copy {
public:
    Copy(QRKCopier& copier, std::string destination) : copier_(copier), destination_(std::move(destination)) {}

    // Returns 0 when nothing failed and 1 otherwise, after telling the matching handler if one is
    // set. The destination must already exist, which QRKCopierCopyWithOptions sees to.
    int run(const char* source) {
        auto sourceFd = common::fs::openItem(source, O_RDONLY | O_CLOEXEC);
        if (!sourceFd) return fatalFile(source, errorNumber(sourceFd.error()));
        auto root = common::fs::openBeneath(destination_, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (!root) return fatalFile(destination_.c_str(), errorNumber(root.error()));
        root_ = std::move(*root);
        // freeSpace() asks about root_, so the descriptor has to be in place first. The figure is
        // taken once, and space that others use or release during the copy does not change it.
        budget_ = freeSpace();

        archive* reader = archive_read_new();
        archive_read_support_format_zip(reader);
        archive_read_support_filter_none(reader);
        int status = 0;
        if (archive_read_open_fd(reader, sourceFd->get(), 65536) != ARCHIVE_OK) {
            status = fatal(archive_error_string(reader));
        } else {
            status = entries(reader);
        }
        // libarchive does not take over a descriptor given to archive_read_open_fd; sourceFd
        // closes it on return.
        archive_read_free(reader);
        return status;
    }

private:
    // Handlers get positive device error numbers, so an error whose code is zero or below is
    // passed on as an I/O error.
    static int errorNumber(const common::Error& error) {
        const auto code = error.code();
        return code > 0 ? static_cast<int>(code) : common::device_errno::kIo;
    }

    std::uint64_t freeSpace() const {
        if (const std::uint64_t forced = gFreeSpaceForTesting.load(); forced != kNoTestingFreeSpace) return forced;
        struct statvfs fs {};
        // When the file system gives no answer the budget is the largest value, and writing ends
        // only when the device itself refuses.
        if (::fstatvfs(root_.get(), &fs) != 0) return ~std::uint64_t{0};
        // f_bavail leaves out blocks reserved for privileged processes and counts in units of
        // f_frsize: 1000 blocks of 4096 bytes give 4096000.
        return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
    }

    int fatal(const char* message) {
        if (copier_.fatalError) copier_.fatalError(&copier_, message ? message : "unreadable archive");
        return 1;
    }
    int fatalFile(const char* path, int error) {
        if (copier_.fatalFileError) copier_.fatalFileError(&copier_, path, error);
        return 1;
    }
    // True when the copy goes on.
    bool fileError(const std::string& path, int error) {
        // The flag outlasts this entry: even when the copy goes on, its final result is 1. Without
        // a handler the copy goes on.
        failed_ = true;
        const std::string full = destination_ + "/" + path;
        return !copier_.fileError || copier_.fileError(&copier_, full.c_str(), error) != kQRKFileErrorStop;
    }

    int entries(archive* reader) {
        for (;;) {
            archive_entry* entry = nullptr;
            const int header = archive_read_next_header(reader, &entry);
            if (header == ARCHIVE_EOF) break;
            // libarchive's error codes run downwards from ARCHIVE_WARN through ARCHIVE_FAILED to
            // ARCHIVE_FATAL, so an entry read with a mere warning is still copied.
            if (header < ARCHIVE_WARN) return fatal(archive_error_string(reader));
            const char* name = archive_entry_pathname(entry);
            // No path means the name was refused and is reported; an empty path means there is
            // nothing to make and is skipped without a report.
            auto path = zipextract::sanitizedEntryPath(name ? name : "");
            bool goOn = true;
            if (!path) {
                goOn = fileError(name ? name : "", kPermissionDenied);
            } else if (!path->empty()) {
                const int made = makeEntry(reader, entry, *path);
                if (made < 0) return 1;  // a read failure, reported as fatal
                if (made > 0) goOn = fileError(*path, made);
            }
            if (!goOn) return 1;
        }
        return failed_ ? 1 : 0;
    }

    // Opens the folder holding `path` (made as needed, never through a link); its last
    // component goes to `name`.
    common::Result<common::UniqueFd> parentOf(const std::string& path, std::string& name) {
        const std::size_t slash = path.rfind('/');
        name = slash == std::string::npos ? path : path.substr(slash + 1);
        // The walk starts from a duplicate, so replacing `at` on the way down never closes root_,
        // which later entries need.
        common::UniqueFd at(::dup(root_.get()));
        if (slash == std::string::npos) return at;
        std::size_t begin = 0;
        const std::string folder = path.substr(0, slash);
        // For "a/b/c" the folder is "a/b", 3 characters long: part "a" moves begin to 2, part "b"
        // ends at 3 and moves begin to 4, which ends the loop.
        while (begin <= folder.size()) {
            const std::size_t end = std::min(folder.find('/', begin), folder.size());
            const std::string part = folder.substr(begin, end - begin);
            begin = end + 1;
            if (part.empty()) continue;
            // EEXIST does not tell what is there. The open below settles it, since O_DIRECTORY
            // with O_NOFOLLOW turns down both a plain file and a link.
            if (::mkdirat(at.get(), part.c_str(), 0755) != 0 && errno != EEXIST) return common::fail(common::Error::posix(errno, part));
            const int next = ::openat(at.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0) return common::fail(common::Error::posix(errno, part));
            at = common::UniqueFd(next);
        }
        return at;
    }

    // 0 made, a device error number for a file error, -1 for an unreadable archive.
    int makeEntry(archive* reader, archive_entry* entry, const std::string& path) {
        // Tested before the type, because a hard link has no file type of its own to switch on.
        if (archive_entry_hardlink(entry)) return kPermissionDenied;
        const mode_t type = archive_entry_filetype(entry);
        // The mask drops the set-id and sticky bits: 04755 becomes 0755.
        const mode_t permissions = archive_entry_perm(entry) & 0777;
        std::string name;
        auto parent = parentOf(path, name);
        if (!parent) return errorNumber(parent.error());
        switch (type) {
        case AE_IFDIR:
            // The owner's bits are added so that later entries can be created inside: 0555 becomes
            // 0755. A folder that is already there, perhaps made by parentOf for an earlier entry,
            // is accepted with its mode unchanged.
            if (::mkdirat(parent->get(), name.c_str(), permissions | 0700) != 0) {
                struct stat st {};
                if (errno != EEXIST || ::fstatat(parent->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
                    return common::deviceErrno(errno == EEXIST ? ENOTDIR : errno);
            }
            return 0;
        case AE_IFLNK: {
            // The target is stored as the archive gives it, even when absolute or leading upwards.
            // That relies on parentOf and the file open not following links.
            const char* target = archive_entry_symlink(entry);
            if (!target || ::symlinkat(target, parent->get(), name.c_str()) != 0) return common::deviceErrno(target ? errno : EINVAL);
            return 0;
        }
        case AE_IFREG: return writeFile(reader, parent->get(), name, permissions ? permissions : 0644);
        default: return kPermissionDenied;  // devices, fifos and sockets are not made
        }
    }

    // Returns 0, a device error number, or -1 once a read failure has been passed to the fatal
    // handler. After a failure the part already written stays on disk.
    int writeFile(archive* reader, int parent, const std::string& name, mode_t mode) {
        // O_EXCL makes an existing name an error, so neither an older file nor one from a
        // duplicate entry is overwritten.
        const int fd = copier_.sys->open(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) return common::deviceErrno(errno);
        common::UniqueFd file(fd);
        for (;;) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            const int status = archive_read_data_block(reader, &block, &size, &offset);
            if (status == ARCHIVE_EOF) break;
            if (status < ARCHIVE_WARN) {
                fatal(archive_error_string(reader));
                return -1;
            }
            written_ += size;
            // The total covers all files of the copy and is tested before the block is written, so
            // the block that crosses the limit never reaches the disk. A budget of 54 MiB with the
            // 50 MiB reserve lets 4 MiB through. The second test catches the counter wrapping
            // round.
            if (written_ + kQRKFreeSpaceReserve > budget_ || written_ < size) return kNoSpace;
            const char* bytes = static_cast<const char*>(block);
            std::size_t done = 0;
            while (done < size) {
                // Each block carries its own offset, so gaps between blocks become holes that read
                // as zeros. A short write is continued from where it ended.
                const ssize_t n = ::pwrite(file.get(), bytes + done, size - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return common::deviceErrno(n < 0 ? errno : EIO);
                done += static_cast<std::size_t>(n);
            }
        }
        // The mode asked for, without set-id bits, whatever the umask took.
        if (::fchmod(file.get(), mode & 0777) != 0) return common::deviceErrno(errno);
        return 0;
    }

    QRKCopier& copier_;
    std::string destination_;
    common::UniqueFd root_;
    std::uint64_t budget_ = 0;
    std::uint64_t written_ = 0;
    bool failed_ = false;
};

}  // namespace

QrkSys* QrkSys_init() { return new QrkSys; }
void QrkSys_set_open(QrkSys* sys, QrkOpenFunction open) { sys->open = open ? open : QrkSys_default_open; }
void QrkSys_free(QrkSys* sys) { delete sys; }

int QrkSys_default_open(int directory, const char* name, int flags, mode_t mode) {
    // Both flags are added even if the caller leaves them out.
    return ::openat(directory, name, flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

QRKCopier* QRKCopierNewWithSys(QrkSys* sys) {
    if (!sys) return nullptr;
    auto* copier = new QRKCopier;
    copier->sys = sys;
    return copier;
}
void QRKCopierSetFileErrorHandler(QRKCopier* copier, QRKFileErrorHandler handler) { copier->fileError = handler; }
void QRKCopierSetFatalErrorHandler(QRKCopier* copier, QRKFatalErrorHandler handler) { copier->fatalError = handler; }
void QRKCopierSetFatalFileErrorHandler(QRKCopier* copier, QRKFatalFileErrorHandler handler) { copier->fatalFileError = handler; }
void QRKCopierSetUserData(QRKCopier* copier, void* data) { copier->userData = data; }
void* QRKCopierUserData(QRKCopier* copier) { return copier->userData; }
void QRKCopierFree(QRKCopier* copier) { delete copier; }

int QRKCopierCopyWithOptions(QRKCopier* copier, const char* source, const char* destination, const common::Dictionary& options) {
    // A missing, false or non-boolean option refuses the copy before the destination is touched.
    const auto it = options.find("extractPKZip");
    if (it == options.end() || !it->second.asBool().value_or(false)) {
        if (copier->fatalError) copier->fatalError(copier, "only zip archives are copied");
        return 1;
    }
    if (auto made = common::fs::makePath(destination, 0755); !made) {
        if (copier->fatalFileError) copier->fatalFileError(copier, destination, static_cast<int>(made.error().code()));
        return 1;
    }
    return Copy(*copier, destination).run(source);
}

// The override is process-wide and is read when a copy works out its budget, so it has to be set
// before the copy starts.
void QRKSetFreeSpaceForTesting(std::optional<std::uint64_t> bytes) { gFreeSpaceForTesting = bytes.value_or(kNoTestingFreeSpace); }

}  // namespace platform::archivecopier

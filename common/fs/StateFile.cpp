/*
 * Writes, reads and creates files and folders on host paths or open descriptors, turning system
 * call failures into errors that name the step. Replacing a file goes through a temporary sibling
 * that gets its mode, class and contents and is flushed before a rename puts it in place. The path
 * variants open the parent folder and hand over to the descriptor variant, so the whole
 * replacement stays in one folder even if its path changes meanwhile. Reads retry when interrupted
 * and keep to the caller's limit or buffer.
 */
#include "common/fs/StateFile.h"

#include "common/fs/Directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <string>

namespace common::fs {

namespace {

// A write may take fewer bytes than offered, so pointer and count advance by what was taken until
// nothing is left.
Result<void> writeAll(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return fail(Error::posix(errno, "write"));
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return {};
}

// For "state" this gives something like ".state.tmp-123456". The generator is per thread and needs
// no lock; a name that is already taken makes the O_EXCL open fail rather than sharing the file.
std::string temporaryName(const std::filesystem::path& target) {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    return "." + target.filename().string() + ".tmp-" + std::to_string(rng() % 1000000000ULL);
}

}  // namespace

Result<void> writeFileAtomicallyAt(BorrowedFd folder, std::string_view name, std::span<const std::uint8_t> bytes,
                                   mode_t mode, std::optional<ProtectionClass> protection) {
    const std::string tmp = temporaryName(std::filesystem::path(name));
    UniqueFd fd(::openat(folder.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (!fd.valid()) return fail(Error::posix(errno, "create " + tmp));
    // The error is built before this runs, so the unlink cannot overwrite the errno it reports.
    auto cleanup = [&](Error e) {
        ::unlinkat(folder.get(), tmp.c_str(), 0);
        return fail(std::move(e));
    };
    // The umask must not loosen or tighten the mode the caller asked for.
    if (::fchmod(fd.get(), mode) != 0) return cleanup(Error::posix(errno, "chmod " + tmp));
    // An explicit class wins; otherwise the folder's class is used, and without either the file
    // gets none. It has to be applied here because the rename brings in a new file, which does not
    // take over the old one's attributes.
    if (!protection) {
        auto inherited = protectionClass(folder);
        if (!inherited) return cleanup(inherited.error());
        protection = *inherited;
    }
    if (protection) {
        if (auto r = setProtectionClass(fd.borrow(), *protection); !r) return cleanup(r.error());
    }
    if (auto r = writeAll(fd.get(), bytes.data(), bytes.size()); !r) return cleanup(r.error());
    // The contents must reach the disk before the name does, or a crash after the rename could
    // leave the new name on incomplete data.
    if (::fsync(fd.get()) != 0) return cleanup(Error::posix(errno, "fsync " + tmp));
    fd.reset();
    // The name is copied into a string because a string_view need not end in a null character.
    if (::renameat(folder.get(), tmp.c_str(), folder.get(), std::string(name).c_str()) != 0)
        return cleanup(Error::posix(errno, "rename to " + std::string(name)));
    // Make the rename itself durable.
    ::fsync(folder.get());
    return {};
}

Result<void> writeFileAtomically(const std::filesystem::path& host, std::span<const std::uint8_t> bytes, mode_t mode,
                                 std::optional<ProtectionClass> protection) {
    std::filesystem::path dir = host.parent_path();
    // A bare file name has no parent part and means the current directory.
    if (dir.empty()) dir = ".";
    UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return fail(Error::posix(errno, "open " + dir.string()));
    auto written = writeFileAtomicallyAt(folder.borrow(), host.filename().string(), bytes, mode, protection);
    if (!written) return fail(Error(written.error()).context(host.string()));
    return {};
}

Result<void> writeFileAtomically(const std::filesystem::path& host, std::string_view text, mode_t mode,
                                 std::optional<ProtectionClass> protection) {
    return writeFileAtomically(
        host, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), mode,
        protection);
}

Result<void> writeNewFile(const std::filesystem::path& host, std::span<const std::uint8_t> bytes, mode_t mode,
                          std::optional<ProtectionClass> protection) {
    UniqueFd fd(::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd.valid()) return fail(Error::posix(errno, "create " + host.string()));
    if (protection) TRY(setProtectionClass(fd.borrow(), *protection));
    for (std::size_t written = 0; written < bytes.size();) {
        const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes sets no errno, so it is reported as EIO; carrying on could loop
        // forever.
        if (n <= 0) return fail(Error::posix(n < 0 ? errno : EIO, "write " + host.string()));
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) return fail(Error::posix(errno, "fsync " + host.string()));
    return {};
}

Result<std::size_t> readSome(BorrowedFd fd, std::span<std::uint8_t> buffer) {
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return fail(Error::posix(errno, "read"));
    }
}

// A count below the buffer size means the file ended: 10 bytes read from offset 6 into a buffer of
// 8 gives 4.
Result<std::size_t> readAt(BorrowedFd fd, std::span<std::uint8_t> buffer, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t n = ::pread(fd.get(), buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
        if (n == 0) break;
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (errno != EINTR) return fail(Error::posix(errno, "pread"));
    }
    return done;
}

Result<Bytes> readAll(BorrowedFd fd, std::size_t limit) {
    Bytes out;
    struct stat st{};
    // The size allows an early refusal and one allocation, but it is only a hint: a file can grow
    // while being read, and a pipe has no size.
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
        if (static_cast<std::size_t>(st.st_size) > limit) return fail(PlatformError::Malformed, "file too large");
        out.reserve(static_cast<std::size_t>(st.st_size));
    }
    std::uint8_t buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(Error::posix(errno, "read"));
        }
        if (n == 0) break;
        // Checked before appending, so the result never exceeds the limit; a file of exactly
        // `limit` bytes passes.
        if (out.size() + static_cast<std::size_t>(n) > limit) return fail(PlatformError::Malformed, "file too large");
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

Result<Bytes> readFile(const std::filesystem::path& host, std::size_t limit) {
    UniqueFd fd(::open(host.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return fail(Error::posix(errno, "open " + host.string()));
    return readAll(fd.borrow(), limit);
}

Result<void> makeDirectories(const std::filesystem::path& host, mode_t mode) {
    std::filesystem::path partial;
    for (const auto& part : host) {
        // Grows one component at a time: "/a/b" gives "/", which is skipped, then "/a" and "/a/b".
        partial /= part;
        if (partial == partial.root_path()) continue;
        if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST)
            return fail(Error::posix(errno, "mkdir " + partial.string()));
    }
    return {};
}

Result<void> makeWhenReady(const std::filesystem::path& host, bool folder, mode_t mode,
                           std::optional<ProtectionClass> protection) {
    struct stat st {};
    // lstat makes even a dangling link count as something being there.
    if (::lstat(host.c_str(), &st) == 0) return {};
    if (errno != ENOENT) return fail(Error::posix(errno, "stat " + host.string()));
    static std::atomic<unsigned> made{0};
    // The process ID keeps processes apart and the counter keeps threads and repeated calls within
    // one apart.
    const std::string staging = host.string() + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(++made);
    if (folder) {
        if (::mkdir(staging.c_str(), 0700) != 0) return fail(Error::posix(errno, "mkdir " + staging));
    } else {
        UniqueFd fd(::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd.valid()) return fail(Error::posix(errno, "create " + staging));
    }
    auto placed = [&]() -> Result<void> {
        if (::chmod(staging.c_str(), mode) != 0) return fail(Error::posix(errno, "chmod " + staging));
        if (protection && !folder) TRY(setProtectionClass(std::filesystem::path(staging), *protection));
        // RENAME_NOREPLACE joins the check and the move in one step, so a rival's item is never
        // overwritten; EEXIST then counts as success, since something is in place.
        if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, host.c_str(), RENAME_NOREPLACE) != 0 && errno != EEXIST)
            return fail(Error::posix(errno, "rename to " + host.string()));
        return {};
    }();
    // Left only when it failed, or another process's won the place.
    folder ? ::rmdir(staging.c_str()) : ::unlink(staging.c_str());
    return placed;
}

Result<std::filesystem::path> makeUniqueDirectory(const std::filesystem::path& hostTemplate) {
    std::string buffer = hostTemplate.string();
    // mkdtemp writes the suffix into the string it is given, hence the private copy, which
    // afterwards holds the real name.
    if (!::mkdtemp(buffer.data())) return fail(Error::posix(errno, "mkdtemp " + hostTemplate.string()));
    return std::filesystem::path(buffer);
}

}  // namespace common::fs

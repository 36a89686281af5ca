/*
 * Stores a semaphore as a regular file holding its starting value as decimal text, so the file
 * system carries all state between calls. Creation and lookup both screen the name before joining
 * it to the shared folder path.
 */
#include "platform/launch/NamedSemaphore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/fs/DeviceRoot.h"

namespace platform::launch {

namespace {

std::filesystem::path folder() { return common::fs::platformStateDir() / "semaphores"; }

// Any user may make a semaphore, as in the platform's shared-memory folder: world-writable and
// sticky, so only a semaphore's owner (or root) removes it.
void ensureFolder() {
    // The umask can strip bits from mkdir's mode, so chmod restores them, but only on a folder
    // this call made.
    if (::mkdir(folder().c_str(), 01777) == 0) ::chmod(folder().c_str(), 01777);
}

bool validName(std::string_view name) {
    // The explicit length 2 keeps the NUL in the set; a plain literal would end at the slash.
    return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

}  // namespace

bool namedSemaphoreExists(std::string_view name) {
    if (!validName(name)) return false;
    struct stat st {};
    // lstat does not follow links, so a symbolic link counts as absent.
    return ::lstat((folder() / std::string(name)).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

common::Result<void> createNamedSemaphore(std::string_view name, mode_t mode, unsigned value) {
    if (!validName(name)) return common::fail(common::Error::posix(EINVAL, "not a semaphore name"));
    std::error_code ec;
    std::filesystem::create_directories(folder().parent_path(), ec);
    ensureFolder();
    const std::filesystem::path path = folder() / std::string(name);
    // O_EXCL makes the existence test and the creation one step, so of two racing callers only one
    // writes its value.
    common::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd.valid()) {
        if (errno == EEXIST) return {};
        return common::fail(common::Error::posix(errno, "creating the semaphore " + std::string(name)));
    }
    ::fchmod(fd.get(), mode);
    const std::string text = std::to_string(value);
    (void)::write(fd.get(), text.data(), text.size());
    return {};
}

common::Result<void> removeAllNamedSemaphores() {
    std::error_code ec;
    std::filesystem::remove_all(folder(), ec);
    if (ec) return common::fail(common::Error::posix(ec.value(), "removing the named semaphores"));
    // remove_all deletes the folder too, so it is made again.
    ensureFolder();
    return {};
}

}  // namespace platform::launch

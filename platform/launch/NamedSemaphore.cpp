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

bool validName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

}  // namespace

bool namedSemaphoreExists(std::string_view name) {
    if (!validName(name)) return false;
    struct stat st {};
    return ::lstat((folder() / std::string(name)).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

common::Result<void> createNamedSemaphore(std::string_view name, mode_t mode, unsigned value) {
    if (!validName(name)) return common::fail(common::Error::posix(EINVAL, "not a semaphore name"));
    std::error_code ec;
    std::filesystem::create_directories(folder(), ec);
    const std::filesystem::path path = folder() / std::string(name);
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
    return {};
}

}  // namespace platform::launch

/*
 * Turns service names into socket paths and binds a listening socket at such a path.
 * bindServiceSocket() gets its path from serviceSocketPath(), so a name is checked before the file
 * system is touched. It then clears away a leftover socket file, binds, sets the mode and listens,
 * in that order. The directory is worked out from the environment on each call; nothing is cached
 * here.
 */
#include "platform/ipc/ServiceDirectory.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "platform/ipc/MessageSocket.h"

namespace platform::ipc {

std::filesystem::path serviceDirectory() {
    if (const char* dir = std::getenv("WRIST_PLATFORM_DIR"); dir && *dir)
        return std::filesystem::path(dir) / "services";
    return common::fs::platformStateDir() / "services";
}

common::Result<std::filesystem::path> serviceSocketPath(std::string_view serviceName) {
    // A socket's own name must fit an address even when reached through its directory.
    constexpr std::size_t kMaxNameLength = 80;
    // The view is given its length of 2 because a plain literal would end at the NUL and leave it
    // out of the search.
    if (serviceName.empty() || serviceName == "." || serviceName == ".." ||
        serviceName.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos ||
        serviceName.size() > kMaxNameLength)
        return common::fail(common::PlatformError::Invalid, "not a service name: " + std::string(serviceName));
    return serviceDirectory() / std::string(serviceName);
}

common::Result<common::UniqueFd> bindServiceSocket(std::string_view serviceName) {
    using common::Error;
    TRY_ASSIGN(auto path, serviceSocketPath(serviceName));
    TRY(common::fs::makeDirectories(path.parent_path(), 0755));
    struct stat st {};
    // lstat does not follow links, so a symbolic link at the path is refused as not being a
    // socket.
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) return common::fail(common::PlatformError::Invalid, path.string() + " is not a socket");
        // Only a listener can accept a connection, so success means the name is in use. Otherwise
        // the file must go, since bind fails on a path that exists.
        if (MessageSocket::connect(path.string()))
            return common::fail(Error::posix(EADDRINUSE, "the service " + std::string(serviceName) + " is served already"));
        ::unlink(path.c_str());
    }
    common::UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return common::fail(Error::posix(errno, "creating a socket"));
    TRY(withUnixAddress(path.string(), [&](const sockaddr* a, socklen_t n) { return ::bind(fd.get(), a, n); }));
    // Clients of every user reach services; what they may do is checked per peer.
    ::chmod(path.c_str(), 0666);
    if (::listen(fd.get(), SOMAXCONN) != 0) return common::fail(Error::posix(errno, "listening"));
    return fd;
}

}  // namespace platform::ipc

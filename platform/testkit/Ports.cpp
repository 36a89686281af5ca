#include "platform/testkit/Ports.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "common/core/Fd.h"

namespace platform::testkit {

namespace {

// Ports from here up to the kernel's ephemeral range: an outgoing connection never takes one as
// its own port, so between asking and the launcher's bind only another listener can.
constexpr int kFirstPort = 20000;

int ephemeralLow() {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0, high = 0;
    return range >> low >> high ? low : 32768;
}

bool bindsOnBothLoopbacks(int port) {
    common::UniqueFd v4(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a4{};
    a4.sin_family = AF_INET;
    a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a4.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(v4.get(), reinterpret_cast<sockaddr*>(&a4), sizeof a4) != 0) return false;
    common::UniqueFd v6(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 a6{};
    a6.sin6_family = AF_INET6;
    a6.sin6_addr = in6addr_loopback;
    a6.sin6_port = a4.sin_port;
    return ::bind(v6.get(), reinterpret_cast<sockaddr*>(&a6), sizeof a6) == 0;
}

// The port's lock among the tests of this machine, held until this process ends (the kernel
// drops it then, however the process ends); invalid when another process holds it.
common::UniqueFd reserve(int port) {
    const auto folder = std::filesystem::temp_directory_path() / "wrist-test-ports";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::filesystem::permissions(folder, std::filesystem::perms::all, ec);
    const auto path = folder / (std::to_string(port) + ".lock");
    common::UniqueFd lock(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (!lock.valid() || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return {};
    return lock;
}

}  // namespace

int freeLoopbackPort() {
    const int end = ephemeralLow();
    if (end - kFirstPort < 1000) return 0;
    static std::mt19937 pick{std::random_device{}()};
    const int span = end - kFirstPort;
    const int start = std::uniform_int_distribution<int>(0, span - 1)(pick);
    for (int step = 0; step < span; ++step) {
        const int port = kFirstPort + (start + step) % span;
        common::UniqueFd lock = reserve(port);
        if (!lock.valid() || !bindsOnBothLoopbacks(port)) continue;
        (void)lock.release();  // kept for the life of the process
        return port;
    }
    return 0;
}

common::Result<LoopbackListener> listenOnLoopback() {
    common::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.valid()) return common::Unexpected(common::Error::posix(errno, "socket"));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener.get(), 16) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return common::Unexpected(common::Error::posix(errno, "listen"));
    return LoopbackListener{std::move(listener), ntohs(address.sin_port)};
}

}  // namespace platform::testkit

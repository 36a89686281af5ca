// wrist-hostbridged: the USB multiplexer stand-in. Hosts connect to its host-side Unix socket; each
// connection is relayed to brockeld's local socket, where the job's entitlement identifies it as
// the multiplexer. The first host connection attaches a host in the driver registry, the last
// one to close detaches it.
//   wrist-hostbridged [--listen <host path>]   (default: <platform state>/hostbridge.socket)

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "common/core/CommandLine.h"
#include "common/fs/DeviceRoot.h"
#include "platform/device/Device.h"
#include "platform/dispatch/Queue.h"
#include "platform/hostbridge/MultiplexerRelay.h"
#include "platform/hostbridge/UsbMultiplexer.h"

namespace {

constexpr std::string_view kBrockeldSocket = "/private/var/run/brockeld.socket";

bool fillAddress(sockaddr_un& address, const std::string& path) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::strcpy(address.sun_path, path.c_str());
    return true;
}

common::UniqueFd connectToBrockeld() {
    sockaddr_un address;
    if (!fillAddress(address, common::fs::hostPath(kBrockeldSocket).string())) return {};
    common::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid() || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
    return fd;
}

// Attaches with the first open host connection and detaches after the last.
class Attachment {
public:
    explicit Attachment(platform::device::Device& device) : device_(device) {}
    void opened() {
        std::lock_guard lock(mutex_);
        if (open_++ == 0) {
            auto path = platform::hostbridge::attachHost(device_);
            if (path) path_ = *path;
            else std::fprintf(stderr, "wrist-hostbridged: attach failed: %s\n", path.error().description().c_str());
        }
    }
    void closed() {
        std::lock_guard lock(mutex_);
        if (--open_ == 0 && !path_.empty()) {
            (void)platform::hostbridge::detachHost(device_, path_);
            path_.clear();
        }
    }

private:
    platform::device::Device& device_;
    std::mutex mutex_;
    int open_ = 0;
    std::string path_;
};

}  // namespace

int main(int argc, char** argv) {
    constexpr std::string_view kUsage =
        "usage: wrist-hostbridged [--listen <host path>]   (default: <platform state>/hostbridge.socket)\n"
        "Relays each host connection on its Unix socket to brockeld, as the USB multiplexer does.\n";
    if (common::cli::wantsHelp(argc, argv)) return common::cli::printHelp(kUsage);
    std::string listenPath = (common::fs::platformStateDir() / "hostbridge.socket").string();
    if (argc == 3 && std::string(argv[1]) == "--listen") listenPath = argv[2];
    else if (argc != 1) return common::cli::usageError(kUsage);
    sockaddr_un address;
    if (!fillAddress(address, listenPath)) return 1;
    ::unlink(listenPath.c_str());
    common::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), SOMAXCONN) != 0) {
        std::fprintf(stderr, "wrist-hostbridged: cannot listen on %s: %s\n", listenPath.c_str(), std::strerror(errno));
        return 1;
    }
    static Attachment attachment(platform::device::Device::shared());
    for (;;) {
        common::UniqueFd host(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!host.valid()) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return 1;
        }
        common::UniqueFd device = connectToBrockeld();
        if (!device.valid()) continue;  // closing the host end tells it brockeld is not there
        attachment.opened();
        platform::Queue::global().async([host = std::move(host), device = std::move(device)]() mutable {
            platform::hostbridge::relay(std::move(host), std::move(device));
            attachment.closed();
        });
    }
}

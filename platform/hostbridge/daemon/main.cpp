// wrist-hostbridged: the USB multiplexer stand-in. Hosts connect to its host-side Unix socket; each
// connection is relayed to brockeld's local socket, where the job's entitlement identifies it as
// the multiplexer. The first host connection attaches a host in the driver registry, the last
// one to close detaches it.
//   wrist-hostbridged [--listen <host path>]   (default: <platform state>/hostbridge.socket)
//
// Accepting (and connecting to brockeld) runs on one queue, relaying every connection on
// another, so a slow brockeld never holds back bytes already flowing.

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/core/CommandLine.h"
#include "common/fs/DeviceRoot.h"
#include "platform/device/Device.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/hostbridge/MultiplexerRelay.h"
#include "platform/hostbridge/UsbMultiplexer.h"

namespace {

constexpr std::string_view kBrockeldSocket = "/private/var/run/brockeld.socket";
// Descriptors kept back for the process itself (logs, the device connection, the listener).
constexpr std::size_t kReservedDescriptors = 64;
// Out of descriptors, accepting pauses instead of failing in a loop; hosts wait in the backlog.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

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

// How many pairs the descriptor limit (the job's SoftResourceLimits) leaves room for.
std::size_t relayCapacity() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    const auto usable = limit.rlim_cur > kReservedDescriptors ? limit.rlim_cur - kReservedDescriptors : 0;
    return static_cast<std::size_t>(usable) / platform::hostbridge::MultiplexerRelay::kDescriptorsPerPair;
}

class Bridge {
public:
    Bridge(platform::device::Device& device, common::UniqueFd listener, std::size_t capacity)
        : device_(device), listener_(std::move(listener)), capacity_(capacity) {}

    void start() {
        accepting_ = platform::Source::read(listener_.borrow(), acceptQueue_);
        accepting_.setEventHandler([this] { accept(); });
        accepting_.activate();
    }

private:
    // On the accept queue.
    void accept() {
        common::UniqueFd host(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!host.valid()) {
            if (errno == EMFILE || errno == ENFILE) pauseAccepting("out of descriptors");
            return;
        }
        if (open_ >= capacity_) {
            // Refused at once rather than failing halfway through a relay.
            std::fprintf(stderr, "wrist-hostbridged: refusing a host: %zu connections is the descriptor limit\n", capacity_);
            return;
        }
        common::UniqueFd device = connectToBrockeld();
        if (!device.valid()) return;  // closing the host end tells it brockeld is not there
        if (open_++ == 0) attach();
        relayQueue_.async([this, host = std::move(host), device = std::move(device)]() mutable {
            relay_.relay(std::move(host), std::move(device), [this] { acceptQueue_.async([this] { closed(); }); });
        });
    }

    void closed() {
        if (--open_ == 0) detach();
    }

    void pauseAccepting(const char* why) {
        std::fprintf(stderr, "wrist-hostbridged: accepting paused: %s\n", why);
        accepting_.suspend();
        acceptQueue_.after(kAcceptPause, [this] { accepting_.resume(); });
    }

    void attach() {
        auto path = platform::hostbridge::attachHost(device_);
        if (path) path_ = *path;
        else std::fprintf(stderr, "wrist-hostbridged: attach failed: %s\n", path.error().description().c_str());
    }
    void detach() {
        if (path_.empty()) return;
        (void)platform::hostbridge::detachHost(device_, path_);
        path_.clear();
    }

    platform::device::Device& device_;
    common::UniqueFd listener_;
    const std::size_t capacity_;
    platform::Queue acceptQueue_ = platform::Queue::serial("com.tamsor.platform.hostbridge.accept");
    platform::Queue relayQueue_ = platform::Queue::serial("com.tamsor.platform.hostbridge.relay");
    platform::hostbridge::MultiplexerRelay relay_{relayQueue_};
    platform::Source accepting_;
    std::size_t open_ = 0;  // on the accept queue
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
    common::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), SOMAXCONN) != 0) {
        std::fprintf(stderr, "wrist-hostbridged: cannot listen on %s: %s\n", listenPath.c_str(), std::strerror(errno));
        return 1;
    }
    const std::size_t capacity = relayCapacity();
    std::fprintf(stderr, "wrist-hostbridged: relaying up to %zu host connections\n", capacity);
    static Bridge bridge(platform::device::Device::shared(), std::move(listener), capacity);
    bridge.start();
    platform::dispatchMain();
}

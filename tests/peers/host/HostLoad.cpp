#include "tests/peers/host/HostLoad.h"

#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/core/Fd.h"
#include "libs/hostlink/Framing.h"

namespace peers::host {

namespace {

using Clock = std::chrono::steady_clock;

struct HostSide {
    common::UniqueFd fd;
    hostlink::FrameAssembler frame;
    std::size_t sent = 0;
    std::size_t replies = 0;
    Clock::time_point sentAt;
    bool done = false;
};

common::Result<common::UniqueFd> connectTo(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof address.sun_path) return common::fail(common::PlatformError::Invalid, "socket path too long");
    std::memcpy(address.sun_path, path.c_str(), path.native().size());
    common::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return common::Unexpected(common::Error::posix(errno, "creating a socket"));
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return common::Unexpected(common::Error::posix(errno, "connecting"));
    return fd;
}

bool sendAll(int fd, const common::Bytes& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

// Room for the connections and their share of the process's other descriptors.
void raiseDescriptorLimit(std::size_t connections) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, connections + 256);
    if (limit.rlim_cur >= wanted) return;
    limit.rlim_cur = wanted;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

common::Result<LoadReport> runConcurrentRequests(const std::filesystem::path& socket, const common::Value& request,
                                                 const LoadOptions& options) {
    TRY_ASSIGN(const common::Bytes frame, hostlink::encodeFrame(request, common::plist::Format::Xml));
    raiseDescriptorLimit(options.connections);
    std::vector<HostSide> hosts(options.connections);
    for (auto& host : hosts) {
        TRY_ASSIGN(host.fd, connectTo(socket));
    }
    common::UniqueFd poller(::epoll_create1(EPOLL_CLOEXEC));
    if (!poller.valid()) return common::Unexpected(common::Error::posix(errno, "creating an epoll set"));

    LoadReport report;
    std::size_t open = hosts.size();
    auto fail = [&](HostSide& host, std::string why) {
        if (host.done) return;
        host.done = true;
        report.failed += options.requestsPerConnection - host.replies;
        if (report.firstFailure.empty()) report.firstFailure = std::move(why);
        ::epoll_ctl(poller.get(), EPOLL_CTL_DEL, host.fd.get(), nullptr);
        host.fd.reset();
        --open;
    };
    auto sendNext = [&](HostSide& host) {
        host.sentAt = Clock::now();
        ++host.sent;
        if (!sendAll(host.fd.get(), frame)) fail(host, "send failed: " + std::string(std::strerror(errno)));
    };
    const auto started = Clock::now();
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = i;
        if (::epoll_ctl(poller.get(), EPOLL_CTL_ADD, hosts[i].fd.get(), &event) != 0)
            return common::Unexpected(common::Error::posix(errno, "watching a connection"));
        if (options.requestsPerConnection == 0) {
            hosts[i].done = true;
            --open;
        } else {
            sendNext(hosts[i]);
        }
    }
    const auto deadline = started + options.limit;
    std::vector<epoll_event> events(256);
    Clock::time_point last = started;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        const int ready = ::epoll_wait(poller.get(), events.data(), static_cast<int>(events.size()), static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return common::Unexpected(common::Error::posix(errno, "waiting for replies"));
        for (int e = 0; e < ready; ++e) {
            HostSide& host = hosts[events[e].data.u64];
            if (host.done) continue;
            for (;;) {
                auto space = host.frame.space();
                const ssize_t n = ::recv(host.fd.get(), space.data(), space.size(), MSG_DONTWAIT);
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    fail(host, n == 0 ? "the device closed a connection" : std::string(std::strerror(errno)));
                    break;
                }
                const auto progress = host.frame.advance(static_cast<std::size_t>(n));
                if (progress == hostlink::FrameAssembler::Progress::Incomplete) continue;
                if (progress != hostlink::FrameAssembler::Progress::Complete) {
                    fail(host, "a reply that is not a frame");
                    break;
                }
                last = Clock::now();
                ++host.replies;
                auto reply = common::plist::read(host.frame.takeBody());
                if (!reply || !reply->contains("Value")) {
                    ++report.failed;
                    if (report.firstFailure.empty())
                        report.firstFailure = reply ? reply->description() : std::string("a reply that does not parse");
                } else {
                    ++report.answered;
                    report.latencies.push_back(std::chrono::duration<double>(last - host.sentAt).count());
                }
                if (host.sent == options.requestsPerConnection) {
                    host.done = true;
                    --open;
                    break;
                }
                sendNext(host);
                if (host.done) break;
            }
        }
    }
    for (auto& host : hosts)
        if (!host.done) fail(host, "no reply within the limit");
    report.seconds = std::chrono::duration<double>(last - started).count();
    return report;
}

double percentile(std::vector<double> samples, double fraction) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    const auto at = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1));
    return samples[at];
}

}  // namespace peers::host

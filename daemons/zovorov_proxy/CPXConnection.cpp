#include "daemons/zovorov_proxy/CPXConnection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/log/Log.h"
#include "platform/dispatch/Dispatch.h"

namespace zovorov {
namespace {

const common::Log kLog{"com.tamsor.zovorov_proxy", "relay"};
constexpr std::size_t kBufferSize = 16384;

}  // namespace

CPXConnection::CPXConnection(std::shared_ptr<platform::companion::DeviceConnection> device, common::UniqueFd local,
                             std::function<void()> localCompletion, std::function<void()> bridgeCompletion, std::string serviceName,
                             std::uint32_t servicePort)
    : device_(std::move(device)), local_(std::move(local)), localCompletion_(std::move(localCompletion)),
      bridgeCompletion_(std::move(bridgeCompletion)), serviceName_(std::move(serviceName)), servicePort_(servicePort) {}

void CPXConnection::start(bool logSteps, bool logData) {
    logSteps_ = logSteps;
    logData_ = logData;
    auto self = shared_from_this();
    const int local = local_.get(), bridge = device_->socket().get();
    localRead_ = platform::Source::read(local_.borrow(), queue_);
    localRead_.setEventHandler([self, local, bridge] {
        if (!self->move(local, bridge, "LOCAL->WYN")) self->teardown();
    });
    bridgeRead_ = platform::Source::read(device_->socket(), queue_);
    bridgeRead_.setEventHandler([self, local, bridge] {
        if (!self->move(bridge, local, "WYN->LOCAL")) self->teardown();
    });
    localRead_.activate();
    bridgeRead_.activate();
}

bool CPXConnection::move(int from, int to, const char* direction) {
    // Both directions share the queue: a write waiting for room holds the other direction.
    platform::ScopedBlockingWait blocking;
    std::vector<std::uint8_t> buffer(kBufferSize);
    const ssize_t got = ::recv(from, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    if (got <= 0) {
        if (logSteps_) kLog.info("%s %@ read %ld", direction, serviceName_, static_cast<long>(got));
        return false;
    }
    if (logSteps_) {
        if (logData_)
            kLog.info("%s %@ %ld bytes DATA=%@", direction, serviceName_, static_cast<long>(got),
                      common::Value(common::Bytes(buffer.begin(), buffer.begin() + got)));
        else
            kLog.info("%s %@ %ld bytes", direction, serviceName_, static_cast<long>(got));
    }
    for (ssize_t sent = 0; sent < got;) {
        const ssize_t n = ::send(to, buffer.data() + sent, static_cast<std::size_t>(got - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd room{to, POLLOUT, 0};
            (void)::poll(&room, 1, -1);
            continue;
        }
        if (n <= 0) return false;
        sent += n;
    }
    return true;
}

void CPXConnection::teardown() {
    if (done_) return;
    done_ = true;
    localRead_.cancel();
    bridgeRead_.cancel();
    // The sources watch their own duplicates; the descriptors can go now.
    kLog.debug("Terminating the local connection");
    local_.reset();
    if (localCompletion_) localCompletion_();
    kLog.debug("Terminating connection to port %ld", static_cast<long>(servicePort_));
    if (bridgeCompletion_) bridgeCompletion_();
    localRead_ = {};
    bridgeRead_ = {};
}

}  // namespace zovorov

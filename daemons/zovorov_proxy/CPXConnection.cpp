#include "daemons/zovorov_proxy/CPXConnection.h"

#include "common/core/Errno.h"
#include "common/log/Log.h"
#include "platform/sockets/StreamSocket.h"

namespace zovorov {
namespace {

const common::Log kCPXConnectionLog{"com.tamsor.zovorov_proxy", "relay"};
constexpr std::size_t kBufferSize = 16384;

bool wouldBlock(const common::Error& error) {
    return error.domain() == common::kPosixErrorDomain && error.code() == common::device_errno::kAgain;
}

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
    toPhone_.from = local_.borrow();
    toPhone_.to = device_->socket();
    toPhone_.name = "LOCAL->WYN";
    toLocal_.from = device_->socket();
    toLocal_.to = local_.borrow();
    toLocal_.name = "WYN->LOCAL";
    for (Direction* d : {&toPhone_, &toLocal_}) {
        d->read = platform::Source::read(d->from, queue_);
        d->read.setEventHandler([self, d] {
            if (!self->readable(*d)) self->teardown();
        });
        d->write = platform::Source::write(d->to, queue_);
        d->write.setEventHandler([self, d] {
            if (!self->writable(*d)) self->teardown();
        });
        d->read.activate();
    }
}

bool CPXConnection::readable(Direction& d) {
    if (done_ || d.writing) return true;
    d.pending.resize(kBufferSize);
    auto got = platform::sockets::receive(d.from, d.pending, platform::sockets::Wait::DontWait);
    if (!got && wouldBlock(got.error())) return true;
    if (!got || *got == 0) {
        if (logSteps_) kCPXConnectionLog.info("%s %@ read %ld", d.name, serviceName_, got ? 0L : -1L);
        return false;
    }
    d.pending.resize(*got);
    d.sent = 0;
    if (logSteps_) {
        if (logData_)
            kCPXConnectionLog.info("%s %@ %ld bytes DATA=%@", d.name, serviceName_, static_cast<long>(*got), common::Value(common::Bytes(d.pending)));
        else
            kCPXConnectionLog.info("%s %@ %ld bytes", d.name, serviceName_, static_cast<long>(*got));
    }
    return writable(d);
}

bool CPXConnection::writable(Direction& d) {
    if (done_) return true;
    while (d.sent < d.pending.size()) {
        auto sent = platform::sockets::send(d.to, std::span(d.pending).subspan(d.sent), platform::sockets::Wait::DontWait);
        if (!sent && wouldBlock(sent.error())) {
            // No room: wait for it without reading more.
            if (!d.writing) {
                d.writing = true;
                d.read.suspend();
                d.write.resume();  // the first time, this activates it
            }
            return true;
        }
        if (!sent) return false;
        d.sent += *sent;
    }
    if (d.writing) {
        d.writing = false;
        d.write.suspend();
        d.read.resume();
    }
    return true;
}

void CPXConnection::teardown() {
    if (done_) return;
    done_ = true;
    for (Direction* d : {&toPhone_, &toLocal_}) {
        d->read.cancel();
        d->write.cancel();
    }
    // The sources watch their own duplicates; the descriptors can go now.
    kCPXConnectionLog.debug("Terminating the local connection");
    local_.reset();
    if (localCompletion_) localCompletion_();
    kCPXConnectionLog.debug("Terminating connection to port %ld", static_cast<long>(servicePort_));
    if (bridgeCompletion_) bridgeCompletion_();
    toPhone_.read = toPhone_.write = toLocal_.read = toLocal_.write = {};
}

}  // namespace zovorov

#pragma once
// snarevd: the packet capture relay. For one host connection it captures the device's traffic
// on every interface and sends each packet to the host as one message (a data object holding
// the frame of PacketFrame.h). Everything runs on one serial queue: the capture's read source,
// the signal sources and the host-detached handler.

#include <memory>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"
#include "platform/notify/Notify.h"
#include "platform/packettap/PacketTap.h"

namespace hostlink {
struct brockel_connection;
}

namespace snarevd {

class PacketCaptureRelay {
public:
    static PacketCaptureRelay& shared();
    // Checks in, opens the capture and starts relaying; the exit status on failure.
    int start();

private:
    [[noreturn]] void fail(int line, const char* format, const std::string& detail = {});
    void relayPackets();
    void handleSignal(int signo);
    void teardown();

    hostlink::brockel_connection* connection_ = nullptr;
    platform::Queue queue_ = platform::Queue::serial("com.tamsor.snarevd");
    platform::notify::Registration detached_;
    std::unique_ptr<platform::packettap::PacketTap> tap_;
    platform::Source reader_;
    std::vector<platform::Source> signals_;
    std::vector<std::uint8_t> frame_;
    std::int32_t verbosity_ = 0;
};

}  // namespace snarevd

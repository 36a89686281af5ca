#include "daemons/snarevd/PacketCaptureRelay.h"

#include <csignal>
#include <cstdlib>
#include <limits>

#include "common/log/Log.h"
#include "daemons/snarevd/PacketFrame.h"
#include "libs/hostlink/HostLinkService.h"
#include "platform/dispatch/Dispatch.h"

namespace snarevd {
namespace {

const common::Log kLog{"com.tamsor.snarevd", "relay"};
constexpr std::uint32_t kBufferSize = 524288;

}  // namespace

PacketCaptureRelay& PacketCaptureRelay::shared() {
    static PacketCaptureRelay* relay = new PacketCaptureRelay();
    return *relay;
}

void PacketCaptureRelay::fail(int line, const char* format, const std::string& detail) {
    kLog.error("com.tamsor.snarevd:%s:%d %s %s", "main", line, format, detail);
    teardown();
    std::exit(1);
}

void PacketCaptureRelay::teardown() {
    if (reader_) reader_.cancel();
    if (tap_) tap_->teardown();
}

int PacketCaptureRelay::start() {
    if (hostlink::secure_brockel_checkin(&connection_, nullptr, nullptr) != 0 || !connection_)
        fail(__LINE__, "failure to secure checkin with the brockel service");
    auto detached = platform::notify::registerHandler(hostlink::kBrockelNotificationHostDetached, queue_, [this] {
        teardown();
        kLog.error("com.tamsor.snarevd:%s:%d Device was detached from host, exiting", "main_block_invoke", __LINE__);
        std::exit(1);
    });
    if (!detached)
        fail(__LINE__, "failed to setup notification for", std::string(hostlink::kBrockelNotificationHostDetached) + ": " + detached.error().description());
    detached_ = std::move(*detached);

    auto tap = platform::packettap::PacketTap::open(kBufferSize, common::BorrowedFd(hostlink::brockel_get_socket(connection_)));
    if (!tap) fail(__LINE__, "failure to kernel control socket", tap.error().description());
    tap_ = std::move(*tap);
    reader_ = platform::Source::read(tap_->descriptor(), queue_);
    reader_.setEventHandler([this] { relayPackets(); });
    reader_.activate();

    // Raising and lowering the verbosity, and the ends the host or the system may ask for.
    for (int signo : {SIGUSR1, SIGUSR2, SIGQUIT, SIGABRT, SIGTERM, SIGPIPE}) {
        std::signal(signo, SIG_IGN);
        platform::Source source = platform::Source::signal(signo, queue_);
        source.setEventHandler([this, signo] { handleSignal(signo); });
        source.activate();
        signals_.push_back(std::move(source));
    }
    return 0;
}

void PacketCaptureRelay::handleSignal(int signo) {
    if (signo == SIGUSR1) {
        if (verbosity_ < std::numeric_limits<std::int32_t>::max()) ++verbosity_;
        return;
    }
    if (signo == SIGUSR2) {
        if (verbosity_ > 0) --verbosity_;
        return;
    }
    // The capture goes with the process: leaving it behind would hold the capture open.
    teardown();
    std::exit(0);
}

void PacketCaptureRelay::relayPackets() {
    auto drained = tap_->drain([this](const platform::packettap::TapPacket& packet) {
        if (verbosity_ > 1) {
            const auto& h = packet.header;
            kLog.error("com.tamsor.snarevd:%s:%d pth_length %u (sizeof(struct pktap_header)  %lu)\n", "print_pktap_header", __LINE__,
                       h.length, static_cast<unsigned long>(platform::packettap::kTapHeaderSize));
            kLog.error("com.tamsor.snarevd:%s:%d pth_type_next %u\n", "print_pktap_header", __LINE__, h.typeNext);
            kLog.error("com.tamsor.snarevd:%s:%d pth_dlt %u\n", "print_pktap_header", __LINE__, h.dlt);
            kLog.error("com.tamsor.snarevd:%s:%d pth_ifname %s\n", "print_pktap_header", __LINE__, h.interfaceName);
            kLog.error("com.tamsor.snarevd:%s:%d pth_flags 0x%x\n", "print_pktap_header", __LINE__, h.flags);
            kLog.error("com.tamsor.snarevd:%s:%d pth_protocol_family %u\n", "print_pktap_header", __LINE__, h.protocolFamily);
            kLog.error("com.tamsor.snarevd:%s:%d pth_frame_pre_length %u\n", "print_pktap_header", __LINE__, h.framePreLength);
            kLog.error("com.tamsor.snarevd:%s:%d pth_frame_post_length %u\n", "print_pktap_header", __LINE__, h.framePostLength);
            kLog.error("com.tamsor.snarevd:%s:%d pth_pid %u\n", "print_pktap_header", __LINE__, static_cast<unsigned>(h.pid));
            kLog.error("com.tamsor.snarevd:%s:%d pth_comm %s\n", "print_pktap_header", __LINE__, h.command);
            kLog.error("com.tamsor.snarevd:%s:%d pth_svc %u\n", "print_pktap_header", __LINE__, h.serviceClass);
        }
        if (!splitInterfaceName(packet.header.interfaceName).hasUnit)
            kLog.error("com.tamsor.snarevd:%s:%d no unit number in %s", "main_block_invoke_2", __LINE__, packet.header.interfaceName);
        encodePacketFrame(packet, frame_);
        const std::size_t total = kFrameHeaderLength + packet.bytes.size();
        if (verbosity_ == 0)
            kLog.debug("com.tamsor.snarevd:%s:%d sending remote packet to host with payload size: %ld", "main_block_invoke_2", __LINE__, static_cast<long>(total));
        else
            kLog.error("com.tamsor.snarevd:%s:%d sending remote packet to host with payload size: %ld", "main_block_invoke_2", __LINE__, static_cast<long>(total));
        const common::Value data(common::Bytes(frame_.begin(), frame_.begin() + static_cast<std::ptrdiff_t>(total)));
        if (hostlink::brockel_send_message(connection_, data, hostlink::kBrockelMessageFormatBinary) != 0) {
            hostlink::brockel_disconnect(connection_);
            connection_ = nullptr;
            fail(__LINE__, "unable to send packet\n");
        }
    });
    if (!drained) fail(__LINE__, "read bpf", drained.error().description());
}

}  // namespace snarevd

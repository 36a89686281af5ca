/*
 * Captures packets through libpcap and hands each to a callback with a device-style tap header.
 * open() configures the capture; the caller then watches descriptor() and calls drain(), which
 * turns each cooked record into a TapPacket. The packet's bytes point into libpcap's buffer or
 * into one reused for loopback packets, so a sink must copy what it wants to keep. After
 * teardown() the Handle remains with a null pcap pointer, which descriptor() and drain() check.
 */
#include "platform/packettap/PacketTap.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <pcap/sll.h>
#include <sys/socket.h>

#include <cstring>
#include <vector>

namespace platform::packettap {

struct PacketTap::Handle {
    pcap_t* pcap = nullptr;
    std::vector<std::uint8_t> framed;  // a loopback packet behind its family header
    // Also closes the capture on the early error returns of open(). teardown() clears the pointer,
    // so nothing is closed twice.
    ~Handle() {
        if (pcap) pcap_close(pcap);
    }
};

namespace {

constexpr std::uint32_t kDltNull = 0;
constexpr std::uint32_t kDltRaw = 12;
constexpr std::uint32_t kInterfaceTypeLoopback = 0x18;
constexpr std::uint32_t kInterfaceTypeEthernet = 0x06;
constexpr std::uint32_t kInterfaceTypeOther = 0x01;
// The device's protocol families.
constexpr std::uint32_t kFamilyInet = 2;
constexpr std::uint32_t kFamilyInet6 = 30;

common::Unexpected captureError(const std::string& what) { return common::fail(common::PlatformError::Unsupported, what); }

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t be32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 | static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// The local port of a TCP socket, 0 when it has none.
std::uint16_t localPort(common::BorrowedFd socket) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (!socket.valid() || ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return 0;
}

}  // namespace

PacketTap::PacketTap(std::unique_ptr<Handle> handle, std::string interface) : handle_(std::move(handle)), interface_(std::move(interface)) {}
PacketTap::~PacketTap() = default;

common::Result<std::unique_ptr<PacketTap>> PacketTap::open(std::uint32_t bufferSize, common::BorrowedFd excluded) {
    char error[PCAP_ERRBUF_SIZE] = {};
    auto handle = std::make_unique<Handle>();
    handle->pcap = pcap_create("any", error);
    if (!handle->pcap) return captureError(error);
    // These options have to be set before pcap_activate(), which puts them into effect.
    pcap_set_buffer_size(handle->pcap, static_cast<int>(bufferSize));
    pcap_set_timeout(handle->pcap, 1000);
    pcap_set_immediate_mode(handle->pcap, 1);
    pcap_set_snaplen(handle->pcap, 262144);
    // Only negative results are errors; positive ones are warnings, and the capture is active.
    if (pcap_activate(handle->pcap) < 0) return captureError(pcap_geterr(handle->pcap));
    // drain() needs the interface index, which the older SLL header lacks. The link type is chosen
    // before the filter is compiled, because compiling depends on it.
    if (pcap_set_datalink(handle->pcap, DLT_LINUX_SLL2) != 0) return captureError(pcap_geterr(handle->pcap));
    // Port 0 means there is no usable socket, and nothing is left out. Port 5000 gives "not (tcp
    // port 5000)", which matches that port at either end.
    if (const std::uint16_t port = localPort(excluded)) {
        const std::string filter = "not (tcp port " + std::to_string(port) + ")";
        bpf_program program{};
        if (pcap_compile(handle->pcap, &program, filter.c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0)
            return captureError(pcap_geterr(handle->pcap));
        const int set = pcap_setfilter(handle->pcap, &program);
        // The installed filter does not need the program any more, so it is freed before the
        // result is checked and neither path leaks it.
        pcap_freecode(&program);
        if (set != 0) return captureError(pcap_geterr(handle->pcap));
    }
    // Lets drain() return 0 when nothing is buffered instead of waiting for packets.
    if (pcap_setnonblock(handle->pcap, 1, error) != 0) return captureError(error);
    return std::unique_ptr<PacketTap>(new PacketTap(std::move(handle), "any"));
}

common::BorrowedFd PacketTap::descriptor() const {
    return common::BorrowedFd(handle_ && handle_->pcap ? pcap_get_selectable_fd(handle_->pcap) : -1);
}

void PacketTap::teardown() {
    if (handle_ && handle_->pcap) {
        pcap_close(handle_->pcap);
        handle_->pcap = nullptr;
    }
}

common::Result<int> PacketTap::drain(const std::function<void(const TapPacket&)>& sink) {
    if (!handle_ || !handle_->pcap) return captureError("the capture was torn down");
    struct Context {
        Handle* handle;
        const std::function<void(const TapPacket&)>* sink;
    } context{handle_.get(), &sink};
    // A plain C callback cannot capture, so the handle and sink travel through the user pointer.
    // The context may live on the stack because the callback runs only during this call.
    const int count = pcap_dispatch(
        handle_->pcap, -1,
        [](u_char* user, const pcap_pkthdr* header, const u_char* bytes) {
            auto* context = reinterpret_cast<Context*>(user);
            // Records too short for the link header are skipped; the check also keeps the payload
            // length below from wrapping around.
            if (header->caplen < SLL2_HDR_LEN) return;
            TapPacket packet;
            packet.captured = header->ts;
            // The SLL2 header is big-endian: protocol at offset 0, interface index at 4, hardware
            // type at 8 and packet type at 10.
            const std::uint16_t protocol = be16(bytes);
            const std::uint32_t index = be32(bytes + 4);
            const std::uint16_t hardware = be16(bytes + 8);
            const std::uint8_t type = bytes[10];
            char name[IF_NAMESIZE] = {};
            // The name is empty if the interface has gone since the packet was captured.
            packet.header.interfaceName = if_indextoname(index, name) ? name : "";
            packet.header.flags = type == LINUX_SLL_OUTGOING ? kTapOutbound : kTapInbound;
            packet.header.protocolFamily = protocol == 0x0800 ? kFamilyInet : protocol == 0x86DD ? kFamilyInet6 : 0;
            const std::span<const std::uint8_t> payload(bytes + SLL2_HDR_LEN, header->caplen - SLL2_HDR_LEN);
            if (hardware == 772 /* ARPHRD_LOOPBACK */) {
                packet.header.interfaceType = kInterfaceTypeLoopback;
                packet.header.dlt = kDltNull;
                packet.header.framePreLength = 4;
                // The loopback link header: the protocol family in the device's (little-endian) order.
                auto& framed = context->handle->framed;
                // Replaces the previous packet's contents. The family numbers fit in one byte, so
                // filling the first is enough: IPv6, 30, becomes 1E 00 00 00.
                framed.assign(4, 0);
                framed[0] = static_cast<std::uint8_t>(packet.header.protocolFamily);
                framed.insert(framed.end(), payload.begin(), payload.end());
                packet.bytes = framed;
            } else {
                packet.header.interfaceType = hardware == 1 /* ARPHRD_ETHER */ ? kInterfaceTypeEthernet : kInterfaceTypeOther;
                packet.header.dlt = kDltRaw;
                packet.bytes = payload;
            }
            (*context->sink)(packet);
        },
        reinterpret_cast<u_char*>(&context));
    if (count == PCAP_ERROR) return captureError(pcap_geterr(handle_->pcap));
    // Negative results other than PCAP_ERROR count as no packets.
    return count < 0 ? 0 : count;
}

}  // namespace platform::packettap

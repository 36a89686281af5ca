#pragma once
// The packet-tap capture of the device platform: every interface's traffic, each packet with
// a tap header of metadata (interface, direction, protocol family, link framing, process).
// Stood in for on Linux by libpcap on the "any" device: the interface comes from the cooked
// header, the direction from its packet type; loopback packets carry a 4-byte protocol-family
// header (link type 0), others arrive raw (link type 12) with no link header. Linux tells no
// process, so the process fields are empty.
//
// The capture is read when its descriptor is readable; one drain() takes what is buffered.

#include <sys/time.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "common/core/Fd.h"
#include "common/core/Result.h"

namespace platform::packettap {

// The platform's tap header, as the capture fills it.
struct TapHeader {
    std::uint32_t length = 156;  // the header's size on the device
    std::uint32_t typeNext = 0;
    std::uint32_t dlt = 0;        // link type of the packet bytes
    std::string interfaceName;    // "lo", "en0", ...
    std::uint32_t flags = 0;      // kTapInbound, kTapOutbound
    std::uint32_t protocolFamily = 0;  // the device's numbers: 2 IPv4, 30 IPv6
    std::uint32_t framePreLength = 0;
    std::uint32_t framePostLength = 0;
    std::int32_t pid = 0;
    std::string command;          // at most 16 characters
    std::uint32_t serviceClass = 0;
    std::uint32_t interfaceType = 0;  // the device's interface types: 0x18 loopback, 6 Ethernet
    std::int32_t effectivePid = 0;
    std::string effectiveCommand;
};

inline constexpr std::uint32_t kTapInbound = 1 << 0;
inline constexpr std::uint32_t kTapOutbound = 1 << 1;
inline constexpr std::size_t kTapHeaderSize = 156;

struct TapPacket {
    TapHeader header;
    timeval captured{};
    std::span<const std::uint8_t> bytes;  // what follows the tap header
};

class PacketTap {
public:
    // Opens the capture with `bufferSize` bytes of kernel buffer and a 1-second read time-out,
    // non-blocking. Traffic of the TCP connection `excluded` (a socket of this process) is left
    // out, so that relaying packets over it does not capture the relay itself.
    static common::Result<std::unique_ptr<PacketTap>> open(std::uint32_t bufferSize, common::BorrowedFd excluded);
    ~PacketTap();

    // The capture interface's name.
    const std::string& interfaceName() const { return interface_; }
    common::BorrowedFd descriptor() const;
    // Hands every packet buffered now to `sink`; the count, or an error when the capture broke.
    common::Result<int> drain(const std::function<void(const TapPacket&)>& sink);
    // Ends the capture; drain() fails after it.
    void teardown();

    struct Handle;

private:
    PacketTap(std::unique_ptr<Handle> handle, std::string interface);
    std::unique_ptr<Handle> handle_;
    std::string interface_;
};

}  // namespace platform::packettap

#pragma once
// The frame the packet capture relay sends the host for one captured packet: a packed 95-byte
// header, then the packet bytes that followed the tap header. Numbers are big-endian except
// the process and service fields, which keep the device's little-endian order.

#include <sys/time.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/packettap/PacketTap.h"

namespace snarevd {

inline constexpr std::size_t kFrameHeaderLength = 95;
inline constexpr std::uint8_t kFrameVersion = 2;

// The interface name without its unit digits, and the unit (0 when the name has no digit).
struct InterfaceUnit {
    std::string name;
    std::uint16_t unit = 0;
    bool hasUnit = false;
};
InterfaceUnit splitInterfaceName(const std::string& interfaceName);

// Writes the frame of `packet` into `frame` (reused: it only grows).
void encodePacketFrame(const platform::packettap::TapPacket& packet, std::vector<std::uint8_t>& frame);

}  // namespace snarevd

#include "daemons/snarevd/PacketFrame.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace snarevd {
namespace {

void putBig32(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 24);
    at[1] = static_cast<std::uint8_t>(value >> 16);
    at[2] = static_cast<std::uint8_t>(value >> 8);
    at[3] = static_cast<std::uint8_t>(value);
}
void putLittle32(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
    at[2] = static_cast<std::uint8_t>(value >> 16);
    at[3] = static_cast<std::uint8_t>(value >> 24);
}
void putText(std::uint8_t* at, std::size_t size, const std::string& text) {
    std::memset(at, 0, size);
    std::memcpy(at, text.data(), std::min(text.size(), size - 1));
}

}  // namespace

InterfaceUnit splitInterfaceName(const std::string& interfaceName) {
    const auto digit = std::find_if(interfaceName.begin(), interfaceName.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    if (digit == interfaceName.end()) return {};
    InterfaceUnit out;
    out.name.assign(interfaceName.begin(), digit);
    unsigned long unit = 0;
    for (auto it = digit; it != interfaceName.end() && std::isdigit(static_cast<unsigned char>(*it)); ++it)
        unit = std::min<unsigned long>(unit * 10 + static_cast<unsigned long>(*it - '0'), 0xFFFF);
    out.unit = static_cast<std::uint16_t>(unit);
    out.hasUnit = true;
    return out;
}

void encodePacketFrame(const platform::packettap::TapPacket& packet, std::vector<std::uint8_t>& frame) {
    const auto& tap = packet.header;
    const std::size_t total = kFrameHeaderLength + packet.bytes.size();
    if (frame.size() < total) frame.resize(total);
    std::uint8_t* h = frame.data();
    std::memset(h, 0, kFrameHeaderLength);
    putBig32(h + 0, kFrameHeaderLength);
    h[4] = kFrameVersion;
    putBig32(h + 5, static_cast<std::uint32_t>(packet.bytes.size()));
    h[9] = static_cast<std::uint8_t>(tap.interfaceType);
    const InterfaceUnit unit = splitInterfaceName(tap.interfaceName);
    h[10] = static_cast<std::uint8_t>(unit.unit >> 8);
    h[11] = static_cast<std::uint8_t>(unit.unit);
    const bool in = tap.flags & platform::packettap::kTapInbound, out = tap.flags & platform::packettap::kTapOutbound;
    h[12] = in ? 0x10 : out ? 0x01 : 0x11;
    putBig32(h + 13, tap.protocolFamily);
    putBig32(h + 17, tap.dlt == 0 ? 4 : tap.framePreLength);
    putBig32(h + 21, tap.framePostLength);
    putText(h + 25, 16, unit.name);
    putLittle32(h + 41, static_cast<std::uint32_t>(tap.pid));
    putText(h + 45, 17, tap.command);
    putLittle32(h + 62, tap.serviceClass);
    putLittle32(h + 66, static_cast<std::uint32_t>(tap.effectivePid));
    putText(h + 70, 17, tap.effectiveCommand);
    putBig32(h + 87, static_cast<std::uint32_t>(packet.captured.tv_sec));
    putBig32(h + 91, static_cast<std::uint32_t>(packet.captured.tv_usec));
    std::copy(packet.bytes.begin(), packet.bytes.end(), frame.begin() + static_cast<std::ptrdiff_t>(kFrameHeaderLength));
}

}  // namespace snarevd

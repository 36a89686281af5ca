#include "daemons/zepd/protocol/ZEPProtocolMessage.h"

#include "daemons/zepd/protocol/WireError.h"

namespace zepd {

void ZEPProtocolMessage::appendBigEndian(std::uint64_t value, int bytes) {
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) data_.push_back(static_cast<std::uint8_t>(value >> shift));
}

void ZEPProtocolMessage::appendHeader(std::uint8_t item, std::size_t length) {
    data_.push_back(item);
    appendBigEndian(length, 2);
}

void ZEPProtocolMessage::appendItem(std::uint8_t item, std::span<const std::uint8_t> data) {
    if (data.size() > kMaxValueLength) {
        if (refusedLength_ == 0) refusedLength_ = data.size();
        return;
    }
    appendHeader(item, data.size());
    data_.insert(data_.end(), data.begin(), data.end());
}

void ZEPProtocolMessage::appendItem(std::uint8_t item, std::string_view text) {
    appendItem(item, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void ZEPProtocolMessage::appendOneByteItem(std::uint8_t item, std::uint8_t byte) {
    appendHeader(item, 1);
    data_.push_back(byte);
}

void ZEPProtocolMessage::appendTwoByteItem(std::uint8_t item, std::uint16_t value) {
    appendHeader(item, 2);
    appendBigEndian(value, 2);
}

void ZEPProtocolMessage::appendFourByteItem(std::uint8_t item, std::uint32_t value) {
    appendHeader(item, 4);
    appendBigEndian(value, 4);
}

void ZEPProtocolMessage::appendEightByteItem(std::uint8_t item, std::uint64_t value) {
    appendHeader(item, 8);
    appendBigEndian(value, 8);
}

common::Result<common::Bytes> ZEPProtocolMessage::copyMessageData() const {
    if (refusedLength_ != 0)
        return common::fail(wireError(WireError::ValueTooLong, "item value of " + std::to_string(refusedLength_) +
                                                                   " bytes exceeds 65535"));
    common::Bytes out;
    out.reserve(5 + data_.size());
    out.push_back(command_);
    const auto length = static_cast<std::uint32_t>(data_.size());
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(length >> shift));
    out.insert(out.end(), data_.begin(), data_.end());
    return out;
}

}  // namespace zepd

#pragma once
// Writer of one serial wire message: a command byte, a 4-byte big-endian length and the items,
// each an identifier byte, a 2-byte big-endian length and the value. A value longer than the
// 16-bit length can say poisons the message: copyMessageData() then fails instead of writing a
// corrupt stream. Plain value type; used on its builder's queue.

#include <cstdint>
#include <span>
#include <string_view>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace zepd {

class ZEPProtocolMessage {
public:
    static constexpr std::size_t kMaxValueLength = 0xFFFF;

    explicit ZEPProtocolMessage(std::uint8_t command) : command_(command) {}

    void appendItem(std::uint8_t item, std::span<const std::uint8_t> data);
    void appendItem(std::uint8_t item, std::string_view text);
    void appendOneByteItem(std::uint8_t item, std::uint8_t byte);
    void appendTwoByteItem(std::uint8_t item, std::uint16_t value);
    void appendFourByteItem(std::uint8_t item, std::uint32_t value);
    void appendEightByteItem(std::uint8_t item, std::uint64_t value);

    // The whole message; fails when an item was refused.
    common::Result<common::Bytes> copyMessageData() const;

private:
    void appendHeader(std::uint8_t item, std::size_t length);
    void appendBigEndian(std::uint64_t value, int bytes);

    std::uint8_t command_;
    common::Bytes data_;
    std::size_t refusedLength_ = 0;  // length of the first refused value, 0 when none
};

}  // namespace zepd

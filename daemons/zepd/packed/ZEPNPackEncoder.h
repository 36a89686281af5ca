#pragma once
// The protocol parser's packed-format writer: one frame at a time over a zepnpack::Encoder whose
// tables live as long as the connection. Errors reach the delegate; after the first one every
// later message fails too (the tables can no longer be trusted to match the server's).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "common/value/Value.h"
#include "daemons/zepd/packed/Encoder.h"

namespace zepd {

class ZEPNPackEncoder;

// A coder's table as its accessors show it: newest entry first, each from its second byte on
// (an entry shorter than two bytes shows empty).
std::vector<common::Bytes> ZEPNPackTableEntries(const zepnpack::Queue& table);

class ZEPNPackEncoderDelegate {
public:
    virtual ~ZEPNPackEncoderDelegate() = default;
    virtual void packEncoderReceivedError(ZEPNPackEncoder& encoder, int errorCode) = 0;
};

class ZEPNPackEncoder {
public:
    static constexpr std::uint32_t kDefaultTableSize = 4096;
    static constexpr std::size_t kMaxFrameSize = 131072;
    static constexpr std::size_t kMaxValueLength = 65535;

    // A table size of 0 means the default.
    explicit ZEPNPackEncoder(std::uint32_t maxTableSize);

    void setDelegate(ZEPNPackEncoderDelegate* delegate) { delegate_ = delegate; }
    // Starts a new frame; an unfinished one is dropped.
    void setCommand(std::uint8_t command);
    void addData(std::uint8_t id, std::span<const std::uint8_t> data, bool indexable);
    void addString(std::uint8_t id, std::string_view text, bool indexable);
    void addInt8(std::uint8_t id, std::uint8_t value, bool indexable);
    void addInt16(std::uint8_t id, std::uint16_t value, bool indexable);
    void addInt32(std::uint8_t id, std::uint32_t value, bool indexable);
    void addInt64(std::uint8_t id, std::uint64_t value, bool indexable);
    void addBoolean(std::uint8_t id, bool value);
    void addBinaryPropertyList(std::uint8_t id, std::span<const std::uint8_t> data);
    // The frame, or none after telling the delegate the encoder's error.
    std::optional<common::Bytes> copyMessage();

    bool hasError() const { return encoder_.hasError(); }
    int errorCode() const { return static_cast<int>(encoder_.errorCode()); }
    const std::string& errorMessage() const { return encoder_.errorMessage(); }
    std::uint32_t maxTableSize() const { return maxTableSize_; }
    const zepnpack::Encoder::Metrics& metrics() const { return encoder_.metrics(); }
    std::vector<common::Bytes> keyTable() const { return ZEPNPackTableEntries(encoder_.keyTable()); }
    std::vector<common::Bytes> valueTable() const { return ZEPNPackTableEntries(encoder_.valueTable()); }
    zepnpack::Encoder& encoder() { return encoder_; }
    void reset() { encoder_.reset(); }

private:
    zepnpack::Encoder::FrameBuilder& builder();

    std::uint32_t maxTableSize_;
    zepnpack::Encoder encoder_;
    std::optional<zepnpack::Encoder::FrameBuilder> builder_;
    ZEPNPackEncoderDelegate* delegate_ = nullptr;  // not owned: the parser that owns this encoder
};

}  // namespace zepd

/*
 * Turns one buffered frame into a parse result. decodeMessage sets the command byte aside, reads
 * the length field and goes on only when the whole frame is present; the decoder then hands the
 * attributes to ParameterHandler, which writes them into the result's dictionary. Errors pass
 * through invalid(), which also tells the delegate. Frames must be decoded in the order they were
 * sent, since table indexes depend on what was added before.
 */
#include "daemons/zepd/packed/ZEPNPackDecoder.h"

#include <cstring>

#include "common/log/Log.h"

#include "daemons/zepd/packed/ZEPNPackEncoder.h"
#include "daemons/zepd/protocol/IncomingItems.h"
#include "daemons/zepd/protocol/ProtocolConstants.h"

namespace zepd {
namespace {

const common::Log kZEPNPackDecoderLog{"com.tamsor.zepd", "protocol"};

// Fills the parse result of one frame, exactly as the serial reader does for each item.
class ParameterHandler final : public zepnpack::Decoder::AttributeHandler {
public:
    ParameterHandler(common::Dictionary& parameters, std::uint8_t command) : parameters_(parameters), command_(command) {}

    bool handleData(std::uint8_t id, const std::uint8_t* bytes, std::size_t length) override {
        setSerialItemInParameters(parameters_, command_, id, {bytes, length});
        return true;
    }
    bool handleString(std::uint8_t id, std::string_view text) override {
        // Cuts the text at the first NUL; without one, find returns npos and substr keeps it all.
        text = text.substr(0, text.find('\0'));
        setSerialItemInParameters(parameters_, command_, id,
                                  {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        return true;
    }
    bool handleNumber(std::uint8_t id, std::int64_t value) override {
        setSerialNumberInParameters(parameters_, command_, id, value);
        return true;
    }
    bool handleBoolean(std::uint8_t id, bool value) override {
        const std::uint8_t byte = value ? 1 : 0;
        setSerialItemInParameters(parameters_, command_, id, {&byte, 1});
        return true;
    }
    bool handleBinaryPropertyList(std::uint8_t id, const std::uint8_t* bytes, std::size_t length) override {
        return handleData(id, bytes, length);
    }

private:
    common::Dictionary& parameters_;
    std::uint8_t command_;
};

}  // namespace

ZEPNPackDecoder::ZEPNPackDecoder(std::uint32_t maxTableSize)
    : decoder_(maxTableSize == 0 ? ZEPNPackEncoder::kDefaultTableSize : maxTableSize, ZEPNPackEncoder::kMaxFrameSize,
               ZEPNPackEncoder::kMaxValueLength) {}

ParseResult ZEPNPackDecoder::invalid() {
    // The delegate hears only of errors the decoder has recorded, but the result is Invalid either
    // way.
    if (decoder_.hasError() && delegate_) delegate_->packDecoderReceivedError(*this, errorCode());
    return ParseResult{ParseStatus::Invalid, 0, {}};
}

ParseResult ZEPNPackDecoder::decodeMessage(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return ParseResult{};
    std::uint64_t frameLength = 0;
    std::size_t fieldLength = 0;
    if (!decoder_.decodeFrameSize(bytes.data() + 1, bytes.size() - 1, frameLength, fieldLength))
        return decoder_.hasError() ? invalid() : ParseResult{};
    // Comparing by subtraction keeps a huge frameLength from wrapping a sum. No read position is
    // kept here, so the next call must start at the command byte again.
    if (bytes.size() - 1 - fieldLength < frameLength) {
        kZEPNPackDecoderLog.log("<ZEPNPackDecoder: %p> we don't have entire frame data yet when parsing", static_cast<const void*>(this));
        return ParseResult{};
    }

    // The total covers command byte, length field and frame: a two-byte field and a 300-byte frame
    // give 303.
    ParseResult result{ParseStatus::Complete, 1 + fieldLength + frameLength, {}};
    result.parameters.emplace(std::string(key::ZEPProtocolCommandKey), common::Value::uint8(bytes[0]));
    ParameterHandler handler(result.parameters, bytes[0]);
    // The handler writes straight into result, so a failure midway leaves it partly filled;
    // invalid() returns a fresh, empty one instead.
    if (!decoder_.decodeFrameData(handler, bytes.data() + 1 + fieldLength, frameLength)) return invalid();
    return result;
}

}  // namespace zepd

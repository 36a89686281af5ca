#pragma once
// The protocol parser's packed-format reader: decodes one frame into the same parse result the
// serial reader makes, feeding every attribute through the incoming item table.

#include <cstdint>
#include <span>

#include "daemons/zepd/packed/Decoder.h"
#include "daemons/zepd/packed/ZEPNPackEncoder.h"
#include "daemons/zepd/protocol/ParseResult.h"

namespace zepd {

class ZEPNPackDecoder;

class ZEPNPackDecoderDelegate {
public:
    virtual ~ZEPNPackDecoderDelegate() = default;
    virtual void packDecoderReceivedError(ZEPNPackDecoder& decoder, int errorCode) = 0;
};

class ZEPNPackDecoder {
public:
    // A table size of 0 means the default (4096).
    explicit ZEPNPackDecoder(std::uint32_t maxTableSize);

    void setDelegate(ZEPNPackDecoderDelegate* delegate) { delegate_ = delegate; }
    // `bytes` starts with the command byte (already checked by the parser).
    ParseResult decodeMessage(std::span<const std::uint8_t> bytes);

    bool hasError() const { return decoder_.hasError(); }
    int errorCode() const { return static_cast<int>(decoder_.errorCode()); }
    const std::string& errorMessage() const { return decoder_.errorMessage(); }
    const zepnpack::Decoder::Metrics& metrics() const { return decoder_.metrics(); }
    std::vector<common::Bytes> keyTable() const { return ZEPNPackTableEntries(decoder_.keyTable()); }
    std::vector<common::Bytes> valueTable() const { return ZEPNPackTableEntries(decoder_.valueTable()); }
    zepnpack::Decoder& decoder() { return decoder_; }
    void reset() { decoder_.reset(); }

private:
    ParseResult invalid();

    zepnpack::Decoder decoder_;
    ZEPNPackDecoderDelegate* delegate_ = nullptr;  // not owned: the parser that owns this decoder
};

}  // namespace zepd

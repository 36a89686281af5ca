#pragma once
// Reads packed frames from the push server. One decoder serves one connection; its tables
// mirror the encoder's at the other end. Everything it reads is untrusted: lengths are checked
// before every read, nested containers are bounded in depth and every frame in the amount it
// may expand to, so a hostile frame ends in an error, never in a crash or a read out of bounds.
// Errors are sticky until reset(). Used from one thread.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "common/value/Value.h"
#include "daemons/zepd/packed/Cursor.h"
#include "daemons/zepd/packed/Queue.h"

namespace zepnpack {

class Decoder {
public:
    enum class ErrorCode : int {
        None = 0,
        AttributeTooLarge = 1,
        FrameTooLarge = 2,
        InvalidKey = 3,
        KeyNotFound = 4,
        KeyIndexingFailed = 5,
        InvalidValueIndex = 6,
        ValueNotFound = 7,
        InvalidValue = 8,
        ValueTooLarge = 9,
        ValueIndexingFailed = 10,
        ReadOverflow = 11,
        InvalidPrefix = 12,
    };
    enum class Mode { Decode = 0, Dump = 1 };
    struct Metrics {
        std::uint64_t messageCount = 0;
        std::uint64_t totalUnpackedSize = 0;
        std::uint64_t totalPackedSize = 0;
    };

    // Receives the top-level attributes of a frame.
    class AttributeHandler {
    public:
        virtual ~AttributeHandler() = default;
        virtual bool handleData(std::uint8_t id, const std::uint8_t* bytes, std::size_t length) = 0;
        virtual bool handleString(std::uint8_t id, std::string_view text) = 0;
        virtual bool handleNumber(std::uint8_t id, std::int64_t value) = 0;
        virtual bool handleBoolean(std::uint8_t id, bool value) = 0;
        virtual bool handleBinaryPropertyList(std::uint8_t id, const std::uint8_t* bytes, std::size_t length) = 0;
    };

    // Receives one value; false makes the decoder report the value as invalid.
    class ValueHandler {
    public:
        virtual ~ValueHandler() = default;
        virtual bool onData(const std::uint8_t* bytes, std::size_t length) = 0;
        virtual bool onString(std::string_view text) = 0;
        virtual bool onNumber(std::int64_t value) = 0;
        virtual bool onBoolean(bool value) = 0;
        virtual bool onDictionary(common::Dictionary entries) = 0;
        virtual bool onArray(common::Array elements) = 0;
    };

    using ErrorReportCallback = std::function<void(Decoder&, void* info)>;

    static constexpr std::uint64_t kMaxValueIndex = 0xFFFFFF;
    static constexpr std::uint64_t kMaxContainerCount = 1024;
    // Containers nest at most this deep; deeper ones are invalid, so the stack stays bounded.
    static constexpr int kMaxNestingDepth = 16;
    // A frame may expand through indexed references to at most this many times its size limit.
    static constexpr std::uint64_t kExpansionFactor = 8;

    Decoder(std::uint32_t tableSize, std::size_t maxFrameSize, std::size_t maxValueLength);

    // From the bytes after the command byte: whether the frame length is complete, and its value.
    // False without an error when more bytes are needed.
    bool decodeFrameSize(const std::uint8_t* bytes, std::size_t count, std::uint64_t& frameLength,
                         std::size_t& fieldLength);
    bool decodeFrameData(AttributeHandler& handler, const std::uint8_t* data, std::size_t length);

    bool hasError() const { return errorCode_ != ErrorCode::None; }
    ErrorCode errorCode() const { return errorCode_; }
    const std::string& errorMessage() const { return errorMessage_; }
    const Metrics& metrics() const { return metrics_; }
    const DecoderQueue& keyTable() const { return keyTable_; }
    const DecoderQueue& valueTable() const { return valueTable_; }
    static const Metrics& globalMetrics() { return globalMetrics_; }
    static Queue::GlobalMetrics& keyTableGlobalMetrics();
    static Queue::GlobalMetrics& valueTableGlobalMetrics();
    static void setErrorReportCallback(ErrorReportCallback callback);
    void setErrorReportCallbackInfo(void* info) { errorReportInfo_ = info; }
    void reset();

    // Readable forms of a frame (command byte first) or of frame data; no table is read or changed.
    static bool dumpFrame(std::ostream& os, const std::uint8_t* bytes, std::size_t length, std::size_t& consumed);
    static bool dumpFrameData(std::ostream& os, const std::uint8_t* data, std::size_t length);

    void reportError(ErrorCode code, std::string message);

private:
    bool decodeAttribute(Cursor& cursor, std::string& key, ValueHandler& handler, Mode mode, int depth);
    bool decodeAttributeKey(Cursor& cursor, std::uint8_t metadata, std::string& key, Mode mode);
    bool decodeAttributeValue(Cursor& cursor, std::uint8_t metadata, ValueHandler& handler, Mode mode, int depth);
    bool decodeValue(Cursor& cursor, ValueHandler& handler, Mode mode, int depth);
    bool decodeLengthPrefixed(Cursor& cursor, std::uint8_t first, int prefixBits, ValueHandler& handler, bool isString);
    bool decodeContainer(Cursor& cursor, std::uint8_t first, ValueHandler& handler, Mode mode, int depth);
    bool spend(std::uint64_t bytes);

    DecoderQueue keyTable_;
    DecoderQueue valueTable_;
    Metrics metrics_;
    std::size_t maxFrameSize_;
    std::size_t maxValueLength_;
    ErrorCode errorCode_ = ErrorCode::None;
    std::string errorMessage_;
    void* errorReportInfo_ = nullptr;
    std::uint64_t expansionBudget_ = 0;

    static Metrics globalMetrics_;
};

}  // namespace zepnpack

#pragma once
// Writes packed frames. One encoder serves one server connection: its key and value tables carry
// state from frame to frame and must stay in step with the decoder at the other end. Errors are
// sticky: after the first one every add and build does nothing until reset(). Used from one
// thread; the class-wide counters and settings are unsynchronised.

#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "common/value/Value.h"
#include "daemons/zepd/packed/Queue.h"

namespace zepnpack {

class Encoder {
public:
    enum class ErrorCode : int {
        None = 0,
        InvalidKeyLength = 1,
        InvalidValue = 2,
        TooDeep = 3,
        FrameTooLarge = 4,
        AttributeTooLarge = 5,
        InvalidReference = 6,
    };
    struct Metrics {
        std::uint64_t messageCount = 0;
        std::uint64_t totalUnpackedSize = 0;
        std::uint64_t totalPackedSize = 0;
    };
    using ErrorReportCallback = std::function<void(Encoder&, void* info)>;

    // Containers nest at most this deep below a top-level property list.
    static constexpr int kMaxDepth = 5;
    static constexpr std::size_t kMaxContainerCount = 1024;

    Encoder(std::uint32_t tableSize, std::size_t maxFrameSize, std::size_t maxValueLength);

    class FrameBuilder {
    public:
        explicit FrameBuilder(Encoder& encoder) : encoder_(encoder) {}
        FrameBuilder& setCommand(std::uint8_t command);
        FrameBuilder& addData(std::uint8_t id, const std::uint8_t* bytes, std::size_t length, bool indexable);
        FrameBuilder& addString(std::uint8_t id, std::string_view text, bool indexable);
        FrameBuilder& addNumber(std::uint8_t id, std::int8_t value, bool indexable);
        FrameBuilder& addNumber(std::uint8_t id, std::uint8_t value, bool indexable);
        FrameBuilder& addNumber(std::uint8_t id, std::int16_t value, bool indexable);
        FrameBuilder& addNumber(std::uint8_t id, std::uint16_t value, bool indexable);
        FrameBuilder& addNumber(std::uint8_t id, std::int32_t value, bool indexable);
        FrameBuilder& addNumber(std::uint8_t id, std::uint32_t value, bool indexable);
        FrameBuilder& addNumber(std::uint8_t id, std::int64_t value, bool indexable);
        FrameBuilder& addNumber(std::uint8_t id, std::uint64_t value, bool indexable);
        FrameBuilder& addBoolean(std::uint8_t id, bool value);
        // The bytes must be a binary property list holding a dictionary.
        FrameBuilder& addBinaryPropertyList(std::uint8_t id, const std::uint8_t* bytes, std::size_t length);
        // The size check of every add: false (and the encoder in error) when the item is too large.
        bool reportUnpackedValueLength(std::size_t length);
        // Appends the frame to `out`; false when the encoder has an error.
        bool build(common::Bytes& out);

        std::uint64_t unpackedSize() const { return unpackedSize_; }

    private:
        FrameBuilder& addInteger(std::uint8_t id, std::int64_t value, std::size_t width, bool indexable);

        Encoder& encoder_;
        std::uint8_t command_ = 255;
        common::Bytes frameData_;
        std::uint64_t unpackedSize_ = 5;
    };

    static bool isValidKeyLength(std::size_t length) { return length >= 1 && length <= 64; }
    static void setIndexableDictionaryKeys(std::set<std::string, std::less<>> keys);
    static void setErrorReportCallback(ErrorReportCallback callback);
    void setErrorReportCallbackInfo(void* info) { errorReportInfo_ = info; }

    bool hasError() const { return errorCode_ != ErrorCode::None; }
    ErrorCode errorCode() const { return errorCode_; }
    const std::string& errorMessage() const { return errorMessage_; }
    const Metrics& metrics() const { return metrics_; }
    const EncoderQueue& keyTable() const { return keyTable_; }
    const EncoderQueue& valueTable() const { return valueTable_; }
    std::uint32_t tableSize() const { return tableSize_; }
    static const Metrics& globalMetrics() { return globalMetrics_; }
    static Queue::GlobalMetrics& keyTableGlobalMetrics();
    static Queue::GlobalMetrics& valueTableGlobalMetrics();

    void reset();

    // Writers; each appends to `out` and answers false after reporting an error.
    static void encodePrefixInteger(common::Bytes& out, std::uint8_t flags, std::uint64_t value, int prefixBits);
    static void encodeData(common::Bytes& out, std::span<const std::uint8_t> bytes);
    static void encodeString(common::Bytes& out, std::string_view text);
    static void encodeNumber(common::Bytes& out, std::int64_t value);
    static void encodeBoolean(common::Bytes& out, bool value);
    // Appends the metadata byte and key; `metadataAt` is the metadata byte's position.
    bool encodeKey(common::Bytes& out, std::span<const std::uint8_t> key, std::size_t& metadataAt);
    void indexValue(common::Bytes& out, std::size_t metadataAt, std::size_t valueAt);
    bool encodeCFTypeAttribute(common::Bytes& out, std::span<const std::uint8_t> key, const common::Value& value,
                               int depth, bool indexable);
    // Writes a property-list value; `isScalar` tells whether it may be indexed.
    bool encodeCFType(common::Bytes& out, const common::Value& value, int depth, bool& isScalar);

    void reportError(ErrorCode code, std::string message);

private:
    friend class FrameBuilder;

    std::uint32_t tableSize_;
    EncoderQueue keyTable_;
    EncoderQueue valueTable_;
    Metrics metrics_;
    std::size_t maxFrameSize_;
    std::size_t maxValueLength_;
    ErrorCode errorCode_ = ErrorCode::None;
    std::string errorMessage_;
    void* errorReportInfo_ = nullptr;

    static Metrics globalMetrics_;
};

}  // namespace zepnpack

#include "daemons/zepd/packed/Encoder.h"

#include <iostream>

#include "daemons/zepd/packed/PrefixInteger.h"
#include "daemons/zepd/packed/PropertyList.h"
#include "common/plist/Unicode.h"

namespace zepnpack {
namespace {

constexpr std::uint8_t kLiteralIndexedBit = 0x40;
constexpr std::uint8_t kIndexedReferenceBit = 0x80;
constexpr std::size_t kMaxUtf16Units = 16384;

std::set<std::string, std::less<>>& indexableDictionaryKeys() {
    static std::set<std::string, std::less<>> keys;
    return keys;
}

Encoder::ErrorReportCallback& encoderErrorReportCallback() {
    static Encoder::ErrorReportCallback callback;
    return callback;
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::size_t utf16Units(std::string_view utf8) {
    std::size_t units = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) != 0x80) ++units;
        if ((c & 0xF8) == 0xF0) ++units;  // outside the basic plane: a surrogate pair
    }
    return units;
}

}  // namespace

Encoder::Metrics Encoder::globalMetrics_;

Queue::GlobalMetrics& Encoder::keyTableGlobalMetrics() {
    static Queue::GlobalMetrics metrics;
    return metrics;
}

Queue::GlobalMetrics& Encoder::valueTableGlobalMetrics() {
    static Queue::GlobalMetrics metrics;
    return metrics;
}

Encoder::Encoder(std::uint32_t tableSize, std::size_t maxFrameSize, std::size_t maxValueLength)
    : tableSize_(tableSize),
      keyTable_(std::make_unique<Queue::KeyEvictionPolicy>(), keyTableGlobalMetrics()),
      valueTable_(std::make_unique<Queue::ValueEvictionPolicy>(tableSize), valueTableGlobalMetrics()),
      maxFrameSize_(maxFrameSize),
      maxValueLength_(maxValueLength) {}

void Encoder::setIndexableDictionaryKeys(std::set<std::string, std::less<>> keys) {
    indexableDictionaryKeys() = std::move(keys);
}

void Encoder::setErrorReportCallback(ErrorReportCallback callback) { encoderErrorReportCallback() = std::move(callback); }

void Encoder::reset() {
    keyTable_.clear();
    valueTable_.clear();
    metrics_ = {};
    errorCode_ = ErrorCode::None;
    errorMessage_.clear();
}

void Encoder::reportError(ErrorCode code, std::string message) {
    if (hasError()) return;  // the first error stands
    errorCode_ = code;
    errorMessage_ = std::move(message);
    if (auto& callback = encoderErrorReportCallback()) {
        try {
            callback(*this, errorReportInfo_);
        } catch (const std::exception&) {
        }
    } else {
        std::cerr << "Encoder error: " << errorMessage_ << '\n';
    }
}

void Encoder::encodePrefixInteger(common::Bytes& out, std::uint8_t flags, std::uint64_t value, int prefixBits) {
    zepnpack::encodePrefixInteger(out, flags, value, prefixBits);
}

void Encoder::encodeData(common::Bytes& out, std::span<const std::uint8_t> bytes) {
    encodePrefixInteger(out, 0x00, bytes.size(), 6);
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void Encoder::encodeString(common::Bytes& out, std::string_view text) {
    encodePrefixInteger(out, 0x40, text.size(), 5);
    out.insert(out.end(), text.begin(), text.end());
}

void Encoder::encodeNumber(common::Bytes& out, std::int64_t value) {
    if (value >= 0 && value <= 31) {
        out.push_back(static_cast<std::uint8_t>(0x80 | value));
        return;
    }
    const bool negative = value < 0;
    // Two's complement magnitude: the most negative value becomes 2^63.
    const std::uint64_t magnitude = negative ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value);
    int length = 1;
    while (length < 8 && (magnitude >> (8 * length)) != 0) ++length;
    out.push_back(static_cast<std::uint8_t>(0xA0 | (negative ? 0x08 : 0) | (length - 1)));
    for (int i = length - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(magnitude >> (8 * i)));
}

void Encoder::encodeBoolean(common::Bytes& out, bool value) { out.push_back(value ? 0xE1 : 0xE0); }

bool Encoder::encodeKey(common::Bytes& out, std::span<const std::uint8_t> key, std::size_t& metadataAt) {
    if (!isValidKeyLength(key.size())) {
        reportError(ErrorCode::InvalidKeyLength, "key has invalid length " + std::to_string(key.size()));
        return false;
    }
    metadataAt = out.size();
    if (key.size() == 1 && key[0] <= 15) {
        out.push_back(key[0]);
        return true;
    }
    if (auto index = keyTable_.lookup(key)) {
        if (*index > 31) {
            reportError(ErrorCode::InvalidReference, "key index " + std::to_string(*index) + " is greater than 32");
            return false;
        }
        out.push_back(static_cast<std::uint8_t>(0x20 | *index));
        return true;
    }
    keyTable_.addFirst(key);  // the literal is written whether or not the table took the key
    encodePrefixInteger(out, 0x10, key.size() - 1, 4);
    out.insert(out.end(), key.begin(), key.end());
    return true;
}

void Encoder::indexValue(common::Bytes& out, std::size_t metadataAt, std::size_t valueAt) {
    const std::span<const std::uint8_t> value(out.data() + valueAt, out.size() - valueAt);
    if (value.size() <= 1) return;  // booleans and small integers are never indexed
    if (auto index = valueTable_.lookup(value)) {
        out[metadataAt] |= kIndexedReferenceBit;
        out.resize(valueAt);
        encodePrefixInteger(out, 0x00, *index, 8);
        return;
    }
    if (valueTable_.addFirst(value)) out[metadataAt] |= kLiteralIndexedBit;
}

bool Encoder::encodeCFTypeAttribute(common::Bytes& out, std::span<const std::uint8_t> key, const common::Value& value,
                                    int depth, bool indexable) {
    std::size_t metadataAt = 0;
    if (!encodeKey(out, key, metadataAt)) return false;
    const std::size_t valueAt = out.size();
    bool isScalar = false;
    if (!encodeCFType(out, value, depth, isScalar)) return false;
    if (indexable && isScalar) indexValue(out, metadataAt, valueAt);
    return true;
}

bool Encoder::encodeCFType(common::Bytes& out, const common::Value& value, int depth, bool& isScalar) {
    using Type = common::Value::Type;
    isScalar = true;
    switch (value.type()) {
        case Type::Null:
            reportError(ErrorCode::InvalidReference, "value is null");
            return false;
        case Type::Data:
            encodeData(out, *value.data());
            return true;
        case Type::String: {
            const std::string& text = *value.string();
            if (!common::plist::isValidUtf8(text) || utf16Units(text) > kMaxUtf16Units || text.size() > maxValueLength_) {
                reportError(ErrorCode::InvalidValue, "invalid CFString value");
                return false;
            }
            encodeString(out, text);
            return true;
        }
        case Type::Integer: {
            auto number = value.asInt64();
            if (!number) {
                reportError(ErrorCode::InvalidValue, "invalid number");
                return false;
            }
            encodeNumber(out, *number);
            return true;
        }
        case Type::Real:
            reportError(ErrorCode::InvalidValue, "invalid number");
            return false;
        case Type::Bool:
            encodeBoolean(out, *value.asBool());
            return true;
        case Type::Array: {
            isScalar = false;
            if (depth >= kMaxDepth) {
                reportError(ErrorCode::TooDeep, "array is too deep");
                return false;
            }
            const common::Array& elements = *value.array();
            if (elements.size() > kMaxContainerCount) {
                reportError(ErrorCode::InvalidValue, "array is too large");
                return false;
            }
            encodePrefixInteger(out, 0xD0, elements.size(), 4);
            bool elementIsScalar = false;
            for (const common::Value& element : elements)
                if (!encodeCFType(out, element, depth + 1, elementIsScalar)) return false;
            return true;
        }
        case Type::Dictionary: {
            isScalar = false;
            if (depth >= kMaxDepth) {
                reportError(ErrorCode::TooDeep, "dictionary is too deep");
                return false;
            }
            const common::Dictionary& entries = *value.dictionary();
            if (entries.size() > kMaxContainerCount) {
                reportError(ErrorCode::InvalidValue, "dictionary is too large");
                return false;
            }
            encodePrefixInteger(out, 0xC0, entries.size(), 4);
            const auto& indexable = indexableDictionaryKeys();
            for (const auto& [key, entry] : entries) {
                if (!isValidKeyLength(key.size()) || !common::plist::isValidUtf8(key)) {
                    reportError(ErrorCode::InvalidValue, "dictionary has invalid key");
                    return false;
                }
                if (!encodeCFTypeAttribute(out, bytesOf(key), entry, depth + 1, indexable.contains(key))) return false;
            }
            return true;
        }
        default:
            reportError(ErrorCode::InvalidValue, std::string("platform value with unsupported type ") +
                                                     std::string(common::typeName(value.type())));
            return false;
    }
}

Encoder::FrameBuilder& Encoder::FrameBuilder::setCommand(std::uint8_t command) {
    command_ = command;
    return *this;
}

bool Encoder::FrameBuilder::reportUnpackedValueLength(std::size_t length) {
    if (length > encoder_.maxValueLength_) {
        encoder_.reportError(ErrorCode::AttributeTooLarge, "attribute is too large, " + std::to_string(length) + " > " +
                                                               std::to_string(encoder_.maxValueLength_));
        return false;
    }
    unpackedSize_ += length + 3;
    if (unpackedSize_ > encoder_.maxFrameSize_) {
        encoder_.reportError(ErrorCode::FrameTooLarge, "frame is too large, " + std::to_string(unpackedSize_) + " > " +
                                                           std::to_string(encoder_.maxFrameSize_));
        return false;
    }
    return true;
}

Encoder::FrameBuilder& Encoder::FrameBuilder::addData(std::uint8_t id, const std::uint8_t* bytes, std::size_t length,
                                                      bool indexable) {
    if (encoder_.hasError() || !reportUnpackedValueLength(length)) return *this;
    std::size_t metadataAt = 0;
    const std::uint8_t key[] = {id};
    if (!encoder_.encodeKey(frameData_, key, metadataAt)) return *this;
    const std::size_t valueAt = frameData_.size();
    encodeData(frameData_, {bytes, length});
    if (indexable) encoder_.indexValue(frameData_, metadataAt, valueAt);
    return *this;
}

Encoder::FrameBuilder& Encoder::FrameBuilder::addString(std::uint8_t id, std::string_view text, bool indexable) {
    if (encoder_.hasError() || !reportUnpackedValueLength(text.size())) return *this;
    std::size_t metadataAt = 0;
    const std::uint8_t key[] = {id};
    if (!encoder_.encodeKey(frameData_, key, metadataAt)) return *this;
    const std::size_t valueAt = frameData_.size();
    encodeString(frameData_, text);
    if (indexable) encoder_.indexValue(frameData_, metadataAt, valueAt);
    return *this;
}

Encoder::FrameBuilder& Encoder::FrameBuilder::addInteger(std::uint8_t id, std::int64_t value, std::size_t width,
                                                         bool indexable) {
    if (encoder_.hasError() || !reportUnpackedValueLength(width)) return *this;
    std::size_t metadataAt = 0;
    const std::uint8_t key[] = {id};
    if (!encoder_.encodeKey(frameData_, key, metadataAt)) return *this;
    const std::size_t valueAt = frameData_.size();
    encodeNumber(frameData_, value);
    if (indexable) encoder_.indexValue(frameData_, metadataAt, valueAt);
    return *this;
}

// Unsigned values travel as the signed number of the same width (an 8-bit 200 is -56).
Encoder::FrameBuilder& Encoder::FrameBuilder::addNumber(std::uint8_t id, std::int8_t v, bool ix) { return addInteger(id, v, 1, ix); }
Encoder::FrameBuilder& Encoder::FrameBuilder::addNumber(std::uint8_t id, std::uint8_t v, bool ix) { return addInteger(id, static_cast<std::int8_t>(v), 1, ix); }
Encoder::FrameBuilder& Encoder::FrameBuilder::addNumber(std::uint8_t id, std::int16_t v, bool ix) { return addInteger(id, v, 2, ix); }
Encoder::FrameBuilder& Encoder::FrameBuilder::addNumber(std::uint8_t id, std::uint16_t v, bool ix) { return addInteger(id, static_cast<std::int16_t>(v), 2, ix); }
Encoder::FrameBuilder& Encoder::FrameBuilder::addNumber(std::uint8_t id, std::int32_t v, bool ix) { return addInteger(id, v, 4, ix); }
Encoder::FrameBuilder& Encoder::FrameBuilder::addNumber(std::uint8_t id, std::uint32_t v, bool ix) { return addInteger(id, static_cast<std::int32_t>(v), 4, ix); }
Encoder::FrameBuilder& Encoder::FrameBuilder::addNumber(std::uint8_t id, std::int64_t v, bool ix) { return addInteger(id, v, 8, ix); }
Encoder::FrameBuilder& Encoder::FrameBuilder::addNumber(std::uint8_t id, std::uint64_t v, bool ix) { return addInteger(id, static_cast<std::int64_t>(v), 8, ix); }

Encoder::FrameBuilder& Encoder::FrameBuilder::addBoolean(std::uint8_t id, bool value) {
    if (encoder_.hasError() || !reportUnpackedValueLength(1)) return *this;
    std::size_t metadataAt = 0;
    const std::uint8_t key[] = {id};
    if (encoder_.encodeKey(frameData_, key, metadataAt)) encodeBoolean(frameData_, value);
    return *this;
}

Encoder::FrameBuilder& Encoder::FrameBuilder::addBinaryPropertyList(std::uint8_t id, const std::uint8_t* bytes,
                                                                    std::size_t length) {
    if (encoder_.hasError() || !reportUnpackedValueLength(length)) return *this;
    auto plist = readBinaryPropertyList({bytes, length});
    if (!plist) {
        encoder_.reportError(ErrorCode::InvalidValue, "invalid bplist");
        return *this;
    }
    if (!plist->isDictionary()) {
        encoder_.reportError(ErrorCode::InvalidValue, "bplist is not a dictionary");
        return *this;
    }
    const std::uint8_t key[] = {id};
    encoder_.encodeCFTypeAttribute(frameData_, key, *plist, 0, false);
    return *this;
}

bool Encoder::FrameBuilder::build(common::Bytes& out) {
    if (encoder_.hasError()) return false;
    const std::size_t start = out.size();
    out.push_back(command_);
    encodePrefixInteger(out, 0x00, frameData_.size(), 8);
    out.insert(out.end(), frameData_.begin(), frameData_.end());
    const std::uint64_t packed = out.size() - start;
    for (Metrics* metrics : {&encoder_.metrics_, &globalMetrics_}) {
        ++metrics->messageCount;
        metrics->totalUnpackedSize += unpackedSize_;
        metrics->totalPackedSize += packed;
    }
    return true;
}

}  // namespace zepnpack

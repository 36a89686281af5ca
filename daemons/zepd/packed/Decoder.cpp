/*
 * Unpacks frames of compact attributes and hands each top-level value to an attribute handler
 * under its one-byte key. Callers read the size field with decodeFrameSize, then pass the frame's
 * bytes to decodeFrameData, which takes each attribute's metadata byte, key and value in turn.
 * Literal keys, and values marked for it, enter two tables that later attributes and frames refer
 * to by index, so one decoder must see the frames in order, each once. The first error sticks and
 * blocks further frames until reset(). Dumping runs the same parser but prints table references by
 * number instead of resolving them.
 */
#include "daemons/zepd/packed/Decoder.h"

#include <iostream>
#include <optional>
#include <sstream>

#include "daemons/zepd/packed/Dump.h"
#include "daemons/zepd/packed/PrefixInteger.h"
#include "daemons/zepd/packed/PropertyList.h"
#include "common/plist/Unicode.h"

namespace zepnpack {
namespace {

// A dump creates its own decoder, so it works with these limits and not with those of the decoder
// that met the frame.
constexpr std::uint32_t kDumpTableSize = 4096;
constexpr std::size_t kDumpMaxFrameSize = 131072;
constexpr std::size_t kDumpMaxValueLength = 65535;

// Builds a property-list value from what the decoder hands over (nested values, dumps).
class CFConverter final : public Decoder::ValueHandler {
public:
    bool onData(const std::uint8_t* bytes, std::size_t length) override {
        // Copied, because the pointer leads into the buffer being decoded and the value outlives
        // this call.
        return hold(common::Bytes(bytes, bytes + length));
    }
    bool onString(std::string_view text) override {
        // An empty result makes hold() return false, which the decoder turns into an invalid value
        // error.
        if (!common::plist::isValidUtf8(text)) return hold(std::nullopt);
        return hold(common::Value(text));
    }
    bool onNumber(std::int64_t value) override { return hold(common::Value::int64(value)); }
    bool onBoolean(bool value) override { return hold(common::Value(value)); }
    bool onDictionary(common::Dictionary entries) override {
        // Keys come in as raw bytes from the frame or the key table, so they are checked here,
        // once the dictionary is complete.
        for (const auto& [key, entry] : entries)
            if (!common::plist::isValidUtf8(key)) return hold(std::nullopt);
        return hold(common::Value(std::move(entries)));
    }
    bool onArray(common::Array elements) override { return hold(common::Value(std::move(elements))); }

    std::optional<common::Value>& value() { return value_; }

private:
    // Keeps the value and says whether there is one. Containers rely on this: after a successful
    // decode they take the converter's value without testing it.
    bool hold(std::optional<common::Value> value) {
        value_ = std::move(value);
        return value_.has_value();
    }
    std::optional<common::Value> value_;
};

// Forwards one top-level value to the attribute handler and measures its unpacked length.
class AttributeHandlerWrapper final : public Decoder::ValueHandler {
public:
    AttributeHandlerWrapper(Decoder::AttributeHandler& handler, std::uint8_t id) : handler_(handler), id_(id) {}

    bool onData(const std::uint8_t* bytes, std::size_t length) override {
        unpackedLength_ = length;
        handler_.handleData(id_, bytes, length);
        return true;
    }
    bool onString(std::string_view text) override {
        unpackedLength_ = text.size();
        handler_.handleString(id_, text);
        return true;
    }
    bool onNumber(std::int64_t value) override {
        // Numbers and booleans count as 8 bytes however short their packed form is.
        unpackedLength_ = 8;
        handler_.handleNumber(id_, value);
        return true;
    }
    bool onBoolean(bool value) override {
        unpackedLength_ = 8;
        handler_.handleBoolean(id_, value);
        return true;
    }
    // A dictionary reaches the handler as a binary property list, and the size of that list is
    // what counts against the limits. The bytes belong to this call, so a handler that needs them
    // later must copy them.
    bool onDictionary(common::Dictionary entries) override {
        for (const auto& [key, entry] : entries)
            if (!common::plist::isValidUtf8(key)) return false;
        auto plist = writeBinaryPropertyList(common::Value(std::move(entries)));
        if (!plist) return false;
        unpackedLength_ = plist->size();
        handler_.handleBinaryPropertyList(id_, plist->data(), plist->size());
        return true;
    }
    bool onArray(common::Array) override { return false; }  // a top-level array is refused

    std::size_t unpackedLength() const { return unpackedLength_; }

private:
    Decoder::AttributeHandler& handler_;
    std::uint8_t id_;
    std::size_t unpackedLength_ = 0;
};

// One callback serves all decoders in the process. Being a local static, it is built on first use
// and doesn't depend on the order in which other statics are set up.
Decoder::ErrorReportCallback& errorReportCallback() {
    static Decoder::ErrorReportCallback callback;
    return callback;
}

// One byte outside 40 to 125 turns the whole key into hex. That includes the space (32), so a key
// with a space in it is shown as hex too.
std::string printableKey(std::string_view key) {
    for (unsigned char c : key)
        if (c < 40 || c > 125) {
            std::ostringstream os;
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(key.data());
            dumpHexBytes(os, bytes, bytes + key.size(), 64);
            return os.str();
        }
    return std::string(key);
}

}  // namespace

// Totals over all decoders, kept beside each decoder's own metrics_.
Decoder::Metrics Decoder::globalMetrics_;

Queue::GlobalMetrics& Decoder::keyTableGlobalMetrics() {
    static Queue::GlobalMetrics metrics;
    return metrics;
}

Queue::GlobalMetrics& Decoder::valueTableGlobalMetrics() {
    static Queue::GlobalMetrics metrics;
    return metrics;
}

// The table size bounds the value table only; the key table's policy takes no size.
Decoder::Decoder(std::uint32_t tableSize, std::size_t maxFrameSize, std::size_t maxValueLength)
    : keyTable_(std::make_unique<Queue::KeyEvictionPolicy>(), keyTableGlobalMetrics()),
      valueTable_(std::make_unique<Queue::ValueEvictionPolicy>(tableSize), valueTableGlobalMetrics()),
      maxFrameSize_(maxFrameSize),
      maxValueLength_(maxValueLength) {}

void Decoder::setErrorReportCallback(ErrorReportCallback callback) { errorReportCallback() = std::move(callback); }

// Emptying the tables makes indices from before the reset invalid, so the sending side has to
// start its tables anew at the same point. The shared totals and the configured limits stay.
void Decoder::reset() {
    keyTable_.clear();
    valueTable_.clear();
    metrics_ = {};
    errorCode_ = ErrorCode::None;
    errorMessage_.clear();
}

void Decoder::reportError(ErrorCode code, std::string message) {
    // Keeps the first cause. A failure deep in a nested value makes the callers fail as well, and
    // their reports must not replace it.
    if (hasError()) return;
    errorCode_ = code;
    errorMessage_ = std::move(message);
    if (auto& callback = errorReportCallback()) {
        // The error fields are set before this call, so the callback can read them from the
        // decoder. A standard exception from it is dropped and decoding still ends with a plain
        // false.
        try {
            callback(*this, errorReportInfo_);
        } catch (const std::exception&) {
        }
    } else {
        std::cerr << "Decoder error: " << errorMessage_ << '\n';
    }
}

// Charges work against the frame's budget. Stored values can contain references to other stored
// values, so a few packed bytes could otherwise grow into an enormous result. Comparing before
// subtracting keeps the unsigned budget from wrapping.
bool Decoder::spend(std::uint64_t bytes) {
    if (bytes > expansionBudget_) {
        reportError(ErrorCode::AttributeTooLarge, "unpacked attribute is too large");
        return false;
    }
    expansionBudget_ -= bytes;
    return true;
}

// Reads the size field at the start of bytes. False has two meanings: if hasError() is also false,
// more bytes are needed and the caller can try again with a longer buffer; otherwise the size was
// invalid or too large. The two outputs are written only on success.
bool Decoder::decodeFrameSize(const std::uint8_t* bytes, std::size_t count, std::uint64_t& frameLength,
                              std::size_t& fieldLength) {
    if (hasError() || count == 0) return false;
    Cursor cursor(bytes + 1, count - 1);
    std::uint64_t length = 0;
    switch (decodePrefixInteger(cursor, bytes[0], 8, length)) {
        case PrefixRead::NeedMore: return false;
        case PrefixRead::Overflow:
            reportError(ErrorCode::InvalidValue, "invalid frame size");
            return false;
        case PrefixRead::Ok: break;
    }
    if (length > maxFrameSize_) {
        reportError(ErrorCode::FrameTooLarge, "frame is too large");
        return false;
    }
    frameLength = length;
    // The cursor began after the first byte, so that byte is added back: two further bytes read
    // give a field of 3.
    fieldLength = 1 + cursor.position();
    return true;
}

// Decodes one whole frame, without its command and size field. Attributes go to the handler as
// they are decoded, so when this returns false the handler may already have received some of the
// frame.
bool Decoder::decodeFrameData(AttributeHandler& handler, const std::uint8_t* data, std::size_t length) {
    if (hasError()) return false;
    // Each frame starts with a full budget; nothing is left over from the one before.
    expansionBudget_ = kExpansionFactor * maxFrameSize_;
    Cursor cursor(data, length);
    std::uint64_t unpackedTotal = 0;
    while (!cursor.atEnd()) {
        std::uint8_t metadata = 0;
        cursor.readUInt8(metadata);
        std::string key;
        if (!decodeAttributeKey(cursor, metadata, key, Mode::Decode)) return false;
        // The single byte becomes the attribute's identifier. Keys inside dictionaries are not
        // held to this, which is why the check is here and not in decodeAttributeKey.
        if (key.size() != 1) {
            reportError(ErrorCode::InvalidKey, "top-level key is longer than 1 byte");
            return false;
        }
        AttributeHandlerWrapper wrapper(handler, static_cast<std::uint8_t>(key[0]));
        if (!decodeAttributeValue(cursor, metadata, wrapper, Mode::Decode, 0)) return false;
        if (wrapper.unpackedLength() > maxValueLength_) {
            reportError(ErrorCode::AttributeTooLarge, "unpacked attribute is too large");
            return false;
        }
        // Each attribute counts 3 on top of its value, so a number adds 8 + 3 = 11. The sum is
        // checked after every attribute, which stops a frame that unpacks too large partway
        // through.
        unpackedTotal += wrapper.unpackedLength() + 3;
        if (unpackedTotal > maxFrameSize_) {
            reportError(ErrorCode::FrameTooLarge, "unpacked frame is too large");
            return false;
        }
    }
    // Only frames decoded to the end are counted. The packed size adds back the command byte and
    // the size field: 10 bytes of data with a one-byte field count as 12.
    for (Metrics* metrics : {&metrics_, &globalMetrics_}) {
        ++metrics->messageCount;
        metrics->totalUnpackedSize += unpackedTotal + 5;
        metrics->totalPackedSize += length + 1 + getPrefixIntegerLength(length);
    }
    return true;
}

// Reads key and value in one go, for dictionary entries and dumps. The key is appended to, so
// callers pass an empty string.
bool Decoder::decodeAttribute(Cursor& cursor, std::string& key, ValueHandler& handler, Mode mode, int depth) {
    std::uint8_t metadata = 0;
    if (!cursor.readUInt8(metadata)) {
        reportError(ErrorCode::ReadOverflow, "read overflow while reading attribute metadata");
        return false;
    }
    return decodeAttributeKey(cursor, metadata, key, mode) &&
           decodeAttributeValue(cursor, metadata, handler, mode, depth);
}

bool Decoder::decodeAttributeKey(Cursor& cursor, std::uint8_t metadata, std::string& key, Mode mode) {
    // Bits 4 and 5 of the metadata choose the key's form: 01 is a literal with its length, 00 a
    // key held in the low four bits, and 10 or 11 an index into the key table.
    switch ((metadata >> 4) & 0x3) {
        case 0b01: {
            std::uint64_t lengthMinusOne = 0;
            if (decodePrefixInteger(cursor, metadata, 4, lengthMinusOne) != PrefixRead::Ok) {
                reportError(ErrorCode::ReadOverflow, "read overflow while reading key length");
                return false;
            }
            // The wire holds the length less one, so 0 means one byte and 63 means 64. An empty
            // key can't be expressed, and the check comes before the addition so that it can't
            // overflow.
            if (lengthMinusOne >= 64) {
                reportError(ErrorCode::InvalidKey, "key length is invalid");
                return false;
            }
            const std::size_t length = lengthMinusOne + 1;
            if (cursor.remaining() < length) {
                reportError(ErrorCode::ReadOverflow, "read overflow while reading key");
                return false;
            }
            const std::string_view bytes(reinterpret_cast<const char*>(cursor.current()), length);
            if (mode == Mode::Decode) {
                key.append(bytes);
                // Every literal key read in decode mode is indexed, with no flag to opt out.
                // Skipping this, even for a key nobody wants, would shift the indices that later
                // attributes use.
                if (!keyTable_.addFirst({cursor.current(), length})) {
                    reportError(ErrorCode::KeyIndexingFailed, "key indexing failed");
                    return false;
                }
            } else {
                key += printableKey(bytes);
            }
            cursor.skip(length);
            return true;
        }
        case 0b00: {
            // These keys are the byte values 0 to 15 and do not enter the key table.
            const char inlineKey = static_cast<char>(metadata & 0x0F);
            key += mode == Mode::Decode ? std::string(1, inlineKey) : printableKey({&inlineKey, 1});
            return true;
        }
        default: {
            // Both 10 and 11 lead here, so bit 4 belongs to the index, which runs from 0 to 31:
            // metadata 0x35 gives 0x15, that is 21.
            const std::size_t index = metadata & 0x1F;
            if (mode == Mode::Dump) {
                key += "KEY[" + std::to_string(index) + "]";
                return true;
            }
            const common::Bytes* entry = keyTable_.lookup(index);
            if (!entry) {
                reportError(ErrorCode::KeyNotFound, "key not found");
                return false;
            }
            key.append(entry->begin(), entry->end());
            return true;
        }
    }
}

bool Decoder::decodeAttributeValue(Cursor& cursor, std::uint8_t metadata, ValueHandler& handler, Mode mode, int depth) {
    // The top two bits say where the value is: 00 follows as a literal, 01 follows and is also
    // stored, 10 is an index into the value table, and 11 is refused.
    switch (metadata >> 6) {
        case 0b00: return decodeValue(cursor, handler, mode, depth);
        case 0b01: {
            // Start and pointer are noted before decoding, so that exactly the packed bytes the
            // value took up are stored, not the unpacked result. Storing comes after decoding, so
            // values nested inside enter the table before the one around them.
            const std::size_t start = cursor.position();
            const std::uint8_t* first = cursor.current();
            if (!decodeValue(cursor, handler, mode, depth)) return false;
            if (mode == Mode::Decode && !valueTable_.addFirst({first, cursor.position() - start})) {
                reportError(ErrorCode::ValueIndexingFailed, "value indexing failed");
                return false;
            }
            return true;
        }
        case 0b10: {
            std::uint8_t first = 0;
            std::uint64_t index = 0;
            if (!cursor.readUInt8(first) || decodePrefixInteger(cursor, first, 8, index) != PrefixRead::Ok ||
                index > kMaxValueIndex) {
                reportError(ErrorCode::InvalidValueIndex, "value index is invalid");
                return false;
            }
            if (mode == Mode::Dump) return handler.onString("VALUE[" + std::to_string(index) + "]");
            const common::Bytes* entry = valueTable_.lookup(index);
            if (!entry) {
                reportError(ErrorCode::ValueNotFound, "value not found");
                return false;
            }
            // The entry may be evicted while it is decoded (a nested literal-indexed value), so
            // decode from a copy.
            const common::Bytes bytes = *entry;
            // Replaying a stored value costs its packed size, on top of what decoding its contents
            // costs.
            if (!spend(bytes.size())) return false;
            Cursor entryCursor(bytes.data(), bytes.size());
            // Indices inside the stored bytes are looked up in the table as it is now, not as it
            // was when they were stored. The depth carries on from the caller, so references that
            // lead back into each other still end at the nesting limit.
            if (!decodeValue(entryCursor, handler, mode, depth)) return false;
            if (!entryCursor.atEnd()) {
                reportError(ErrorCode::InvalidValue, "indexed value has leftover bytes");
                return false;
            }
            return true;
        }
        default:
            reportError(ErrorCode::InvalidPrefix, "value metadata cannot be 11");
            return false;
    }
}

// Shared by strings and byte arrays; first is the prefix byte, already read, whose low prefixBits
// bits begin the length. The order of checks matters: the limit, then the bytes at hand, then the
// budget, and only then the handler.
bool Decoder::decodeLengthPrefixed(Cursor& cursor, std::uint8_t first, int prefixBits, ValueHandler& handler,
                                   bool isString) {
    const char* what = isString ? "string" : "byte array";
    std::uint64_t length = 0;
    if (decodePrefixInteger(cursor, first, prefixBits, length) != PrefixRead::Ok) {
        reportError(ErrorCode::InvalidValue, std::string("invalid ") + what + " length");
        return false;
    }
    if (length > maxValueLength_) {
        reportError(ErrorCode::ValueTooLarge, std::string(what) + " is too large");
        return false;
    }
    if (cursor.remaining() < length) {
        reportError(ErrorCode::ReadOverflow, std::string("read overflow while reading ") + what);
        return false;
    }
    // The extra one makes empty values cost something too, so a long run of them still uses up the
    // budget.
    if (!spend(length + 1)) return false;
    const bool accepted =
        isString ? handler.onString({reinterpret_cast<const char*>(cursor.current()), static_cast<std::size_t>(length)})
                 : handler.onData(cursor.current(), length);
    if (!accepted) {
        reportError(ErrorCode::InvalidValue, std::string("invalid ") + what + " value");
        return false;
    }
    // The cursor moves only after the handler is done, as the handler was given a pointer to the
    // current position.
    cursor.skip(length);
    return true;
}

bool Decoder::decodeContainer(Cursor& cursor, std::uint8_t first, ValueHandler& handler, Mode mode, int depth) {
    // The high half of the prefix tells them apart: 0xC2 is a dictionary, 0xD2 an array.
    const bool isDictionary = (first & 0xF0) == 0xC0;
    const char* what = isDictionary ? "dictionary" : "array";
    std::uint64_t count = 0;
    if (decodePrefixInteger(cursor, first, 4, count) != PrefixRead::Ok || count > kMaxContainerCount) {
        reportError(ErrorCode::InvalidValue, std::string("invalid ") + what + " size");
        return false;
    }
    // The depth limit bounds the recursion through decodeValue, and the budget is charged for the
    // whole count before any element is built.
    if (depth >= kMaxNestingDepth || !spend(count + 1)) {
        reportError(ErrorCode::InvalidValue, std::string("invalid ") + what);
        return false;
    }
    common::Dictionary entries;
    common::Array elements;
    for (std::uint64_t i = 0; i < count; ++i) {
        CFConverter converter;
        if (isDictionary) {
            std::string key;
            // Dictionary entries have metadata bytes like top-level attributes, so their keys and
            // values can use and fill both tables.
            if (!decodeAttribute(cursor, key, converter, mode, depth + 1)) return false;
            entries.insert_or_assign(std::move(key), std::move(*converter.value()));  // a repeated key keeps the last
        } else {
            // Array elements have no metadata byte. An element can therefore not itself be a table
            // reference, though a dictionary inside the array may contain some.
            if (!decodeValue(cursor, converter, mode, depth + 1)) return false;
            elements.push_back(std::move(*converter.value()));
        }
    }
    // A nested container goes to a converter here, a top-level one to the attribute wrapper, whose
    // refusal of arrays surfaces as the error below.
    const bool accepted = isDictionary ? handler.onDictionary(std::move(entries)) : handler.onArray(std::move(elements));
    if (!accepted) {
        reportError(ErrorCode::InvalidValue, std::string("invalid ") + what);
        return false;
    }
    return true;
}

// The first byte gives the type: up to 0x3F a byte array, 0x40 to 0x5F a string, 0x80 to 0xAF a
// number, 0xC0 to 0xDF a container, 0xE0 and 0xE1 false and true. Whatever falls between is an
// invalid prefix.
bool Decoder::decodeValue(Cursor& cursor, ValueHandler& handler, Mode mode, int depth) {
    std::uint8_t first = 0;
    if (!cursor.readUInt8(first)) {
        reportError(ErrorCode::ReadOverflow, "read overflow while reading value's first byte");
        return false;
    }
    if (first <= 0x3F) return decodeLengthPrefixed(cursor, first, 6, handler, false);
    if (first <= 0x5F) return decodeLengthPrefixed(cursor, first, 5, handler, true);
    if ((first >= 0x80 && first <= 0xAF)) {
        std::int64_t value = 0;
        if (first <= 0x9F) {
            // Numbers 0 to 31 fit in the prefix itself: 0x85 is 5.
            value = first & 0x1F;
        } else {
            // The low three bits hold the byte count less one, giving 1 to 8 bytes: 0xA1 0x01 0x00
            // is 256.
            const std::size_t length = (first & 0x07) + 1;
            if (cursor.remaining() < length) {
                reportError(ErrorCode::ReadOverflow, "read overflow while reading integer");
                return false;
            }
            std::uint64_t magnitude = 0;
            for (std::size_t i = 0; i < length; ++i) magnitude = magnitude << 8 | cursor.current()[i];
            cursor.skip(length);
            // Bit 3 is the sign, so 0xA8 0x05 is -5. Negating in unsigned arithmetic avoids signed
            // overflow for the largest magnitude.
            value = static_cast<std::int64_t>((first & 0x08) ? ~magnitude + 1 : magnitude);
        }
        if (!spend(1)) return false;
        if (!handler.onNumber(value)) {
            reportError(ErrorCode::InvalidValue, "invalid number value");
            return false;
        }
        return true;
    }
    if (first >= 0xC0 && first <= 0xDF) return decodeContainer(cursor, first, handler, mode, depth);
    if (first == 0xE0 || first == 0xE1) {
        if (!spend(1)) return false;
        handler.onBoolean(first == 0xE1);
        return true;
    }
    reportError(ErrorCode::InvalidPrefix, "invalid value prefix " + std::to_string(first));
    return false;
}

// Prints the frame at the start of bytes, command byte first. The caller can step to the next
// frame by consumed, which is set once the whole frame is known to be present, even if printing
// its attributes then fails.
bool Decoder::dumpFrame(std::ostream& os, const std::uint8_t* bytes, std::size_t length, std::size_t& consumed) {
    if (length <= 1) {
        os << "Error: not enough bytes\n";
        return false;
    }
    Decoder decoder(kDumpTableSize, kDumpMaxFrameSize, kDumpMaxValueLength);
    std::uint64_t frameLength = 0;
    std::size_t fieldLength = 0;
    if (!decoder.decodeFrameSize(bytes + 1, length - 1, frameLength, fieldLength)) {
        os << "Error: cannot decode frame size\n";
        return false;
    }
    os << "command = " << static_cast<unsigned>(bytes[0]) << "\nframe size = " << frameLength << '\n';
    // The field was read from within length - 1 bytes, so the subtraction can't go below zero.
    if (length - 1 - fieldLength < frameLength) {
        os << "Error: frame data does not have enough bytes\n";
        return false;
    }
    consumed = 1 + fieldLength + frameLength;
    return dumpFrameData(os, bytes + 1 + fieldLength, frameLength);
}

// Prints attributes with a new decoder that has no table history, which is why references appear
// as KEY[n] and VALUE[n]. On an error the attributes before it have already been written.
bool Decoder::dumpFrameData(std::ostream& os, const std::uint8_t* data, std::size_t length) {
    Decoder decoder(kDumpTableSize, kDumpMaxFrameSize, kDumpMaxValueLength);
    // Set by hand because decodeFrameData, which normally fills the budget, is not used here. One
    // budget covers the whole dump.
    decoder.expansionBudget_ = kExpansionFactor * kDumpMaxFrameSize;
    Cursor cursor(data, length);
    while (!cursor.atEnd()) {
        std::string key;
        CFConverter converter;
        if (!decoder.decodeAttribute(cursor, key, converter, Mode::Dump, 0)) return false;
        os << "  " << key << ": ";
        dumpValue(os, converter.value(), 64);
        os << '\n';
    }
    return true;
}

}  // namespace zepnpack

#pragma once
// Encoding state of one message in the protocol-buffer binary format: a growing byte buffer.
// Generated writeTo functions call one writing function per field; each writes the tag and the
// value, or the bare value when given kNoTag (the values inside a packed record).

#include <cstdint>
#include <span>
#include <string_view>

#include "common/value/Value.h"

namespace platform::pb {

class Message;

// Field number that writes a value without its tag.
inline constexpr std::uint32_t kNoTag = 0xFFFFFFFF;

class DataWriter {
public:
    const common::Bytes& data() const { return buffer_; }
    common::Bytes takeData() { return std::move(buffer_); }
    std::size_t size() const { return buffer_.size(); }

    void writeVarint(std::uint64_t value);
    void writeFixed32(std::uint32_t value);
    void writeFixed64(std::uint64_t value);
    void writeBytes(const void* bytes, std::size_t size);
    // Writes the key of a field: nothing for kNoTag.
    void writeTag(std::uint32_t fieldNumber, std::uint8_t wireType);

    // Reserves one byte for the length of a record; see placeMark below.
    std::size_t reserveLength();
    // Writes the length of everything after `offset` into the reserved byte, widening it when the
    // length needs more than one byte.
    void fillLength(std::size_t offset);

private:
    common::Bytes buffer_;
};

// An open length-delimited record.
struct WriteMark {
    std::size_t lengthOffset = 0;
};

void writeUint64Field(DataWriter& writer, std::uint64_t value, std::uint32_t fieldNumber);
void writeInt64Field(DataWriter& writer, std::int64_t value, std::uint32_t fieldNumber);
void writeUint32Field(DataWriter& writer, std::uint32_t value, std::uint32_t fieldNumber);
void writeInt32Field(DataWriter& writer, std::int32_t value, std::uint32_t fieldNumber);
void writeBoolField(DataWriter& writer, bool value, std::uint32_t fieldNumber);
void writeFloatField(DataWriter& writer, float value, std::uint32_t fieldNumber);
void writeDoubleField(DataWriter& writer, double value, std::uint32_t fieldNumber);
void writeSfixed64Field(DataWriter& writer, std::int64_t value, std::uint32_t fieldNumber);
void writeStringField(DataWriter& writer, std::string_view value, std::uint32_t fieldNumber);
void writeDataField(DataWriter& writer, std::span<const std::uint8_t> value, std::uint32_t fieldNumber);
// The tag, the length of the nested encoding and the nested message's writeTo output.
void writeSubmessage(DataWriter& writer, const Message& message, std::uint32_t fieldNumber);

// Open and close one length-delimited record under `fieldNumber` (a packed repeated field).
void placeMark(DataWriter& writer, WriteMark& mark, std::uint32_t fieldNumber);
void recallMark(DataWriter& writer, const WriteMark& mark);

}  // namespace platform::pb

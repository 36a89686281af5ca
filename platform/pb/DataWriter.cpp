#include "platform/pb/DataWriter.h"

#include <bit>
#include <cstring>

#include "platform/pb/Message.h"

namespace platform::pb {
namespace {

std::size_t varintSize(std::uint64_t value) {
    std::size_t size = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++size;
    }
    return size;
}

}  // namespace

void DataWriter::writeVarint(std::uint64_t value) {
    while (value >= 0x80) {
        buffer_.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    buffer_.push_back(static_cast<std::uint8_t>(value));
}

void DataWriter::writeFixed32(std::uint32_t value) {
    for (int index = 0; index < 4; ++index) buffer_.push_back(static_cast<std::uint8_t>(value >> (8 * index)));
}

void DataWriter::writeFixed64(std::uint64_t value) {
    for (int index = 0; index < 8; ++index) buffer_.push_back(static_cast<std::uint8_t>(value >> (8 * index)));
}

void DataWriter::writeBytes(const void* bytes, std::size_t size) {
    const auto* start = static_cast<const std::uint8_t*>(bytes);
    buffer_.insert(buffer_.end(), start, start + size);
}

void DataWriter::writeTag(std::uint32_t fieldNumber, std::uint8_t wireType) {
    if (fieldNumber == kNoTag) return;
    writeVarint(static_cast<std::uint64_t>(fieldNumber) << 3 | wireType);
}

std::size_t DataWriter::reserveLength() {
    buffer_.push_back(0);
    return buffer_.size() - 1;
}

void DataWriter::fillLength(std::size_t offset) {
    const std::uint64_t length = buffer_.size() - offset - 1;
    const std::size_t size = varintSize(length);
    if (size > 1) buffer_.insert(buffer_.begin() + static_cast<std::ptrdiff_t>(offset) + 1, size - 1, 0);
    std::uint64_t rest = length;
    for (std::size_t index = 0; index < size; ++index) {
        buffer_[offset + index] = static_cast<std::uint8_t>((rest & 0x7F) | (index + 1 < size ? 0x80 : 0));
        rest >>= 7;
    }
}

void writeUint64Field(DataWriter& writer, std::uint64_t value, std::uint32_t fieldNumber) {
    writer.writeTag(fieldNumber, 0);
    writer.writeVarint(value);
}

void writeInt64Field(DataWriter& writer, std::int64_t value, std::uint32_t fieldNumber) {
    writeUint64Field(writer, static_cast<std::uint64_t>(value), fieldNumber);
}

void writeUint32Field(DataWriter& writer, std::uint32_t value, std::uint32_t fieldNumber) {
    writeUint64Field(writer, value, fieldNumber);
}

// Negative values take ten bytes, sign-extended, as every peer of the format reads them.
void writeInt32Field(DataWriter& writer, std::int32_t value, std::uint32_t fieldNumber) {
    writeUint64Field(writer, static_cast<std::uint64_t>(static_cast<std::int64_t>(value)), fieldNumber);
}

void writeBoolField(DataWriter& writer, bool value, std::uint32_t fieldNumber) {
    writeUint64Field(writer, value ? 1 : 0, fieldNumber);
}

void writeFloatField(DataWriter& writer, float value, std::uint32_t fieldNumber) {
    writer.writeTag(fieldNumber, 5);
    writer.writeFixed32(std::bit_cast<std::uint32_t>(value));
}

void writeDoubleField(DataWriter& writer, double value, std::uint32_t fieldNumber) {
    writer.writeTag(fieldNumber, 1);
    writer.writeFixed64(std::bit_cast<std::uint64_t>(value));
}

void writeSfixed64Field(DataWriter& writer, std::int64_t value, std::uint32_t fieldNumber) {
    writer.writeTag(fieldNumber, 1);
    writer.writeFixed64(static_cast<std::uint64_t>(value));
}

void writeStringField(DataWriter& writer, std::string_view value, std::uint32_t fieldNumber) {
    writer.writeTag(fieldNumber, 2);
    writer.writeVarint(value.size());
    writer.writeBytes(value.data(), value.size());
}

void writeDataField(DataWriter& writer, std::span<const std::uint8_t> value, std::uint32_t fieldNumber) {
    writer.writeTag(fieldNumber, 2);
    writer.writeVarint(value.size());
    writer.writeBytes(value.data(), value.size());
}

void writeSubmessage(DataWriter& writer, const Message& message, std::uint32_t fieldNumber) {
    WriteMark mark;
    placeMark(writer, mark, fieldNumber);
    message.writeTo(writer);
    recallMark(writer, mark);
}

void placeMark(DataWriter& writer, WriteMark& mark, std::uint32_t fieldNumber) {
    writer.writeTag(fieldNumber, 2);
    mark.lengthOffset = writer.reserveLength();
}

void recallMark(DataWriter& writer, const WriteMark& mark) { writer.fillLength(mark.lengthOffset); }

}  // namespace platform::pb

#include "platform/pb/DataReader.h"

namespace platform::pb {
namespace {

// Bounds the nesting of groups being skipped, so hostile input cannot exhaust the stack.
constexpr int kMaxGroupDepth = 64;

// Reads a length prefix and checks that the value fits before the end.
std::optional<std::size_t> readLength(DataReader& reader) {
    const std::uint64_t length = readVarint(reader);
    if (reader.error) return std::nullopt;
    if (length > reader.remaining()) {
        reader.error = true;
        return std::nullopt;
    }
    return static_cast<std::size_t>(length);
}

bool skipValue(DataReader& reader, std::uint32_t fieldNumber, WireType wireType, int depth);

bool skipGroup(DataReader& reader, std::uint32_t fieldNumber, int depth) {
    if (depth >= kMaxGroupDepth) return false;
    while (true) {
        if (reader.position >= reader.end) {
            reader.error = true;
            return false;
        }
        const Tag tag = readTag(reader);
        if (reader.error) return false;
        if (tag.wireType == WireType::EndGroup) return tag.fieldNumber == fieldNumber;
        if (!skipValue(reader, tag.fieldNumber, tag.wireType, depth + 1)) return false;
    }
}

bool skipFixed(DataReader& reader, std::size_t size) {
    if (reader.remaining() < size) {
        reader.error = true;
        return false;
    }
    reader.position += size;
    return true;
}

bool skipValue(DataReader& reader, std::uint32_t fieldNumber, WireType wireType, int depth) {
    switch (wireType) {
    case WireType::Varint:
        readVarint(reader);
        return !reader.error;
    case WireType::Fixed64:
        return skipFixed(reader, 8);
    case WireType::Fixed32:
        return skipFixed(reader, 4);
    case WireType::LengthDelimited: {
        const auto length = readLength(reader);
        if (!length) return false;
        reader.position += *length;
        return true;
    }
    case WireType::StartGroup:
        return skipGroup(reader, fieldNumber, depth);
    case WireType::EndGroup:
        break;
    }
    return false;
}

}  // namespace

std::optional<std::string> readString(DataReader& reader) {
    const auto length = readLength(reader);
    if (!length) return std::nullopt;
    std::string text(reinterpret_cast<const char*>(reader.bytes + reader.position), *length);
    reader.position += *length;
    return text;
}

std::optional<common::Bytes> readData(DataReader& reader) {
    const auto length = readLength(reader);
    if (!length) return std::nullopt;
    const std::uint8_t* start = reader.bytes + reader.position;
    reader.position += *length;
    return common::Bytes(start, start + *length);
}

bool skipValueWithTag(DataReader& reader, std::uint32_t fieldNumber, WireType wireType) {
    return skipValue(reader, fieldNumber, wireType, 0);
}

bool placeMark(DataReader& reader, ReadMark& mark) {
    const auto length = readLength(reader);
    if (!length) return false;
    mark.enclosingEnd = reader.end;
    reader.end = reader.position + *length;
    return true;
}

void recallMark(DataReader& reader, const ReadMark& mark) {
    reader.position = reader.end;
    reader.end = mark.enclosingEnd;
}

}  // namespace platform::pb

#pragma once
// Decoding state of one encoded message, in the protocol-buffer binary format. Generated reader
// functions work on the public members directly and decode tags, varints and fixed-width values
// with the inline functions below; text, bytes, nested marks and skipping are out of line.
//
// The reader does not own its bytes: the buffer must outlive it. Every read stays below `end`;
// a value that would run past it sets `error` instead.

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "common/value/Value.h"

namespace platform::pb {

enum class WireType : std::uint8_t {
    Varint = 0,
    Fixed64 = 1,
    LengthDelimited = 2,
    StartGroup = 3,
    EndGroup = 4,
    Fixed32 = 5,
};

struct Tag {
    std::uint32_t fieldNumber = 0;
    WireType wireType = WireType::Varint;  // may hold the undefined values 6 and 7
};

class DataReader {
public:
    explicit DataReader(std::span<const std::uint8_t> data)
        : bytes(data.data()), end(data.size()) {}

    std::size_t remaining() const { return end - position; }

    const std::uint8_t* bytes;
    std::size_t position = 0;
    std::size_t end;
    bool error = false;
};

// What entering a nested record saved: the enclosing end.
struct ReadMark {
    std::size_t enclosingEnd = 0;
};

// Ten bytes that all carry a continuation bit decode as 0 without an error, and reading goes on
// after them; this is what peers of this format expect.
inline std::uint64_t readVarint(DataReader& reader) {
    std::uint64_t value = 0;
    for (unsigned index = 0; index < 10; ++index) {
        if (reader.position >= reader.end) {
            reader.error = true;
            return 0;
        }
        const std::uint8_t byte = reader.bytes[reader.position++];
        value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * index);
        if ((byte & 0x80) == 0) return value;
    }
    return 0;
}

inline Tag readTag(DataReader& reader) {
    const std::uint64_t key = readVarint(reader);
    return Tag{static_cast<std::uint32_t>(key >> 3), static_cast<WireType>(key & 7)};
}

// Fixed-width values leave the position where it was when too few bytes remain.
inline std::uint32_t readFixed32(DataReader& reader) {
    if (reader.remaining() < 4) {
        reader.error = true;
        return 0;
    }
    const std::uint8_t* p = reader.bytes + reader.position;
    reader.position += 4;
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline std::uint64_t readFixed64(DataReader& reader) {
    if (reader.remaining() < 8) {
        reader.error = true;
        return 0;
    }
    const std::uint8_t* p = reader.bytes + reader.position;
    reader.position += 8;
    std::uint64_t value = 0;
    for (int index = 7; index >= 0; --index) value = value << 8 | p[index];
    return value;
}

inline std::uint64_t readUint64(DataReader& reader) { return readVarint(reader); }
inline std::int64_t readInt64(DataReader& reader) { return static_cast<std::int64_t>(readVarint(reader)); }
inline std::uint32_t readUint32(DataReader& reader) { return static_cast<std::uint32_t>(readVarint(reader)); }
inline std::int32_t readInt32(DataReader& reader) { return static_cast<std::int32_t>(readVarint(reader)); }
inline bool readBool(DataReader& reader) { return readVarint(reader) != 0; }
inline std::int64_t readSfixed64(DataReader& reader) { return static_cast<std::int64_t>(readFixed64(reader)); }

inline float readFloat(DataReader& reader) {
    const std::uint32_t bits = readFixed32(reader);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

inline double readDouble(DataReader& reader) {
    const std::uint64_t bits = readFixed64(reader);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// One length-delimited value; none (with the error flag set) when it runs past the end.
std::optional<std::string> readString(DataReader& reader);
std::optional<common::Bytes> readData(DataReader& reader);

// Moves past one value of a field the reader does not know. False when the value cannot be
// skipped: truncated (the error flag is then set), an undefined wire type, a stray end of group.
bool skipValueWithTag(DataReader& reader, std::uint32_t fieldNumber, WireType wireType);

// Enters a nested record: reads its length and makes its end the reader's end. False (with the
// error flag set) when the length is malformed or runs past the current end.
bool placeMark(DataReader& reader, ReadMark& mark);
// Leaves the nested record: the position moves past it, also when its reader stopped early at an
// end of group, and the enclosing end is restored.
void recallMark(DataReader& reader, const ReadMark& mark);

}  // namespace platform::pb

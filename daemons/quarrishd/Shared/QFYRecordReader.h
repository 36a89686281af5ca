#pragma once
// The install link's records as they arrive, in pieces of any size: a 1-byte type, a 4-byte
// little-endian length and the payload. Types: 1 a property list (the phone's dictionaries), 2
// raw data, 3 ping (consumed here), 4 shutdown (reported as the socket's orderly end). The
// phone is outside input: a record announcing more than a writer may send is refused before
// anything is allocated. Errors are of QFYErrorDomain (QFYErrors.h).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace quarrishd {

inline constexpr std::size_t kQFYRecordHeaderLength = 5;
inline constexpr std::uint32_t kQFYMaxRecordPayload = 524288;

enum QFYRecordType : std::uint8_t {
    kQFYRecordDictionary = 1,
    kQFYRecordData = 2,
    kQFYRecordPing = 3,
    kQFYRecordShutdown = 4,
};

// The header of a record of `type` with `length` bytes of payload.
std::array<std::uint8_t, kQFYRecordHeaderLength> QFYRecordHeader(std::uint8_t type, std::uint32_t length);

class QFYRecordReader {
public:
    // Where the next bytes go: the rest of the current header, or of the current payload.
    std::span<std::uint8_t> nextBuffer();
    // Bytes still missing of the current header or payload.
    std::size_t remaining() const;
    // `count` bytes were written into nextBuffer(). A record completed by them comes back: the
    // data of a data record, the parsed property list of a dictionary record, or the error
    // that ends the stream (every later call repeats nothing: the reader starts over).
    std::optional<common::Result<common::Value>> advance(std::size_t count);

private:
    std::optional<common::Result<common::Value>> headerComplete();
    common::Result<common::Value> payloadComplete();
    void startOver();

    std::array<std::uint8_t, kQFYRecordHeaderLength> header_{};
    std::size_t headerFill_ = 0;
    std::optional<common::Bytes> payload_;
    std::size_t payloadFill_ = 0;
    std::uint8_t type_ = 0;
    std::uint32_t length_ = 0;
};

}  // namespace quarrishd

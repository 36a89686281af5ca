#pragma once
// The parser of the play-activity stream: records of a 4-byte big-endian type, a 4-byte
// big-endian payload length and the payload, arriving in chunks split anywhere. A type-174
// record carries one event; records of other types, and records with an empty payload, are
// stepped over. A record is handled once all its bytes are there; bytes of a record still
// incomplete wait, without being copied again while more of it arrives. A record longer than
// kMaxRecordLength fails the stream.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "common/core/Result.h"
#include "platform/playactivity/PlayActivityEvent.h"

namespace playlogsync {

inline constexpr std::uint32_t kPlayEventMessageType = 174;
inline constexpr std::uint32_t kMaxRecordLength = 16 * 1024 * 1024;
inline constexpr std::string_view kPlayLogErrorDomain = "com.tamsor.PlayLogSyncBundle.ErrorDomain";

class PASRecordParser {
public:
    // (events so far capped at the expected count, the expected count)
    using Progress = std::function<void(std::uint64_t, std::uint64_t)>;

    PASRecordParser(std::int64_t expectedCount, Progress progress);

    // False once the stream has failed (error() says why); later chunks are ignored.
    bool feed(std::span<const std::uint8_t> chunk);
    const std::optional<common::Error>& error() const { return error_; }
    std::vector<platform::playactivity::PlayActivityEvent>& events() { return events_; }
    std::size_t pendingBytes() const { return pending_.size() - pendingStart_; }
    std::int64_t expectedCount() const { return expected_; }

private:
    // Handles every whole record of `bytes`; the number of bytes consumed.
    std::size_t parse(std::span<const std::uint8_t> bytes);

    std::int64_t expected_;
    Progress progress_;
    std::vector<platform::playactivity::PlayActivityEvent> events_;
    std::vector<std::uint8_t> pending_;
    std::size_t pendingStart_ = 0;
    // The length of the pending record, once its header is there: no parse runs until it is whole.
    std::size_t pendingNeed_ = 0;
    std::optional<common::Error> error_;
};

}  // namespace playlogsync

/*
 * Cuts a byte stream that arrives in chunks into records, each an 8-byte header with type and
 * payload length followed by the payload, and collects the play events among them. feed() parses a
 * chunk in place when nothing is held over and otherwise appends it to pending_. parse() consumes
 * whole records, returns how many bytes it used and leaves the full size of an unfinished record
 * in pendingNeed_. An error is final: later calls to feed() return false.
 */
#include "plugins/mediasync/PlayLogSyncBundle/PASRecordParser.h"

#include "plugins/mediasync/PlayLogSyncBundle/PASLog.h"

namespace playlogsync {

namespace {

constexpr std::size_t kHeaderLength = 8;

// The bytes 00 00 01 02 give 258. Each byte is widened before its shift, as a high first byte
// shifted by 24 would not fit a signed int.
std::uint32_t bigEndian32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

}  // namespace

// The expected count sizes the event buffer and the progress total; it does not end the parsing.
PASRecordParser::PASRecordParser(std::int64_t expectedCount, Progress progress) : expected_(expectedCount), progress_(std::move(progress)) {}

bool PASRecordParser::feed(std::span<const std::uint8_t> chunk) {
    if (error_) return false;
    if (chunk.empty()) return true;
    if (pendingBytes() == 0) {
        pending_.clear();
        pendingStart_ = 0;
        // With 30 bytes holding one record of 8 + 12, used is 20 and the last 10 bytes are kept
        // for the next chunk.
        const std::size_t used = parse(chunk);
        if (error_) return false;
        // A record announced longer than this chunk is kept whole in one buffer made once.
        if (pendingNeed_ != 0) pending_.reserve(pendingNeed_);
        pending_.assign(chunk.begin() + static_cast<std::ptrdiff_t>(used), chunk.end());
    } else {
        pending_.insert(pending_.end(), chunk.begin(), chunk.end());
        // A record still short of its bytes: nothing to parse yet.
        if (pendingNeed_ != 0 && pendingBytes() < pendingNeed_) return true;
        const std::size_t used = parse(std::span<const std::uint8_t>(pending_).subspan(pendingStart_));
        if (error_) return false;
        pendingStart_ += used;
        if (pendingStart_ == pending_.size()) {
            pending_.clear();
            pendingStart_ = 0;
        } else if (pendingStart_ > pending_.size() / 2) {
            // The front is dropped only when more than half is consumed, so fewer bytes move than
            // are freed: at 60 of 100, 40 move; at 40 of 100, nothing does.
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pendingStart_));
            pendingStart_ = 0;
        }
        // Consumed bytes may still sit in front, so the room needed is counted from pendingStart_.
        if (pendingNeed_ != 0) pending_.reserve(pendingStart_ + pendingNeed_);
    }
    return true;
}

std::size_t PASRecordParser::parse(std::span<const std::uint8_t> bytes) {
    std::size_t offset = 0;
    // Zero also stands for a tail shorter than a header, whose record size is not known yet.
    pendingNeed_ = 0;
    while (bytes.size() - offset >= kHeaderLength) {
        const std::uint8_t* header = bytes.data() + offset;
        const std::uint32_t type = bigEndian32(header);
        const std::uint32_t length = bigEndian32(header + 4);
        kSyncClientLog.debug("%{public}s: Read header with message length: %u, message type: %u, currentEffectiveDataLength: %li", kClientName,
                             length, type, static_cast<long>(bytes.size() - offset));
        if (length == 0) {
            offset += kHeaderLength;
            continue;
        }
        // Checked before waiting for the payload, so an oversized record fails on its header and
        // is not buffered.
        if (length > kMaxRecordLength) {
            error_ = common::Error(std::string(kPlayLogErrorDomain), 1,
                                   "a play-activity record of " + std::to_string(length) + " bytes is above the limit of 16 MiB");
            return offset;
        }
        // A header announcing 100 bytes with only 50 present sets the need to 108; offset stays at
        // the header, which is read again later.
        if (bytes.size() - offset < kHeaderLength + length) {
            pendingNeed_ = kHeaderLength + length;
            break;
        }
        if (type == kPlayEventMessageType) {
            auto event = platform::playactivity::PlayActivityEvent::fromDataRepresentation(bytes.subspan(offset + kHeaderLength, length));
            if (kOversizeLog.enabled(common::log::Level::Debug))
                kOversizeLog.debug("%{public}s: Read play event message type, created resulting event: %{public}s", kClientName,
                                   event ? common::Value(event->fields).description() : std::string("(null)"));
            if (event) {
                if (events_.empty() && expected_ > 0) events_.reserve(static_cast<std::size_t>(expected_));
                events_.push_back(std::move(*event));
            } else {
                // An event that cannot be decoded lowers the total, so progress can still
                // complete: 3 expected with one bad ends at 2 of 2.
                --expected_;
            }
            if (progress_) {
                const std::uint64_t total = expected_ > 0 ? static_cast<std::uint64_t>(expected_) : 0;
                // The minimum keeps the count within the total: 5 events where 3 were expected
                // report 3 of 3.
                progress_(std::min<std::uint64_t>(events_.size(), total), total);
            }
        }
        // Records of other types are stepped over here without a progress report.
        offset += kHeaderLength + length;
    }
    return offset;
}

}  // namespace playlogsync

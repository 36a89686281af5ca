#include "daemons/quarrishd/Shared/QFYRecordReader.h"

#include <algorithm>
#include <new>

#include "common/core/Errno.h"
#include "common/plist/PropertyList.h"
#include "daemons/quarrishd/Shared/QFYErrors.h"

namespace quarrishd {

namespace {

// What a parse failure shows of the payload: enough to recognise it, never the whole record.
constexpr std::size_t kShownPayloadBytes = 256;

common::Value shownPayload(const common::Bytes& payload) {
    if (payload.size() <= kShownPayloadBytes) return common::Value(payload);
    return common::Value(common::Bytes(payload.begin(), payload.begin() + kShownPayloadBytes));
}

}  // namespace

std::array<std::uint8_t, kQFYRecordHeaderLength> QFYRecordHeader(std::uint8_t type, std::uint32_t length) {
    return {type, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
}

std::span<std::uint8_t> QFYRecordReader::nextBuffer() {
    if (payload_) return std::span<std::uint8_t>(*payload_).subspan(payloadFill_);
    return std::span<std::uint8_t>(header_).subspan(headerFill_);
}

std::size_t QFYRecordReader::remaining() const {
    return payload_ ? payload_->size() - payloadFill_ : kQFYRecordHeaderLength - headerFill_;
}

void QFYRecordReader::startOver() {
    headerFill_ = 0;
    payload_.reset();
    payloadFill_ = 0;
}

std::optional<common::Result<common::Value>> QFYRecordReader::advance(std::size_t count) {
    if (payload_) {
        payloadFill_ += count;
        if (payloadFill_ < payload_->size()) return std::nullopt;
        auto record = payloadComplete();
        startOver();
        return record;
    }
    headerFill_ += count;
    if (headerFill_ < kQFYRecordHeaderLength) return std::nullopt;
    return headerComplete();
}

std::optional<common::Result<common::Value>> QFYRecordReader::headerComplete() {
    type_ = header_[0];
    length_ = static_cast<std::uint32_t>(header_[1]) | static_cast<std::uint32_t>(header_[2]) << 8 |
              static_cast<std::uint32_t>(header_[3]) << 16 | static_cast<std::uint32_t>(header_[4]) << 24;
    auto fail = [this](common::Error error) -> std::optional<common::Result<common::Value>> {
        startOver();
        return common::Result<common::Value>(common::Unexpected(std::move(error)));
    };
    if (type_ == kQFYRecordPing) {
        if (length_ != 0)
            return fail(QFY_QUIET_ERROR(std::nullopt, kQFYErrorMalformed, "Got ping packet with non-zero (%u) length", length_));
        startOver();
        return std::nullopt;  // pings never reach the caller
    }
    if (type_ == kQFYRecordShutdown) {
        if (length_ != 0)
            return fail(QFY_QUIET_ERROR(std::nullopt, kQFYErrorMalformed, "Got shutdown packet with non-zero (%u) length",
                                        length_));
        return fail(QFY_QUIET_ERROR(std::nullopt, kQFYErrorSocketClosed, "Got shutdown packet"));
    }
    if (length_ > kQFYMaxRecordPayload)
        return fail(QFY_QUIET_ERROR(std::nullopt, kQFYErrorMalformed,
                                    "Record of type %hhu announced %u bytes, more than the %u a record may hold", type_,
                                    length_, kQFYMaxRecordPayload));
    try {
        payload_.emplace(length_, 0);
    } catch (const std::bad_alloc&) {
        return fail(QFY_QUIET_ERROR(std::nullopt, kQFYErrorResource, "Could not allocate memory: %s",
                                    common::deviceErrnoString(common::device_errno::kNoMemory)));
    }
    payloadFill_ = 0;
    if (length_ > 0) return std::nullopt;
    auto record = payloadComplete();
    startOver();
    return record;
}

common::Result<common::Value> QFYRecordReader::payloadComplete() {
    common::Bytes payload = std::move(*payload_);
    if (type_ == kQFYRecordData) return common::Value(std::move(payload));
    if (type_ == kQFYRecordDictionary) {
        auto parsed = common::plist::read(payload);
        if (!parsed)
            return common::Unexpected(QFY_QUIET_ERROR(parsed.error(), kQFYErrorMalformed,
                                                      "Failed to deserialize dictionary from data: %@", shownPayload(payload)));
        return std::move(*parsed);
    }
    return common::Unexpected(
        QFY_QUIET_ERROR(std::nullopt, kQFYErrorUnexpected, "Got unknown message type %hhu (length %u)", type_, length_));
}

}  // namespace quarrishd

#include "platform/zipextract/ZipTail.h"

#include <algorithm>

#include "platform/zipextract/ExtractorOptions.h"

namespace platform::zipextract {

namespace {

constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kZip64EndRecord = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::uint32_t kDigitalSignature = 0x05054b50;
constexpr std::uint32_t kEndRecord = 0x06054b50;

std::uint32_t le16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return le16(b, at) | le16(b, at + 2) << 16;
}
std::uint64_t le64(const std::vector<std::uint8_t>& b, std::size_t at) {
    return le32(b, at) | static_cast<std::uint64_t>(le32(b, at + 4)) << 32;
}

common::Unexpected malformed(const char* what) {
    return common::fail(extractorError(ExtractorError::MalformedArchive, what));
}

// Bytes of each record after its signature that are needed to know its length.
std::size_t fixedPartLength(std::uint32_t signature) {
    switch (signature) {
    case kCentralHeader: return 42;
    case kZip64EndRecord: return 8;
    case kZip64Locator: return 16;
    case kDigitalSignature: return 2;
    case kEndRecord: return 18;
    default: return 0;
    }
}

}  // namespace

common::Result<void> ZipTail::recordFixedPart() {
    const std::uint32_t signature = le32(pending_, 0);
    switch (signature) {
    case kCentralHeader: skip_ = le16(pending_, 28) + le16(pending_, 30) + le16(pending_, 32); break;
    case kZip64EndRecord: {
        const std::uint64_t size = le64(pending_, 4);
        if (size < 44) return malformed("The zip64 end of central directory record is too short");
        skip_ = size;
        break;
    }
    case kZip64Locator: skip_ = 0; break;
    case kDigitalSignature: skip_ = le16(pending_, 4); break;
    case kEndRecord:
        skip_ = le16(pending_, 20);
        endRecord_ = true;
        break;
    }
    return {};
}

common::Result<void> ZipTail::feed(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        if (state_ == State::Done) return common::fail(extractorError(ExtractorError::StreamState,
                                                                      "Unexpected data after the end of the archive"));
        if (state_ == State::Variable) {
            const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, bytes.size()));
            skip_ -= step;
            bytes = bytes.subspan(step);
        } else {
            const std::size_t step = std::min(wanted_ - pending_.size(), bytes.size());
            pending_.insert(pending_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(step));
            bytes = bytes.subspan(step);
            if (pending_.size() < wanted_) continue;
            if (state_ == State::Signature) {
                const std::size_t fixed = fixedPartLength(le32(pending_, 0));
                if (fixed == 0) return malformed("Unexpected record at the end of the zip archive");
                wanted_ += fixed;
                state_ = State::FixedPart;
                continue;
            }
            TRY(recordFixedPart());
            state_ = State::Variable;
        }
        if (state_ == State::Variable && skip_ == 0) {
            pending_.clear();
            wanted_ = 4;
            state_ = endRecord_ ? State::Done : State::Signature;
        }
    }
    return {};
}

}  // namespace platform::zipextract

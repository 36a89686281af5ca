#include "libs/hostlink/Framing.h"

#include <cstring>

namespace hostlink {

common::Result<common::Bytes> encodeFrame(const common::Value& message, common::plist::Format format) {
    TRY_ASSIGN(auto body, common::plist::write(message, format));
    if (body.size() > UINT32_MAX) return common::fail(common::PlatformError::Invalid, "message too large for a frame");
    const auto length = static_cast<std::uint32_t>(body.size());
    common::Bytes frame;
    frame.reserve(kFrameHeaderSize + body.size());
    frame.push_back(static_cast<std::uint8_t>(length >> 24));
    frame.push_back(static_cast<std::uint8_t>(length >> 16));
    frame.push_back(static_cast<std::uint8_t>(length >> 8));
    frame.push_back(static_cast<std::uint8_t>(length));
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

std::span<std::uint8_t> FrameAssembler::space() {
    if (headerHave_ < kFrameHeaderSize) return std::span(header_ + headerHave_, kFrameHeaderSize - headerHave_);
    return std::span(body_.data() + bodyHave_, body_.size() - bodyHave_);
}

FrameAssembler::Progress FrameAssembler::advance(std::size_t received) {
    if (headerHave_ < kFrameHeaderSize) {
        headerHave_ += received;
        if (headerHave_ < kFrameHeaderSize) return Progress::Incomplete;
        length_ = (std::uint32_t(header_[0]) << 24) | (std::uint32_t(header_[1]) << 16) |
                  (std::uint32_t(header_[2]) << 8) | std::uint32_t(header_[3]);
        if (length_ == 0) return Progress::EmptyBody;
        if (length_ > kMaxFrameBody) return Progress::BodyTooLarge;
        body_.assign(length_, 0);
        bodyHave_ = 0;
        return Progress::Incomplete;
    }
    bodyHave_ += received;
    return bodyHave_ == body_.size() ? Progress::Complete : Progress::Incomplete;
}

common::Bytes FrameAssembler::takeBody() {
    common::Bytes body = std::move(body_);
    body_.clear();
    headerHave_ = 0;
    bodyHave_ = 0;
    length_ = 0;
    return body;
}

std::uint32_t FrameAssembler::headerWord() const {
    std::uint32_t word;
    std::memcpy(&word, header_, sizeof word);
    return word;
}

}  // namespace hostlink

#pragma once
// The host-link frame, the same in both directions and for every peer (brockeld, the services,
// the host): a 4-byte big-endian body length N, then N bytes of property list. A receiver
// refuses N = 0 and N above kMaxFrameBody; a sender is bound by nothing but the 32-bit length.
//
// FrameAssembler gathers one frame from reads of any size without ever taking a byte of the
// next frame: it asks for the header, then for exactly the body, so a reader that switches
// the stream (into or out of TLS) between frames finds the following bytes still unread, and
// the body lands in one allocation of exactly N bytes.

#include <cstdint>
#include <span>

#include "common/core/Result.h"
#include "common/plist/PropertyList.h"
#include "common/value/Value.h"

namespace hostlink {

inline constexpr std::uint32_t kMaxFrameBody = 0x100000;
inline constexpr std::size_t kFrameHeaderSize = 4;

// Header and body in one buffer, ready to write.
common::Result<common::Bytes> encodeFrame(const common::Value& message, common::plist::Format format);

class FrameAssembler {
public:
    enum class Progress {
        Incomplete,  // more bytes are needed
        Complete,    // takeBody() holds the frame's body
        EmptyBody,   // the header announced 0 bytes
        BodyTooLarge,  // the header announced more than kMaxFrameBody
    };

    // Where the next bytes go: the rest of the header, or the rest of the body. Never empty
    // while a frame is incomplete.
    std::span<std::uint8_t> space();
    // Counts `received` bytes written into space().
    Progress advance(std::size_t received);
    // The completed body; the assembler starts on the next frame.
    common::Bytes takeBody();

    // Nothing of a frame has arrived yet.
    bool atBoundary() const { return headerHave_ == 0; }
    std::size_t headerBytes() const { return headerHave_; }
    // The header as it arrived (network order) and the length it announces; valid once the
    // header is complete.
    std::uint32_t headerWord() const;
    std::uint32_t announcedLength() const { return length_; }

private:
    std::uint8_t header_[kFrameHeaderSize] = {};
    std::size_t headerHave_ = 0;
    std::uint32_t length_ = 0;
    common::Bytes body_;
    std::size_t bodyHave_ = 0;
};

}  // namespace hostlink

#pragma once
// The growable buffer behind every text record of the daemon: it starts on caller space, may
// move to the heap once, never grows past its maximum and marks itself truncated instead of
// failing. A binary buffer keeps no terminator and refuses formatted appends.

#include <cstdint>
#include <cstddef>
#include <ctime>

namespace scrivd {

struct TextBuffer {
    enum Flags : std::uint16_t { kAllocated = 1, kTruncated = 2 };
    char* data = nullptr;
    std::uint32_t length = 0;
    std::uint32_t size = 0;
    std::uint32_t maximumSize = 0;  // not above size: never grows
    std::uint16_t flags = 0;
    std::uint8_t binary = 0;

    bool truncated() const { return flags & kTruncated; }
};

// A text buffer on `space` (size bytes), growing up to `maximum`.
TextBuffer textBufferOn(char* space, std::uint32_t size, std::uint32_t maximum = 0, bool binary = false);
// Frees heap data, when the buffer moved there.
void textBufferFree(TextBuffer& buffer);

void textAppend(TextBuffer& buffer, const void* bytes, std::size_t n);
std::uint32_t textGrow(TextBuffer& buffer, std::size_t needed);
[[gnu::format(printf, 2, 3)]] std::size_t textAppendf(TextBuffer& buffer, const char* format, ...);
// "YYYY-MM-DD HH:MM:SS+HHMM" in local time.
void textAppendTime(TextBuffer& buffer, std::time_t seconds);

}  // namespace scrivd

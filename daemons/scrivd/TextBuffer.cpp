/*
 * Appends bytes and formatted text to a buffer that begins on the caller's space. An append first
 * tries the room at hand, then has textGrow enlarge the buffer up to its maximum, and cuts the
 * text when that is still too small. Once the truncated flag is set, later appends do nothing, so
 * the content is an unbroken beginning of what was meant. In text mode one byte is kept back for
 * the terminator throughout.
 */
#include "daemons/scrivd/TextBuffer.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "daemons/scrivd/ScrivdFaults.h"

namespace scrivd {

namespace {

// The bytes that can still be appended. A text buffer of 1024 holding 1023 characters has 0 left,
// as the last byte belongs to the terminator.
std::uint32_t room(const TextBuffer& b) { return b.size - b.length - (b.binary ? 0 : 1); }

}  // namespace

TextBuffer textBufferOn(char* space, std::uint32_t size, std::uint32_t maximum, bool binary) {
    TextBuffer b;
    b.data = space;
    b.size = size;
    b.maximumSize = maximum;
    b.binary = binary ? 1 : 0;
    if (!binary && size > 0) space[0] = '\0';
    return b;
}

void textBufferFree(TextBuffer& buffer) {
    if (buffer.flags & TextBuffer::kAllocated) std::free(buffer.data);
    // Length and size keep their values, so the buffer must be set up anew before another append.
    buffer.data = nullptr;
    buffer.flags &= static_cast<std::uint16_t>(~TextBuffer::kAllocated);
}

std::uint32_t textGrow(TextBuffer& b, std::size_t needed) {
    const std::uint64_t used = b.length + (b.binary ? 0 : 1);
    // Doubling keeps repeated small appends from reallocating each time. With size 64, nothing
    // stored and 100 needed, the larger of 128 and 101 gives 128. A sum that wraps around asks for
    // the maximum instead.
    std::uint64_t want = std::max<std::uint64_t>(2ull * b.size, used + needed);
    if (used + needed < used) want = b.maximumSize;
    const std::uint32_t newSize = static_cast<std::uint32_t>(std::min<std::uint64_t>(want, b.maximumSize));
    if (newSize > b.size) {
        if (!(b.flags & TextBuffer::kAllocated)) {
            char* heap = static_cast<char*>(std::malloc(newSize));
            if (!heap) std::abort();
            // The caller's space cannot be passed to realloc, so the first move copies by hand,
            // terminator included.
            std::memcpy(heap, b.data, used);
            b.data = heap;
            b.flags |= TextBuffer::kAllocated;
        } else {
            char* heap = static_cast<char*>(std::realloc(b.data, newSize));
            if (!heap) std::abort();
            b.data = heap;
        }
        b.size = newSize;
    }
    // What is returned already leaves out the terminator: 256 less 100 characters and their
    // terminator is 155.
    return static_cast<std::uint32_t>(b.size - used);
}

void textAppend(TextBuffer& b, const void* bytes, std::size_t n) {
    if (b.truncated()) return;
    std::size_t available = room(b);
    if (available < n) {
        if (b.size < b.maximumSize) available = textGrow(b, n);
        if (available < n) {
            b.flags |= TextBuffer::kTruncated;
            n = available;
        }
    }
    std::memcpy(b.data + b.length, bytes, n);
    b.length += static_cast<std::uint32_t>(n);
    if (!b.binary) b.data[b.length] = '\0';
}

std::size_t textAppendf(TextBuffer& b, const char* format, ...) {
    if (b.binary) bug("Can't use addf() in binary blobs");
    if (b.truncated()) return 0;
    va_list arguments;
    va_start(arguments, format);
    std::uint32_t space = b.size - b.length;
    int n = std::vsnprintf(b.data + b.length, space, format, arguments);
    va_end(arguments);
    if (n < 0) {
        // A failed format may have written part of its output; the terminator put back here hides
        // it.
        b.data[b.length] = '\0';
        return 0;
    }
    std::size_t count = static_cast<std::size_t>(n);
    // vsnprintf returns the full length the text needs, even when it wrote less. After growing,
    // the text is formatted again from the start, with a new va_start because the first pass used
    // the arguments up.
    if (count > space - 1u) {
        if (b.size < b.maximumSize) {
            textGrow(b, count);
            space = b.size - b.length;
            va_start(arguments, format);
            std::vsnprintf(b.data + b.length, space, format, arguments);
            va_end(arguments);
        }
        if (count > space - 1u) {
            b.flags |= TextBuffer::kTruncated;
            count = space - 1u;
        }
    }
    b.length += static_cast<std::uint32_t>(count);
    return count;
}

void textAppendTime(TextBuffer& b, std::time_t seconds) {
    if (b.binary) bug("Can't use addf() in binary blobs");
    if (b.truncated()) return;
    std::tm local{};
    if (!::localtime_r(&seconds, &local)) return;
    textAppendf(b, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec);
    const long offset = local.tm_gmtoff;
    // The division and remainder both round toward zero, so hours and minutes share a sign: -5400
    // s gives -100 and -30, printed as -0130. The width of 5 counts the sign.
    textAppendf(b, "%+05ld", offset / 3600 * 100 + (offset / 60) % 60);
}

}  // namespace scrivd

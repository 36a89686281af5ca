/*
 * Checks a request for equal pixel buffers, works out the padded row size once, and hands out
 * buffers from a stock made ahead. create() fills ready_ through makeBuffer(); createPixelBuffer()
 * uses up that stock and then makes buffers on demand. The stock is not refilled, and ready_ has
 * no lock, so calls on one pool must not overlap.
 */
#include "platform/pixelbuffer/PixelBufferPool.h"

#include <bit>
#include <string>

namespace platform::pixelbuffer {

namespace {
// Large enough for any screen the device has, small enough that a size product cannot overflow.
constexpr std::size_t kMaximumDimension = 16384;

// Reads from the high byte down, so 0x42475241 becomes "BGRA"; a byte outside printable ASCII
// shows as '?' to keep the error message readable.
std::string fourCharacterCode(std::uint32_t code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((code >> shift) & 0xFF);
        text += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return text;
}
}  // namespace

common::Result<std::shared_ptr<PixelBufferPool>> PixelBufferPool::create(const PoolAttributes& pool,
                                                                          const BufferAttributes& buffers) {
    if (buffers.pixelFormat != kFormatRGhA)
        return common::fail(common::PlatformError::Invalid,
                            "unsupported pixel format '" + fourCharacterCode(buffers.pixelFormat) + "'");
    if (buffers.width == 0 || buffers.height == 0 || buffers.width > kMaximumDimension ||
        buffers.height > kMaximumDimension)
        return common::fail(common::PlatformError::Invalid, "pixel buffer size " + std::to_string(buffers.width) + "x" +
                                                                std::to_string(buffers.height) + " is out of range");
    // Settling the default here also keeps zero out of the division below.
    const std::size_t alignment = buffers.bytesPerRowAlignment ? buffers.bytesPerRowAlignment : 16;
    if (!std::has_single_bit(alignment) || alignment > 4096)
        return common::fail(common::PlatformError::Invalid,
                            "row alignment " + std::to_string(alignment) + " is not a power of two up to 4096");
    const std::size_t rowBytes = buffers.width * kBytesPerPixelRGhA;
    // Rounds up to a whole number of alignment steps: width 3 gives 24 bytes, and (24 + 15) / 16 *
    // 16 = 32.
    const std::size_t bytesPerRow = (rowBytes + alignment - 1) / alignment * alignment;
    // The constructor is private, so std::make_shared could not call it.
    std::shared_ptr<PixelBufferPool> created(new PixelBufferPool(buffers, bytesPerRow));
    // Records the alignment in force: bufferAttributes() reports 16 where the caller passed 0.
    created->attributes_.bytesPerRowAlignment = alignment;
    for (std::uint32_t i = 0; i < pool.minimumBufferCount; ++i) {
        auto buffer = created->makeBuffer();
        if (!buffer) return common::Unexpected(buffer.error().context("filling the pixel buffer pool"));
        created->ready_.push_back(std::move(*buffer));
    }
    return created;
}

PixelBufferPool::PixelBufferPool(const BufferAttributes& attributes, std::size_t bytesPerRow)
    : attributes_(attributes), bytesPerRow_(bytesPerRow) {}

common::Result<std::shared_ptr<PixelBuffer>> PixelBufferPool::makeBuffer() const {
    // With both dimensions capped at 16384 the product is at most 131072 * 16384 bytes, or 2 GiB,
    // before any row padding.
    TRY_ASSIGN(auto memory, ipc::SharedMemory::create(bytesPerRow_ * attributes_.height, "pixel buffer"));
    TRY_ASSIGN(auto mapping, memory->map(ipc::SharedMemory::Access::ReadWrite));
    return std::make_shared<PixelBuffer>(std::move(memory), std::move(mapping), attributes_.width, attributes_.height,
                                         bytesPerRow_, attributes_.pixelFormat, attributes_.surfaceBacked);
}

common::Result<std::shared_ptr<PixelBuffer>> PixelBufferPool::createPixelBuffer() {
    if (!ready_.empty()) {
        auto buffer = std::move(ready_.back());
        ready_.pop_back();
        return buffer;
    }
    return makeBuffer();
}

}  // namespace platform::pixelbuffer

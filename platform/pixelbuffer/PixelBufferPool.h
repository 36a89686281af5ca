#pragma once
// A pool of equal pixel buffers, as the platform's pools are made: pool attributes (how many
// buffers to keep ready) and buffer attributes (format, size, row alignment, surface backing).
// A buffer taken from the pool is the caller's; the pool keeps the minimum count made ahead.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/core/Result.h"
#include "platform/pixelbuffer/PixelBuffer.h"

namespace platform::pixelbuffer {

struct PoolAttributes {
    std::uint32_t minimumBufferCount = 0;
};

struct BufferAttributes {
    std::uint32_t pixelFormat = kFormatRGhA;
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t bytesPerRowAlignment = 16;  // a power of two; 0 means 16
    bool surfaceBacked = false;             // shared-memory backing a layer can take as contents
    bool glesCompatible = false;            // accepted and recorded; there is no GPU
};

class PixelBufferPool {
public:
    // Fails (PlatformError::Invalid, saying why) for an unknown format, an empty or too large
    // size, or an alignment that is not a power of two.
    static common::Result<std::shared_ptr<PixelBufferPool>> create(const PoolAttributes& pool,
                                                                   const BufferAttributes& buffers);

    const BufferAttributes& bufferAttributes() const { return attributes_; }
    std::size_t bytesPerRow() const { return bytesPerRow_; }
    // A zero-filled buffer; fails only when memory runs out.
    common::Result<std::shared_ptr<PixelBuffer>> createPixelBuffer();

private:
    PixelBufferPool(const BufferAttributes& attributes, std::size_t bytesPerRow);
    common::Result<std::shared_ptr<PixelBuffer>> makeBuffer() const;

    BufferAttributes attributes_;
    std::size_t bytesPerRow_;
    std::vector<std::shared_ptr<PixelBuffer>> ready_;
};

}  // namespace platform::pixelbuffer

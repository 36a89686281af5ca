#pragma once
// Pixel buffers: pictures in shared memory that a layer shows as its contents and other
// processes can map. The one format is "RGhA": four binary16 values per pixel (red, green, blue,
// alpha), rows padded to the pool's alignment. A buffer made with surface backing keeps its
// pixels in a sealed memfd (`Surface`); setting the surface as a layer's contents shows it
// without a copy.
//
// Lock the base address before touching the pixels and unlock after; the address is null while
// unlocked. Buffers are not synchronised: one writer at a time, as with the platform's own.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/core/Result.h"
#include "platform/ipc/SharedMemory.h"

namespace platform::pixelbuffer {

// Four-character code "RGhA": 64-bit RGBA in half floats.
inline constexpr std::uint32_t kFormatRGhA = 0x52476841;
inline constexpr std::size_t kBytesPerPixelRGhA = 8;

// The shared memory of a surface-backed buffer, with the geometry needed to read it.
class Surface {
public:
    Surface(std::shared_ptr<const ipc::SharedMemory> memory, std::size_t width, std::size_t height,
            std::size_t bytesPerRow, std::uint32_t pixelFormat);

    std::size_t width() const { return width_; }
    std::size_t height() const { return height_; }
    std::size_t bytesPerRow() const { return bytesPerRow_; }
    std::uint32_t pixelFormat() const { return pixelFormat_; }
    const std::shared_ptr<const ipc::SharedMemory>& memory() const { return memory_; }
    // A read-only view of the pixels (the buffer's owner may still be writing them).
    common::Result<ipc::MemoryMapping> mapReadOnly() const { return memory_->map(ipc::SharedMemory::Access::ReadOnly); }
    // A unique number per surface of this process, for a driver to tell frames apart.
    std::uint64_t identifier() const { return identifier_; }

private:
    std::shared_ptr<const ipc::SharedMemory> memory_;
    std::size_t width_, height_, bytesPerRow_;
    std::uint32_t pixelFormat_;
    std::uint64_t identifier_;
};

class PixelBuffer {
public:
    PixelBuffer(std::shared_ptr<const ipc::SharedMemory> memory, ipc::MemoryMapping mapping, std::size_t width,
                std::size_t height, std::size_t bytesPerRow, std::uint32_t pixelFormat, bool surfaceBacked);

    std::size_t width() const { return width_; }
    std::size_t height() const { return height_; }
    std::size_t bytesPerRow() const { return bytesPerRow_; }
    std::size_t dataSize() const { return bytesPerRow_ * height_; }
    std::uint32_t pixelFormat() const { return pixelFormat_; }

    // Fails when the buffer is locked already; unlock fails when it is not locked.
    common::Result<void> lockBaseAddress();
    common::Result<void> unlockBaseAddress();
    bool isLocked() const { return locked_; }
    // The first pixel while locked; null otherwise.
    std::uint8_t* baseAddress() const { return locked_ ? mapping_.data() : nullptr; }

    // The buffer's shared-memory backing; null for a buffer made without it.
    std::shared_ptr<const Surface> surface() const { return surface_; }

private:
    ipc::MemoryMapping mapping_;
    std::size_t width_, height_, bytesPerRow_;
    std::uint32_t pixelFormat_;
    std::shared_ptr<const Surface> surface_;
    bool locked_ = false;
};

}  // namespace platform::pixelbuffer

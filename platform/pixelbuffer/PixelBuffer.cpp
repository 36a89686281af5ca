/*
 * Ties mapped shared memory to its picture geometry and guards access with a lock flag. The
 * constructor keeps the writable mapping and, for a surface-backed buffer, passes the memory on to
 * a Surface that others can map read-only. The flag is a plain bool that decides whether
 * baseAddress() gives the mapping or null; it makes no thread wait.
 */
#include "platform/pixelbuffer/PixelBuffer.h"

#include <atomic>

namespace platform::pixelbuffer {

namespace {
std::atomic<std::uint64_t> gNextSurface{1};
}

Surface::Surface(std::shared_ptr<const ipc::SharedMemory> memory, std::size_t width, std::size_t height,
                 std::size_t bytesPerRow, std::uint32_t pixelFormat)
    : memory_(std::move(memory)),
      width_(width),
      height_(height),
      bytesPerRow_(bytesPerRow),
      pixelFormat_(pixelFormat),
      identifier_(gNextSurface.fetch_add(1)) {}

PixelBuffer::PixelBuffer(std::shared_ptr<const ipc::SharedMemory> memory, ipc::MemoryMapping mapping,
                         std::size_t width, std::size_t height, std::size_t bytesPerRow, std::uint32_t pixelFormat,
                         bool surfaceBacked)
    : mapping_(std::move(mapping)), width_(width), height_(height), bytesPerRow_(bytesPerRow), pixelFormat_(pixelFormat) {
    // Without surface backing the buffer keeps only the mapping, and its hold on the memory object
    // ends with the constructor.
    if (surfaceBacked) surface_ = std::make_shared<Surface>(std::move(memory), width, height, bytesPerRow, pixelFormat);
}

common::Result<void> PixelBuffer::lockBaseAddress() {
    if (locked_) return common::fail(common::PlatformError::Invalid, "pixel buffer is locked already");
    locked_ = true;
    return {};
}

common::Result<void> PixelBuffer::unlockBaseAddress() {
    if (!locked_) return common::fail(common::PlatformError::Invalid, "pixel buffer is not locked");
    locked_ = false;
    return {};
}

}  // namespace platform::pixelbuffer

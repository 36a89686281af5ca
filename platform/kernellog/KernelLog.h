#pragma once
// The kernel's log device, "/dev/oslog": the kernel's own firehose buffer (the client buffer's
// layout) in shared memory, an event descriptor readable while flushed chunks wait, and the two
// controls of the device: the buffer's mapping (0x4010744f) and the drained positions the log
// daemon reports back (0x80107451). The device node is a socket at its device path that hands
// the descriptors to whoever opens it; the kernel's side (the kernel stand-in, or a test) makes
// it, writes chunks and posts the event.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/core/Fd.h"
#include "common/core/Result.h"

namespace platform::kernellog {

inline constexpr const char* kDevicePath = "/dev/oslog";
inline constexpr std::uint32_t kMapBuffer = 0x4010744f, kSetFlushed = 0x80107451;

// The kernel's side.
class KernelLogDevice {
public:
    // Makes the device node; the buffer is zero-filled.
    static common::Result<std::unique_ptr<KernelLogDevice>> create(std::size_t size = 262144);
    ~KernelLogDevice();
    std::uint8_t* buffer() const;
    std::size_t size() const;
    // Tells the reader that chunks were flushed.
    void notify();
    // What the reader last reported through the flushed-positions control.
    std::uint64_t memoryFlushed() const;
    std::uint64_t ioFlushed() const;

    struct State;
    explicit KernelLogDevice(std::unique_ptr<State> state);

private:
    std::unique_ptr<State> state_;
};

// The reader's side.
class KernelLogHandle {
public:
    // Fails with ENOENT (as PlatformError::NotFound) when there is no device.
    static common::Result<KernelLogHandle> open();
    // Readable while events wait; consume() takes them.
    common::BorrowedFd event() const { return event_.borrow(); }
    void consume() const;
    // The controls: the mapped buffer and its size; the positions drained so far.
    struct Mapping {
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
    };
    common::Result<Mapping> control(std::uint32_t request);
    common::Result<void> control(std::uint32_t request, std::uint64_t memoryFlushed, std::uint64_t ioFlushed);

private:
    common::UniqueFd buffer_, event_, positions_;
    Mapping mapping_;
    std::uint64_t* flushed_ = nullptr;
};

}  // namespace platform::kernellog

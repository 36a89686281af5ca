/*
 * Shares a log buffer between a writing side and its readers, using memfds and an eventfd handed
 * over a Unix socket. KernelLogDevice::create makes the descriptors and listens at the node; each
 * connection it accepts is sent three descriptors, which KernelLogHandle::open takes in the same
 * order. After that the socket plays no part: data passes through the buffer mapping, wake-ups
 * through the event, and drained positions come back through a second, 16-byte mapping.
 */
#include "platform/kernellog/KernelLog.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"
#include "platform/ipc/MessageSocket.h"

namespace platform::kernellog {

using common::Result;
using common::UniqueFd;

namespace {

Result<UniqueFd> sharedMemory(const char* name, std::size_t size) {
    UniqueFd fd(::memfd_create(name, MFD_CLOEXEC));
    // A new memfd has length zero, so it must be given its size before use: touching a mapped page
    // beyond the end of the file raises SIGBUS. The added bytes read as zero.
    if (!fd.valid() || ::ftruncate(fd.get(), static_cast<off_t>(size)) != 0)
        return common::fail(common::Error::posix(errno, "making the kernel log buffer"));
    return fd;
}

// Turns MAP_FAILED, which is not null, into nullptr so that callers can use a plain null test.
void* mapShared(int fd, std::size_t size, int protection) {
    void* p = ::mmap(nullptr, size, protection, MAP_SHARED, fd, 0);
    return p == MAP_FAILED ? nullptr : p;
}

}  // namespace

// Lives on the heap behind a unique_ptr, so its address stays the same when ownership moves from
// create to the device; the accept handler relies on that. The source borrows the listening
// descriptor, which therefore has to outlive it.
struct KernelLogDevice::State {
    UniqueFd buffer, event, positions, listening;
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::uint64_t* flushed = nullptr;
    Queue queue = Queue::serial("com.tamsor.kernellog");
    Source accepting;
    std::filesystem::path node;
};

KernelLogDevice::KernelLogDevice(std::unique_ptr<State> state) : state_(std::move(state)) {}

KernelLogDevice::~KernelLogDevice() {
    State& s = *state_;
    if (s.accepting) s.accepting.cancel();
    // The queue is serial, so this empty block runs after an accept handler already under way;
    // without the wait, the handler could still be using the state being torn down.
    s.queue.sync([] {});
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove(s.node, ec);
    if (s.data) ::munmap(s.data, s.size);
    if (s.flushed) ::munmap(s.flushed, 16);
}

Result<std::unique_ptr<KernelLogDevice>> KernelLogDevice::create(std::size_t size) {
    auto s = std::make_unique<State>();
    TRY_ASSIGN(s->buffer, sharedMemory("oslog", size));
    TRY_ASSIGN(s->positions, sharedMemory("oslog-positions", 16));
    s->event = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!s->event.valid()) return common::fail(common::Error::posix(errno, "making the kernel log event"));
    s->size = size;
    s->data = static_cast<std::uint8_t*>(mapShared(s->buffer.get(), size, PROT_READ | PROT_WRITE));
    s->flushed = static_cast<std::uint64_t*>(mapShared(s->positions.get(), 16, PROT_READ | PROT_WRITE));
    if (!s->data || !s->flushed) return common::fail(common::Error::posix(errno, "mapping the kernel log buffer"));
    s->node = common::fs::hostPath(kDevicePath);
    std::filesystem::create_directories(s->node.parent_path());
    // Binding to a path that already exists fails with EADDRINUSE, so a node left by an earlier
    // run has to go first.
    std::filesystem::remove(s->node);
    s->listening = UniqueFd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    TRY(ipc::withUnixAddress(s->node.string(), [&](const sockaddr* address, socklen_t length) {
        return ::bind(s->listening.get(), address, length);
    }));
    if (::listen(s->listening.get(), 16) != 0) return common::fail(common::Error::posix(errno, "making the kernel log device"));
    State* raw = s.get();
    s->accepting = Source::read(s->listening.borrow(), s->queue);
    // Opening the device: each reader gets the buffer, the event and the positions.
    s->accepting.setEventHandler([raw] {
        // One wake-up may stand for several waiting connections. The listening socket is
        // non-blocking, so accept4 fails once none is left and the loop ends.
        for (;;) {
            UniqueFd reader(::accept4(raw->listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!reader.valid()) return;
            // The order is a contract with KernelLogHandle::open, which picks the descriptors by
            // index: buffer, event, positions.
            const int descriptors[3] = {raw->buffer.get(), raw->event.get(), raw->positions.get()};
            // The payload is eight zero bytes; the reader learns the buffer's size from the
            // descriptor itself, in control.
            const std::uint8_t size[8] = {};
            (void)ipc::MessageSocket::sendOn(reader.borrow(), size, descriptors, std::nullopt);
        }
    });
    s->accepting.activate();
    return std::make_unique<KernelLogDevice>(std::move(s));
}

std::uint8_t* KernelLogDevice::buffer() const { return state_->data; }
std::size_t KernelLogDevice::size() const { return state_->size; }

// Adds one to the eventfd counter. Three calls before a read leave it at 3, and a single consume
// takes them together, so a wake-up says that something waits, not how many chunks.
void KernelLogDevice::notify() {
    const std::uint64_t one = 1;
    (void)!::write(state_->event.get(), &one, sizeof one);
}

// Slot 0 of the positions mapping is the memory position and slot 1 the io position. The reader
// stores them through its own mapping, hence the atomic access.
std::uint64_t KernelLogDevice::memoryFlushed() const {
    return std::atomic_ref<std::uint64_t>(state_->flushed[0]).load();
}
std::uint64_t KernelLogDevice::ioFlushed() const { return std::atomic_ref<std::uint64_t>(state_->flushed[1]).load(); }

Result<KernelLogHandle> KernelLogHandle::open() {
    const std::string node = common::fs::hostPath(kDevicePath).string();
    if (!std::filesystem::exists(node)) return common::fail(common::PlatformError::NotFound, "no kernel log device");
    TRY_ASSIGN(auto socket, ipc::MessageSocket::connect(node));
    // On a Unix socket, connect can succeed while the connection still sits in the backlog, before
    // the device's handler has accepted it and sent the descriptors, so the packet is given five
    // seconds to arrive.
    if (!socket.waitReadable(std::chrono::seconds(5))) return common::fail(common::PlatformError::Timeout, "the kernel log device did not open");
    TRY_ASSIGN(auto packet, socket.receive());
    if (!packet || packet->descriptors.size() != 3)
        return common::fail(common::PlatformError::Malformed, "the kernel log device gave no buffer");
    KernelLogHandle h;
    h.buffer_ = std::move(packet->descriptors[0]);
    h.event_ = std::move(packet->descriptors[1]);
    h.positions_ = std::move(packet->descriptors[2]);
    // Writable, unlike the buffer mapping, because the reader stores its drained positions here.
    h.flushed_ = static_cast<std::uint64_t*>(mapShared(h.positions_.get(), 16, PROT_READ | PROT_WRITE));
    if (!h.flushed_) return common::fail(common::Error::posix(errno, "mapping the kernel log positions"));
    return h;
}

// Reading resets the eventfd counter to zero. The non-blocking flag belongs to the open file
// shared with the device, so a call with nothing pending returns at once.
void KernelLogHandle::consume() const {
    std::uint64_t count = 0;
    (void)!::read(event_.get(), &count, sizeof count);
}

Result<KernelLogHandle::Mapping> KernelLogHandle::control(std::uint32_t request) {
    // ENOTTY is the error an ioctl gives for a request the device does not know.
    if (request != kMapBuffer) return common::fail(common::Error::posix(ENOTTY, "kernel log control"));
    // The buffer is mapped on the first request; later ones return the same mapping.
    if (!mapping_.data) {
        const off_t size = ::lseek(buffer_.get(), 0, SEEK_END);
        if (size <= 0) return common::fail(common::Error::posix(errno ? errno : EINVAL, "kernel log buffer size"));
        void* p = mapShared(buffer_.get(), static_cast<std::size_t>(size), PROT_READ);
        if (!p) return common::fail(common::Error::posix(errno, "mapping the kernel log buffer"));
        mapping_ = {static_cast<const std::uint8_t*>(p), static_cast<std::size_t>(size)};
    }
    return mapping_;
}

Result<void> KernelLogHandle::control(std::uint32_t request, std::uint64_t memoryFlushed, std::uint64_t ioFlushed) {
    if (request != kSetFlushed) return common::fail(common::Error::posix(ENOTTY, "kernel log control"));
    // Each position is stored atomically on its own, not as a pair, so the device's side may
    // briefly see a new memory position beside the old io position.
    std::atomic_ref<std::uint64_t>(flushed_[0]).store(memoryFlushed);
    std::atomic_ref<std::uint64_t>(flushed_[1]).store(ioFlushed);
    return {};
}

}  // namespace platform::kernellog

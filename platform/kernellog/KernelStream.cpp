/*
 * Builds kernel trace records and passes them to connected readers over a SOCK_SEQPACKET Unix
 * socket, whose packet boundaries keep one record per read. Connections are accepted on a serial
 * queue and collected in a reader list, which write and readers also prune when a peer has gone; a
 * mutex guards that list. The record builders are static and touch no device state: a caller makes
 * a record and then hands it to write. On the other side, openKernelStream connects and
 * readKernelStreamRecord takes one record without blocking.
 */
#include "platform/kernellog/KernelStream.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "common/fs/DeviceRoot.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"
#include "platform/ipc/MessageSocket.h"

namespace platform::kernellog {

using common::Bytes;
using common::Result;
using common::UniqueFd;

namespace {

// Copies the value in the machine's own byte order, with no alignment needed. There is no bounds
// check: the caller must have sized the buffer to at least `at` plus the value's size.
template <typename T>
void put(Bytes& bytes, std::size_t at, T value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

Bytes streamRecord(std::uint64_t timestamp, std::uint64_t id, std::uint64_t threadId, std::span<const std::uint8_t> data) {
    // Data beyond 4096 - 32 = 4064 bytes is cut off, so 5000 bytes of data give a full 4096-byte
    // record whose length field says 4064. The limit also keeps the length within its 16 bits.
    const std::size_t length = std::min(data.size(), kStreamRecordMax - kStreamRecordHead);
    Bytes record(kStreamRecordHead + length);
    put(record, 0, timestamp);
    put(record, 8, id);
    put(record, 16, threadId);
    put(record, 30, static_cast<std::uint16_t>(length));
    std::memcpy(record.data() + kStreamRecordHead, data.data(), length);
    return record;
}

std::uint64_t fnv(std::string_view text, std::uint64_t seed) {
    std::uint64_t hash = seed;
    // Xor first, then multiply, as in FNV-1a; the unsigned product wraps modulo 2^64. Reading each
    // character as unsigned keeps bytes above 0x7f from being sign-extended into the hash.
    for (unsigned char c : text) hash = (hash ^ c) * 0x100000001b3ull;
    return hash;
}

}  // namespace

struct KernelStreamDevice::State {
    UniqueFd listening;
    // Guards `readers`, which the accept handler fills on the queue while other threads may call
    // write or readers().
    mutable std::mutex mutex;
    std::vector<UniqueFd> readers;
    Queue queue = Queue::serial("com.tamsor.kernellog.stream");
    Source accepting;
    std::filesystem::path node;
};

KernelStreamDevice::KernelStreamDevice(std::unique_ptr<State> state) : state_(std::move(state)) {}

KernelStreamDevice::~KernelStreamDevice() {
    State& s = *state_;
    if (s.accepting) s.accepting.cancel();
    // Waits for an accept handler already running on the serial queue, since it holds a raw
    // pointer to this state.
    s.queue.sync([] {});
    std::error_code ec;
    std::filesystem::remove(s.node, ec);
}

Result<std::unique_ptr<KernelStreamDevice>> KernelStreamDevice::create() {
    auto s = std::make_unique<State>();
    s->node = common::fs::hostPath(kStreamDevicePath);
    std::filesystem::create_directories(s->node.parent_path());
    // A node left at this path would make bind fail with EADDRINUSE.
    std::filesystem::remove(s->node);
    s->listening = UniqueFd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    TRY(ipc::withUnixAddress(s->node.string(), [&](const sockaddr* address, socklen_t length) {
        return ::bind(s->listening.get(), address, length);
    }));
    if (::listen(s->listening.get(), 16) != 0) return common::fail(common::Error::posix(errno, "making the kernel stream device"));
    State* raw = s.get();
    s->accepting = Source::read(s->listening.borrow(), s->queue);
    s->accepting.setEventHandler([raw] {
        for (;;) {
            // Accepted sockets stay open in the list; closing one is how its reader learns that
            // the stream has ended.
            UniqueFd reader(::accept4(raw->listening.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!reader.valid()) return;
            std::lock_guard lock(raw->mutex);
            raw->readers.push_back(std::move(reader));
        }
    });
    s->accepting.activate();
    return std::make_unique<KernelStreamDevice>(std::move(s));
}

std::size_t KernelStreamDevice::readers() const {
    std::lock_guard lock(state_->mutex);
    // A reader that closed the device reads as end of stream: it is gone.
    std::erase_if(state_->readers, [](const UniqueFd& reader) {
        char probe;
        // MSG_PEEK leaves anything the reader may have sent in place. EAGAIN means the connection
        // is open but quiet, so that reader is kept; other errors drop it.
        const ssize_t n = ::recv(reader.get(), &probe, 1, MSG_DONTWAIT | MSG_PEEK);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    });
    return state_->readers.size();
}

void KernelStreamDevice::write(std::span<const std::uint8_t> record) {
    std::lock_guard lock(state_->mutex);
    std::erase_if(state_->readers, [&](const UniqueFd& reader) {
        // MSG_DONTWAIT keeps a slow reader from holding up the writer, and MSG_NOSIGNAL turns a
        // closed peer into an error instead of SIGPIPE. A full queue costs that reader this record
        // but not its place in the list. Nothing counts such losses here; a loss record has to be
        // built and written by the caller.
        const ssize_t n = ::send(reader.get(), record.data(), record.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        return n < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
    });
}

Bytes KernelStreamDevice::logRecord(std::uint64_t timestamp, std::uint8_t level, std::uint64_t threadId, std::uint32_t callerOffset,
                                    std::string_view subsystem, std::string_view category, std::string_view message) {
    Bytes data(4);
    std::memcpy(data.data(), &callerOffset, 4);
    // Subsystem and category each end in a zero byte, while the message runs to the end of the
    // data. With "a", "b" and "hi" the data is 4 + 2 + 2 + 2 = 10 bytes. An overlong record loses
    // the end of its message first.
    for (std::string_view part : {subsystem, category}) {
        data.insert(data.end(), part.begin(), part.end());
        data.push_back(0);
    }
    data.insert(data.end(), message.begin(), message.end());
    // The shift binds before the or: level 0x10 gives id 0x1004, namespace 4 in the low byte and
    // the level as the type.
    return streamRecord(timestamp, 4 | static_cast<std::uint64_t>(level) << 8, threadId, data);
}

Bytes KernelStreamDevice::imageLoadRecord(std::uint64_t timestamp, const common::Uuid& uuid, std::uint32_t size, std::uint64_t address) {
    Bytes data(32);
    std::memcpy(data.data(), uuid.bytes().data(), 16);
    put(data, 16, size);
    put(data, 24, address);
    // The id comes to 0x0000000100000305: code 1, type 3, namespace 5. The code is widened to 64
    // bits first, because shifting a 32-bit value by 32 is undefined.
    return streamRecord(timestamp, 5 | kStreamImageType << 8 | static_cast<std::uint64_t>(kStreamImageLoad) << 32, 0, data);
}

Bytes KernelStreamDevice::imageUnloadRecord(std::uint64_t timestamp, std::uint64_t address) {
    // The address sits at byte 16, so the data is 24 bytes long although nothing is put in the
    // first 16.
    Bytes data(24);
    put(data, 16, address);
    return streamRecord(timestamp, 5 | kStreamImageType << 8 | static_cast<std::uint64_t>(kStreamImageUnload) << 32, 0, data);
}

Bytes KernelStreamDevice::lossRecord(std::uint64_t timestamp, std::uint32_t count) {
    Bytes data(4);
    put(data, 0, count);
    return streamRecord(timestamp, kStreamLossId, 0, data);
}

Result<UniqueFd> openKernelStream() {
    const std::string node = common::fs::hostPath(kStreamDevicePath).string();
    UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return common::fail(common::Error::posix(errno, "opening the kernel stream"));
    TRY(ipc::withUnixAddress(node, [&](const sockaddr* address, socklen_t length) { return ::connect(fd.get(), address, length); }));
    // Non-blocking mode is set after connecting: a non-blocking connect would fail with EAGAIN
    // when the listener's backlog is full, where a blocking one waits.
    if (::fcntl(fd.get(), F_SETFL, O_NONBLOCK) != 0) return common::fail(common::Error::posix(errno, "opening the kernel stream"));
    return fd;
}

Result<std::optional<std::size_t>> readKernelStreamRecord(common::BorrowedFd stream, std::span<std::uint8_t> into) {
    // On a packet socket, the part of a record that does not fit in `into` is discarded, so pass
    // at least kStreamRecordMax bytes.
    const ssize_t n = ::recv(stream.get(), into.data(), into.size(), MSG_DONTWAIT);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<std::size_t>();
        return common::fail(common::Error::posix(errno, "reading the kernel stream"));
    }
    return std::optional<std::size_t>(static_cast<std::size_t>(n));
}

std::optional<common::Uuid> kernelUuid() {
    utsname name{};
    if (::uname(&name) != 0) return std::nullopt;
    const std::string identity = std::string(name.release) + " " + name.version;
    std::array<std::uint8_t, 16> bytes{};
    // Two 64-bit hashes of the same text fill the 16 bytes. The second seed is the first with its
    // 32-bit halves swapped, which makes the halves differ, and the result stays the same for as
    // long as release and version do.
    const std::uint64_t high = fnv(identity, 0xcbf29ce484222325ull), low = fnv(identity, 0x84222325cbf29ce4ull);
    std::memcpy(bytes.data(), &high, 8);
    std::memcpy(bytes.data() + 8, &low, 8);
    // These two lines set the UUID's version and variant bits and keep the rest: 0xab in byte 6
    // becomes 0x5b, and 0xff in byte 8 becomes 0xbf.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x50);  // name-based
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
    return common::Uuid(bytes);
}

}  // namespace platform::kernellog

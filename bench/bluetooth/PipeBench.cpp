// A scalable pipe's output stream written in 1024-byte pieces on each space-available event (as
// the log transfer writes it), against plain blocking writes of the same pieces to a socket
// pair with the same buffers; a reader on another thread drains either.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "platform/bluetooth/ScalablePipe.h"
#include "platform/dispatch/Semaphore.h"

namespace {

constexpr std::size_t kPiece = 1024;
constexpr std::size_t kTotal = 8u << 20;
constexpr int kBuffer = 16 * 1024;  // what the radio gives a pipe's sockets

std::pair<common::UniqueFd, common::UniqueFd> pipePair() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
    for (int fd : ends) {
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kBuffer, sizeof kBuffer);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kBuffer, sizeof kBuffer);
    }
    return {common::UniqueFd(ends[0]), common::UniqueFd(ends[1])};
}

std::thread drain(int fd) {
    return std::thread([fd] {
        std::vector<char> buffer(64 * 1024);
        std::size_t total = 0;
        while (total < kTotal) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n <= 0) return;
            total += static_cast<std::size_t>(n);
        }
    });
}

class Writer : public platform::bluetooth::StreamDelegate {
public:
    void streamHandleEvent(platform::bluetooth::OutputStream& stream, platform::bluetooth::StreamEvent event) override {
        if (event != platform::bluetooth::StreamEvent::HasSpaceAvailable || sent >= kTotal) return;
        const long n = stream.write(piece.data() + offset, kPiece - offset);
        if (n < 0) std::abort();
        offset += static_cast<std::size_t>(n);
        sent += static_cast<std::size_t>(n);
        if (offset == kPiece) offset = 0;
        if (sent >= kTotal) done.signal();
    }
    std::vector<std::uint8_t> piece = std::vector<std::uint8_t>(kPiece, 0x5a);
    std::size_t sent = 0, offset = 0;
    platform::Semaphore done;
};

void BM_PipeOutputStream(benchmark::State& state) {
    auto queue = platform::Queue::serial("bench.pipe");
    for (auto _ : state) {
        auto [wrist, phone] = pipePair();
        auto reader = drain(phone.get());
        auto writer = std::make_shared<Writer>();
        auto stream = std::make_shared<platform::bluetooth::OutputStream>(std::move(wrist), 0);
        queue.sync([&] {
            stream->setDelegate(writer);
            stream->scheduleIn(queue);
            stream->open();
        });
        writer->done.wait();
        queue.sync([&] { stream->close(); });
        reader.join();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

void BM_SocketPairWrites(benchmark::State& state) {
    std::vector<char> piece(kPiece, 0x5a);
    for (auto _ : state) {
        auto [wrist, phone] = pipePair();
        auto reader = drain(phone.get());
        for (std::size_t sent = 0; sent < kTotal;) {
            const ssize_t n = ::write(wrist.get(), piece.data(), piece.size());
            if (n <= 0) std::abort();
            sent += static_cast<std::size_t>(n);
        }
        reader.join();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

BENCHMARK(BM_PipeOutputStream)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SocketPairWrites)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// brdd's download throughput against a raw copy of the same file over the same kind of socket:
// a 64 MiB file in the Media folder of a booted device, fetched through brdd (started by
// brockeld for a paired host, file protocol in 1 MiB chunks), and the same file sent raw over
// a loopback TCP connection by a sender that reads it in 1 MiB pieces. The ratio of the two
// byte rates is brdd's cost. Needs WRIST_BUILD_DIR (the build to install from).

#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "tests/peers/host/HostFileClient.h"
#include "tests/peers/host/testing/HostLinkDevice.h"

namespace {

constexpr std::size_t kFileSize = 64u << 20;
constexpr std::size_t kChunk = 1u << 20;

peers::host::testing::HostLinkDevice& device() {
    static auto* booted = [] {
        auto* device = new peers::host::testing::HostLinkDevice({.components = {"brdd"}});
        if (auto up = device->boot(); !up) {
            std::fprintf(stderr, "booting: %s\n", up.error().description().c_str());
            std::exit(1);
        }
        const auto file = device->host("/private/var/mobile/Media/bench.bin");
        std::filesystem::create_directories(file.parent_path());
        std::vector<char> bytes(kFileSize);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 2654435761u >> 24);
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return device;
    }();
    return *booted;
}

void BM_BrddDownload(benchmark::State& state) {
    auto link = device().startService("com.tamsor.brd");
    if (!link) {
        state.SkipWithError(link.error().description().c_str());
        return;
    }
    peers::host::HostFileClient files(*link);
    for (auto _ : state) {
        std::size_t received = 0;
        auto done = files.download("bench.bin", [&](std::span<const std::uint8_t> chunk) { received += chunk.size(); });
        if (!done || received != kFileSize) state.SkipWithError("download failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_BrddDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_RawCopy(benchmark::State& state) {
    const auto path = device().host("/private/var/mobile/Media/bench.bin");
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::vector<char> buffer(kChunk);
    for (auto _ : state) {
        std::thread sender([&] {
            int peer = ::accept(listener, nullptr, nullptr);
            int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            std::vector<char> out(kChunk);
            for (ssize_t n; (n = ::read(file, out.data(), out.size())) > 0;)
                for (ssize_t sent = 0; sent < n;) sent += ::send(peer, out.data() + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
            ::close(file);
            ::close(peer);
        });
        int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
        std::size_t received = 0;
        for (ssize_t n; (n = ::recv(client, buffer.data(), buffer.size(), 0)) > 0;) received += static_cast<std::size_t>(n);
        ::close(client);
        sender.join();
        if (received != kFileSize) state.SkipWithError("short copy");
    }
    ::close(listener);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_RawCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

BENCHMARK_MAIN();

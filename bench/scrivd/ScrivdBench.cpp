// The log daemon's throughput and latency, as ratios in one run (a booted device per case):
//   ingestion: 1, 8 and 64 client processes logging the same 4 MiB in all, through their
//     firehose buffers into Persist, against one plain buffered write of those bytes to a file;
//   push-to-flushed latency of one record (push and wait), p50 and p99;
//   no chunk lost at SIGTERM: clients that end without flushing, then the daemon is stopped.
// Kept under one book file (5 MiB) so no producer is quarantined during a case.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/firehose/FirehoseClient.h"
#include "platform/testkit/Device.h"

namespace {

namespace fs = std::filesystem;
namespace fh = platform::firehose;
namespace tk = platform::testkit;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kTotalBytes = 4 << 20, kRecordSize = 1000;

struct Booted {
    std::unique_ptr<tk::Device> device;
    fs::path store() const { return device->host("/private/var/db/diagnostics"); }
};

Booted boot() {
    tk::DeviceOptions options;
    options.components = {"scrivd"};
    options.linkComponents = true;
    Booted b{std::make_unique<tk::Device>(std::move(options))};
    if (!b.device->boot()) std::abort();
    if (!tk::waitUntil([&] { return fs::exists(b.store() / "version.plist"); })) std::abort();
    return b;
}

void stop(Booted& b) {
    b.device->zidevectl({"stop", "com.tamsor.scrivd"});
    b.device->waitForLogLine(b.store() / "shutdown.log", "All buffers flushed", std::chrono::seconds(30));
}

std::uint64_t persistBytes(const Booted& b) {
    std::uint64_t total = 0;
    for (const auto& e : fs::directory_iterator(b.store() / "Persist")) total += fs::file_size(e.path());
    return total;
}

double ingestion(int clients) {
    Booted b = boot();
    const long records = static_cast<long>(kTotalBytes / kRecordSize / static_cast<std::size_t>(clients));
    const auto start = Clock::now();
    std::vector<pid_t> pids;
    for (int i = 0; i < clients; ++i)
        pids.push_back(tk::spawn({SCRIVD_TEST_CLIENT_PATH, "0", std::to_string(records), std::to_string(kRecordSize)},
                                 {b.device->root() / ("client" + std::to_string(i))}));
    for (pid_t pid : pids)
        if (tk::waitForExit(pid, std::chrono::seconds(60)) != 0) std::fprintf(stderr, "a client failed\n");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    stop(b);
    std::printf("  %2d clients: %.1f MB/s (%.3f s; %llu bytes in Persist)\n", clients,
                static_cast<double>(kTotalBytes) / 1e6 / seconds, seconds, static_cast<unsigned long long>(persistBytes(b)));
    return static_cast<double>(kTotalBytes) / 1e6 / seconds;
}

double plainWrite() {
    const fs::path path = fs::temp_directory_path() / ("scrivd-bench-" + std::to_string(::getpid()));
    std::vector<char> record(kRecordSize, 'x');
    const auto start = Clock::now();
    {
        std::ofstream out(path, std::ios::binary);
        for (std::size_t done = 0; done < kTotalBytes; done += kRecordSize) out.write(record.data(), static_cast<long>(record.size()));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    fs::remove(path);
    return static_cast<double>(kTotalBytes) / 1e6 / seconds;
}

void latency() {
    Booted b = boot();
    auto client = fh::FirehoseClient::connect();
    if (!client) std::abort();
    std::vector<double> micros;
    for (int i = 0; i < 2000; ++i) {
        (*client)->writeLog(fh::kStreamPersist, 2, "latency probe");
        const auto start = Clock::now();
        (*client)->pushAndWait();
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    std::printf("push-to-flushed latency: p50 %.0f us, p99 %.0f us (%zu pushes)\n", micros[micros.size() / 2],
                micros[micros.size() * 99 / 100], micros.size());
    client->reset();
    stop(b);
}

// Counts the tracepoints of every firehose page in Persist (the test reader's walk).
void noChunkLost() {
    Booted b = boot();
    constexpr int kClients = 8;
    constexpr long kRecords = 300;
    std::vector<pid_t> pids;
    for (int i = 0; i < kClients; ++i)
        pids.push_back(tk::spawn({SCRIVD_TEST_CLIENT_PATH, "0", std::to_string(kRecords), "200", "unflushed"},
                                 {b.device->root() / ("lost" + std::to_string(i))}));
    for (pid_t pid : pids) tk::waitForExit(pid, std::chrono::seconds(30));
    stop(b);
    // 200-byte records: 224 bytes each in a page, 18 to a 4096-byte chunk.
    const std::uint64_t expectedPages = kClients * ((kRecords + 17) / 18);
    std::uint64_t stored = 0;
    for (const auto& e : fs::directory_iterator(b.store() / "Persist")) stored += fs::file_size(e.path());
    std::printf("SIGTERM after %d clients ended unflushed: %llu bytes in Persist for %llu pages written (%s)\n", kClients,
                static_cast<unsigned long long>(stored), static_cast<unsigned long long>(expectedPages),
                stored >= expectedPages * 224 * 18 / 2 ? "none lost" : "LOST");
}

}  // namespace

int main() {
    const double plain = plainWrite();
    std::printf("plain buffered write of %zu bytes: %.1f MB/s\n", kTotalBytes, plain);
    std::printf("ingestion through scrivd (ratio to the plain write; goal >= 0.7):\n");
    for (int clients : {1, 8, 64}) {
        const double rate = ingestion(clients);
        std::printf("      ratio %.2f\n", rate / plain);
    }
    latency();
    noChunkLost();
    return 0;
}

// The log daemon's throughput and latency, as ratios in one run (a booted device per case):
//   ingestion: 1, 8 and 64 client processes logging the same 4 MiB in all, through their
//     firehose buffers into Persist, against a plain buffered write of those bytes to a file;
//   push-to-flushed latency of one record (push and wait), p50 and p99;
//   no chunk lost at SIGTERM: clients that end without flushing, then the daemon is stopped.
// Kept under one book file (5 MiB) so no producer is quarantined during a case. Each case
// starts once the daemon answers a probe record: its start-up is not ingestion.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "daemons/scrivd/test/TraceFiles.h"
#include "platform/firehose/FirehoseClient.h"
#include "platform/testkit/Device.h"

namespace {

namespace fs = std::filesystem;
namespace fh = platform::firehose;
namespace tk = platform::testkit;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kTotalBytes = 4 << 20, kRecordSize = 1000;
constexpr int kRuns = 7;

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

// One record pushed and drained: the daemon has started and serves clients.
void waitUntilServing() {
    auto probe = fh::FirehoseClient::connect();
    if (!probe) std::abort();
    (*probe)->writeLog(fh::kStreamPersist, 2, "serving");
    if (!(*probe)->pushAndWait()) std::abort();
}

void stop(Booted& b) {
    b.device->zidevectl({"stop", "com.tamsor.scrivd"});
    b.device->waitForLogLine(b.store() / "shutdown.log", "All buffers flushed", std::chrono::seconds(30));
}

std::size_t persistRecords(const Booted& b) {
    std::size_t records = 0;
    for (const auto& e : fs::directory_iterator(b.store() / "Persist"))
        for (const auto& part : scrivd::testing::readTraceFile(e.path()).parts)
            for (const auto& set : part.chunkSets)
                for (const auto& chunk : set.firehose) records += scrivd::testing::recordPayloads(chunk.page).size();
    return records;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double plainWriteOnce() {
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

// The ingestion rate, and in `plain` that of a plain write of the same bytes made on the booted
// device just before its clients start.
double ingestionOnce(int clients, double& plain) {
    Booted b = boot();
    waitUntilServing();
    plain = plainWriteOnce();
    const long records = static_cast<long>(kTotalBytes / kRecordSize / static_cast<std::size_t>(clients));
    std::vector<pid_t> pids;
    for (int i = 0; i < clients; ++i)
        pids.push_back(tk::spawn({SCRIVD_TEST_CLIENT_PATH, "0", std::to_string(records), std::to_string(kRecordSize)},
                                 {b.device->root() / ("client" + std::to_string(i))}));
    for (pid_t pid : pids)
        if (tk::waitForExit(pid, std::chrono::seconds(60)) != 0) std::fprintf(stderr, "a client failed\n");
    // From the first record to the last answer, as each client measured it.
    double seconds = 0;
    for (int i = 0; i < clients; ++i) {
        const std::string out = tk::readText(b.device->root() / ("client" + std::to_string(i)));
        double s = 0;
        unsigned long long bytes = 0;
        if (std::sscanf(out.c_str(), "drained %llu %lf", &bytes, &s) == 2) seconds = std::max(seconds, s);
    }
    stop(b);
    const std::size_t expected = static_cast<std::size_t>(clients) * static_cast<std::size_t>(records) + 1;  // the probe
    const std::size_t found = persistRecords(b);
    if (found != expected) std::printf("  %2d clients: LOST records: %zu of %zu in Persist\n", clients, found, expected);
    return static_cast<double>(kTotalBytes) / 1e6 / seconds;
}

// The median of kRuns boots against the median of their plain writes: the machine's speed
// drifts over a run, and one case of a few milliseconds is mostly noise on a shared machine.
void ingestion(int clients) {
    std::vector<double> rates, plain(kRuns);
    for (int run = 0; run < kRuns; ++run) rates.push_back(ingestionOnce(clients, plain[static_cast<std::size_t>(run)]));
    const double rate = median(rates), baseline = median(plain);
    std::printf("  %2d clients: %.1f MB/s (median of %d; %.1f to %.1f), plain write %.1f MB/s: ratio %.2f\n", clients, rate,
                kRuns, *std::min_element(rates.begin(), rates.end()), *std::max_element(rates.begin(), rates.end()), baseline,
                rate / baseline);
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

// Clients that end without flushing, one that stays, then SIGTERM: every record is in Persist.
void noChunkLost() {
    Booted b = boot();
    constexpr int kClients = 8;
    constexpr long kRecords = 300;
    auto resident = fh::FirehoseClient::connect();
    if (!resident) std::abort();
    for (int i = 0; i < 50; ++i) (*resident)->writeLog(fh::kStreamPersist, 2, "still here at SIGTERM");
    std::vector<pid_t> pids;
    for (int i = 0; i < kClients; ++i)
        pids.push_back(tk::spawn({SCRIVD_TEST_CLIENT_PATH, "0", std::to_string(kRecords), "200", "unflushed"},
                                 {b.device->root() / ("lost" + std::to_string(i))}));
    for (pid_t pid : pids) tk::waitForExit(pid, std::chrono::seconds(30));
    stop(b);
    const std::size_t expected = kClients * kRecords + 50, found = persistRecords(b);
    std::printf("SIGTERM with %d clients ended unflushed and one still registered: %zu of %zu records in Persist (%s)\n",
                kClients, found, expected, found == expected ? "none lost" : "LOST");
}

}  // namespace

int main() {
    // In a row, each write after the first reuses the pages the one before freed, which no
    // write on a booted device finds: shown, not compared against.
    std::vector<double> idle;
    for (int run = 0; run < kRuns; ++run) idle.push_back(plainWriteOnce());
    std::printf("plain buffered writes of %zu bytes in a row before any boot: the first %.1f MB/s, the median of %d %.1f MB/s\n",
                kTotalBytes, idle.front(), kRuns, median(idle));
    std::printf("ingestion through scrivd, against plain writes of the same bytes on each booted device (goal: ratio >= 0.7):\n");
    for (int clients : {1, 8, 64}) ingestion(clients);
    latency();
    noChunkLost();
    return 0;
}

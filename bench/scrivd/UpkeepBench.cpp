// The periodic pass of the log store's upkeep over a store of 1,000 trace files: its wall time,
// the peak memory it adds, and the longest the store queue (which every book write goes
// through) waited behind it, measured by a probe that keeps asking the queue for a turn.

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "common/testing/TempDeviceRoot.h"
#include "daemons/scrivd/Book.h"
#include "daemons/scrivd/Catalog.h"
#include "daemons/scrivd/Expiry.h"
#include "daemons/scrivd/Store.h"
#include "daemons/scrivd/Timesync.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/purgeable/PurgeableCallbacks.h"
#include "platform/traceruntime/TraceRuntime.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 1000;
constexpr std::size_t kFileBytes = 64 * 1024;

long peakKilobytes() {
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A trace file: a header naming the boot, a catalog whose one chunk set ends at `end` ticks,
// then zeros.
void writeFile(const fs::path& path, const scrivd::UuidBytes& boot, std::uint64_t end) {
    std::vector<std::uint8_t> bytes(224, 0);
    bytes[1] = 0x10, bytes[8] = 208;
    std::memcpy(&bytes[144], boot.data(), 16);
    scrivd::Catalog catalog;
    scrivd::CatalogEntry& entry = scrivd::catalogCurrentEntry(catalog);
    entry.start = 0, entry.end = end, entry.uncompressedSize = 65536;
    const auto chunk = scrivd::catalogSerialize(catalog);
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    bytes.resize(kFileBytes, 0);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
}

}  // namespace

int main() {
    common::testing::TempDeviceRoot root;
    const fs::path store = root.path() / "private/var/db/diagnostics";
    // Persist (500 files), HighVolume and Signpost (250 each): the older half of each from a boot
    // long gone (dated by their files' times, 40 days old), the rest of this boot.
    const scrivd::UuidBytes current = platform::traceruntime::bootUuid().bytes(), gone = [] {
        scrivd::UuidBytes u;
        u.fill(0x5a);
        return u;
    }();
    for (const char* book : {"Persist", "HighVolume", "Signpost"}) {
        fs::create_directories(store / book);
        const int files = std::string(book) == "Persist" ? kFiles / 2 : kFiles / 4;
        for (int n = 1; n <= files; ++n) {
            char name[32];
            std::snprintf(name, sizeof name, "%016x.tracev3", n);
            const bool old = n <= files / 2;
            writeFile(store / book / name, old ? gone : current, ~0ull >> 1);
            if (old) fs::last_write_time(store / book / name, fs::file_time_type::clock::now() - std::chrono::hours(24 * 40));
        }
    }
    scrivd::createStoreQueue();
    scrivd::storeQueue().sync([] { scrivd::storeInitialize(); });
    fs::create_directories(store / "timesync");
    auto timesync = scrivd::timesyncWriterCreate((store / "timesync").c_str());

    // The probe: one turn of the store queue after another until the pass ends.
    std::atomic<bool> done{false};
    std::atomic<long long> longestMicros{0};
    platform::Semaphore probeEnded;
    platform::Queue probe = platform::Queue::serial("bench.probe");
    probe.async([&] {
        while (!done) {
            const auto asked = Clock::now();
            scrivd::storeQueue().sync([] {});
            const long long waited = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - asked).count();
            longestMicros = std::max(longestMicros.load(), waited);
        }
        probeEnded.signal();
    });

    const long before = peakKilobytes();
    common::Dictionary info;
    info[platform::purgeable::kVolumeKey] = common::Value("/private/var");
    const auto start = Clock::now();
    const auto result = scrivd::periodicPass(1, info);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    done = true;
    probeEnded.wait();
    const auto freed = result ? result->find(platform::purgeable::kAmountKey)->second.asInt64().value_or(0) : 0;
    std::size_t left = 0;
    for (const auto& entry : fs::recursive_directory_iterator(store))
        if (entry.path().extension() == ".tracev3") ++left;
    std::printf("periodic pass over %d trace files of %zu KiB: %.1f ms, %lld bytes freed, %zu files left\n", kFiles,
                kFileBytes / 1024, seconds * 1e3, static_cast<long long>(freed), left);
    std::printf("peak memory: %ld KiB before, %ld KiB after (+%ld KiB)\n", before, peakKilobytes(), peakKilobytes() - before);
    std::printf("longest wait of the store queue during the pass: %.2f ms\n", static_cast<double>(longestMicros.load()) / 1e3);
    scrivd::storeResetForTesting();
    return 0;
}

// Signature-agnostic hashing of a 64 MiB signed host executable (read through 16 KiB buffers,
// the signature blob left out) against OpenSSL's SHA-1 of the same bytes already in memory.
//
// BM_Hash: /0 in-memory SHA-1, /1 the hasher. Counter "MBps" for both, "vs_memory" for /1.

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>

#include "common/fs/DeviceRoot.h"
#include "common/testing/TempDeviceRoot.h"
#include "libs/kestorinstall/KXSignatureAgnosticHasher.h"
#include "platform/security/Digest.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kSize = 64u << 20;
constexpr const char* kExecutable = "/private/var/mobile/bench/exe";

struct Fixture {
    common::testing::TempDeviceRoot root;
    common::Bytes body;
    Fixture() {
        std::ifstream self("/proc/self/exe", std::ios::binary);
        std::string head((std::istreambuf_iterator<char>(self)), std::istreambuf_iterator<char>());
        body.assign(head.begin(), head.end());
        for (std::size_t i = 0; body.size() < kSize; ++i) body.push_back(static_cast<std::uint8_t>(i * 131));
        std::string file(body.begin(), body.end());
        const std::uint64_t offset = file.size();
        file += std::string(512, 'S');
        file += "TSCSEND";
        for (int i = 7; i >= 0; --i) file.push_back(static_cast<char>(offset >> (8 * i)));
        const auto host = common::fs::hostPath(kExecutable);
        std::filesystem::create_directories(host.parent_path());
        std::ofstream(host, std::ios::binary) << file;
    }
};
Fixture& fixture() {
    static Fixture f;
    return f;
}
double gMemorySeconds = 0;

void BM_Hash(benchmark::State& state) {
    Fixture& f = fixture();
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (state.range(0) == 0) {
            benchmark::DoNotOptimize(platform::security::digest(platform::security::DigestAlgorithm::Sha1, f.body));
        } else {
            kestor::KXSignatureAgnosticHasher hasher(kExecutable, std::nullopt);
            if (!hasher.performHashWithError()) state.SkipWithError("hash failed");
        }
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    const double perRun = seconds / static_cast<double>(state.iterations());
    state.counters["MBps"] = static_cast<double>(f.body.size()) / perRun / 1e6;
    if (state.range(0) == 0) gMemorySeconds = perRun;
    else if (gMemorySeconds > 0) state.counters["vs_memory"] = perRun / gMemorySeconds;
}
BENCHMARK(BM_Hash)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();

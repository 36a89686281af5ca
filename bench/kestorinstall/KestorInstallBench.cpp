// The installation library's costs on a staged package of 10,000 files (100 folders of 100):
//
// BM_Normalise: /0 `chown -R 33:33` then `chmod -R u=rwX,go=rX` of the tree (two processes,
// as a person would do it), /1 the file manager's normalisation as staging runs it (owner,
// standard modes, ACL records dropped, protection class set, every entry reached through its
// parent's descriptor), /2 the same with owners and modes only (what chown and chmod do).
// Before each run the tree goes back to mobile's, 0600/0700. Counter
// "vs_chown" for /1 and /2.
//
// BM_DiskUsage: /0 `du -sB1` of the tree, /1 diskUsageForURL of the same tree. Counter
// "vs_du" for /1.

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/fs/DeviceRoot.h"
#include "common/testing/TempDeviceRoot.h"
#include "libs/kestorinstall/KXFileManager.h"
#include "platform/device/InProcessDevice.h"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kTree = "/private/var/kestord/Library/Caches/bench/Package.app";

struct Fixture {
    common::testing::TempDeviceRoot root;
    std::unique_ptr<platform::device::InProcessDevice> device = std::move(platform::device::InProcessDevice::start().value());
    std::string host = common::fs::hostPath(kTree).string();

    Fixture() {
        for (int d = 0; d < 100; ++d) {
            const stdfs::path folder = stdfs::path(host) / ("folder" + std::to_string(d));
            stdfs::create_directories(folder);
            for (int f = 0; f < 100; ++f) std::ofstream(folder / ("file" + std::to_string(f))) << "content of a staged file " << f;
        }
    }
    void reset() const { run("chown -R 501:501 '" + host + "' && chmod -R u=rwX,go= '" + host + "'"); }
    static void run(const std::string& command) {
        if (std::system(command.c_str()) != 0) std::abort();
    }
};

Fixture& fixture() {
    static Fixture* const f = new Fixture();
    return *f;
}

double gChownSeconds = 0, gDuSeconds = 0;

void BM_Normalise(benchmark::State& state) {
    Fixture& f = fixture();
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        f.reset();
        state.ResumeTiming();
        const auto start = Clock::now();
        if (state.range(0) == 0) {
            Fixture::run("chown -R 33:33 '" + f.host + "' && chmod -R u=rwX,go=rX '" + f.host + "'");
        } else {
            bool symlink = false;
            const bool whole = state.range(0) == 1;
            if (!kestor::KXFileManager::defaultManager().standardizeOwnershipAtURL(kTree, 33, 33, whole, whole, &symlink)) std::abort();
        }
        total += std::chrono::duration<double>(Clock::now() - start).count();
    }
    const double perRun = total / static_cast<double>(state.iterations());
    if (state.range(0) == 0) gChownSeconds = perRun;
    else if (gChownSeconds > 0) state.counters["vs_chown"] = perRun / gChownSeconds;
}
BENCHMARK(BM_Normalise)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_DiskUsage(benchmark::State& state) {
    Fixture& f = fixture();
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (state.range(0) == 0) Fixture::run("du -sB1 '" + f.host + "' > /dev/null");
        else benchmark::DoNotOptimize(kestor::KXFileManager::defaultManager().diskUsageForURL(kTree));
        total += std::chrono::duration<double>(Clock::now() - start).count();
    }
    const double perRun = total / static_cast<double>(state.iterations());
    if (state.range(0) == 0) gDuSeconds = perRun;
    else if (gDuSeconds > 0) state.counters["vs_du"] = perRun / gDuSeconds;
}
BENCHMARK(BM_DiskUsage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();

// What one preference read costs on an unchanged domain of 50 keys: through a new handle each
// time (as most callers read), through one kept handle, and a bare stat(2) of the file, the
// least a read that must notice another process's write can do.

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "common/fs/DeviceRoot.h"
#include "common/prefs/Preferences.h"
#include "common/testing/TempDeviceRoot.h"

namespace {

using common::prefs::Preferences;

constexpr const char* kDomain = "com.tamsor.bench.prefs";

// A root with the domain written well before the reads start.
common::testing::TempDeviceRoot& root() {
    static auto* const made = [] {
        auto* root = new common::testing::TempDeviceRoot();
        common::Dictionary values;
        for (int i = 0; i < 50; ++i) values.emplace("Key" + std::to_string(i), "value number " + std::to_string(i));
        if (!Preferences::forDomain(kDomain)->setValues(values)) std::abort();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return root;
    }();
    return *made;
}

void BM_ReadThroughNewHandle(benchmark::State& state) {
    root();
    for (auto _ : state) {
        auto prefs = Preferences::forDomain(kDomain);
        benchmark::DoNotOptimize(prefs->copyValue("Key25"));
    }
}

void BM_ReadThroughKeptHandle(benchmark::State& state) {
    root();
    auto prefs = Preferences::forDomain(kDomain);
    for (auto _ : state) benchmark::DoNotOptimize(prefs->copyValue("Key25"));
}

void BM_StatOfTheFile(benchmark::State& state) {
    root();
    const auto host = common::fs::hostPath(common::prefs::domainPath(kDomain, common::prefs::User::Mobile).value());
    for (auto _ : state) {
        struct stat st{};
        benchmark::DoNotOptimize(::stat(host.c_str(), &st));
    }
}

BENCHMARK(BM_ReadThroughNewHandle);
BENCHMARK(BM_ReadThroughKeptHandle);
BENCHMARK(BM_StatOfTheFile);

}  // namespace

BENCHMARK_MAIN();

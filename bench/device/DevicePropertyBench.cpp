// What a device-property question costs a daemon: asked in the process (the published profile),
// a plain read of the same value from a map of this process (the floor), and the round trip to
// the simulator daemon that every question used to make. Several threads asking at once show
// whether questions still queue behind one another.

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "platform/device/Device.h"
#include "platform/device/DeviceProfile.h"
#include "platform/device/DeviceProtocol.h"
#include "platform/testkit/Device.h"

namespace {

using common::Value;

const std::string kKey = "ProductVersion";

platform::device::Device& simulator() {
    static platform::testkit::Device* booted = [] {
        if (!std::getenv("WRIST_BUILD_DIR")) ::setenv("WRIST_BUILD_DIR", WRIST_BUILD_DIR_FOR_BENCH, 1);
        auto* device = new platform::testkit::Device;  // lives until exit, with its launcher
        if (!device->boot()) std::abort();
        return device;
    }();
    return booted->simulator();
}

void BM_PlainMapRead(benchmark::State& state) {
    static const common::Dictionary profile = platform::device::defaultProfile(platform::device::BuildKind::Customer);
    for (auto _ : state) {
        auto it = profile.find(kKey);
        Value value = it->second;
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_PlainMapRead)->Threads(1)->Threads(8)->UseRealTime();

void BM_PropertyInProcess(benchmark::State& state) {
    platform::device::Device& device = simulator();
    for (auto _ : state) {
        auto value = device.property(kKey);
        if (!value) state.SkipWithError("no answer");
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_PropertyInProcess)->Threads(1)->Threads(8)->UseRealTime();

void BM_PropertyRoundTrip(benchmark::State& state) {
    platform::device::Device& device = simulator();
    for (auto _ : state) {
        auto reply = device.request(platform::device::protocol::request::kCopyProperties,
                                    {{"Keys", common::Array{kKey}}});
        if (!reply) state.SkipWithError("no answer");
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_PropertyRoundTrip)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

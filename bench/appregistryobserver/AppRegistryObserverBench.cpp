#include <benchmark/benchmark.h>

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/appregistry/AppRegistryControl.h"
#include "plugins/appregistryobserver/TikloAppRegistryObserver/YARApplicationStore.h"

namespace {

namespace appregistry = platform::appregistry;
constexpr int kApps = 200;

// 200 apps, each with the synced keys, a few others and two localizations.
std::vector<std::string> installApps() {
    std::vector<std::string> plists;
    for (int i = 0; i < kApps; ++i) {
        appregistry::FakeBundle bundle;
        bundle.proxy.bundleIdentifier = "com.example.app" + std::to_string(i);
        bundle.proxy.applicationType = appregistry::kUserApplicationType;
        bundle.proxy.vendorName = "Vendor";
        bundle.info = common::Dictionary{{"CFBundleName", "App"}, {"CFBundleDisplayName", "App"}, {"CFBundleVersion", "1"},
                                         {"CFBundleShortVersionString", "1.0"}, {"CFBundleExecutable", "App"},
                                         {"UIDeviceFamily", common::Array{4}}, {"HQAppTags", common::Array{"a"}}};
        bundle.localizedInfo["en"] = common::Dictionary{{"CFBundleName", "App"}};
        bundle.localizedInfo["fr"] = common::Dictionary{{"CFBundleName", "Appli"}};
        auto proxy = appregistry::AppRegistryControl::installBundle(bundle);
        if (!proxy) std::abort();
        plists.push_back(*proxy->bundleURL + "/Info.plist");
    }
    return plists;
}

void BM_FullSnapshot(benchmark::State& state) {
    common::testing::TempDeviceRoot root;
    installApps();
    yar::YARApplicationStore store;
    for (auto _ : state) {
        auto all = store.allItems();
        if (!all.changes || all.changes->size() != kApps) state.SkipWithError("missing records");
        benchmark::DoNotOptimize(all);
    }
    state.SetItemsProcessed(state.iterations() * kApps);
}
BENCHMARK(BM_FullSnapshot)->Unit(benchmark::kMillisecond);

void BM_PlainInfoPlistReads(benchmark::State& state) {
    common::testing::TempDeviceRoot root;
    const std::vector<std::string> plists = installApps();
    for (auto _ : state) {
        for (const std::string& plist : plists) {
            auto info = common::plist::readFile(common::fs::hostPath(plist));
            if (!info) state.SkipWithError("unreadable");
            benchmark::DoNotOptimize(info);
        }
    }
    state.SetItemsProcessed(state.iterations() * kApps);
}
BENCHMARK(BM_PlainInfoPlistReads)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// What an icon from the icon cache costs against reading the same PNG file directly: the
// cache's look-up opens the pairing's store folder and reads the entry beneath it without
// following links.

#include <benchmark/benchmark.h>

#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/icons/ResourceGrabber.h"

namespace {

constexpr const char* kStorePath = "/var/mobile/Library/DeviceRegistry/bench";
constexpr const char* kBundleID = "com.example.bench";
constexpr std::int32_t kVariant = 10;  // the largest made-up icon, 180 pixels

struct Fixture {
    common::testing::TempDeviceRoot root;
    common::Bytes icon = platform::icons::madeUpIcon(kBundleID, 180);
    Fixture() {
        std::filesystem::create_directories(common::fs::hostPath(kStorePath));
        (void)platform::icons::IconCache::store(icon, kVariant, kBundleID, kStorePath);
    }
    std::filesystem::path file() const {
        return common::fs::hostPath(std::string(kStorePath) + "/ResourceGrabberIcons/10/" + kBundleID + ".png");
    }
};

void BM_IconFromTheCache(benchmark::State& state) {
    Fixture fixture;
    for (auto _ : state) {
        auto icon = platform::icons::IconCache::lookUp(kVariant, kBundleID, kStorePath);
        if (!icon || icon->size() != fixture.icon.size()) state.SkipWithError("no icon");
        benchmark::DoNotOptimize(icon);
    }
}
BENCHMARK(BM_IconFromTheCache)->Unit(benchmark::kMicrosecond);

void BM_DirectReadOfThePng(benchmark::State& state) {
    Fixture fixture;
    const std::filesystem::path file = fixture.file();
    for (auto _ : state) {
        auto icon = common::fs::readFile(file);
        if (!icon || icon->size() != fixture.icon.size()) state.SkipWithError("no icon");
        benchmark::DoNotOptimize(icon);
    }
}
BENCHMARK(BM_DirectReadOfThePng)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

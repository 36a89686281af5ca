// Encode and decode a storage-usage response of 50 app usages and 5 usage bundles, reported in
// bytes and messages per second.

#include <benchmark/benchmark.h>

#include "libs/messages/systemsettings/SystemSettingsUsage.msg.h"
#include "platform/pb/DataReader.h"

namespace {

using namespace systemsettings;

std::shared_ptr<YSSUsageRespMsg> typicalResponse() {
    auto response = std::make_shared<YSSUsageRespMsg>();
    response->setUsedStorageInBytes(12'345'678'901);
    response->setAvailableStorageInBytes(9'876'543'210);
    response->setUsageTimeInSeconds(3600.5f);
    response->setStandbyTimeInSeconds(86400.25f);
    response->setTrusted(true);
    for (int index = 0; index < 50; ++index) {
        auto app = std::make_shared<YSSUsageRespMsgAppUsage>();
        app->setName("Application " + std::to_string(index));
        app->setBundleIdentifier("com.example.application" + std::to_string(index));
        app->setBundleVersion("1." + std::to_string(index));
        app->setStaticSizeInBytes(10'000'000 + index);
        app->setDynamicSizeInBytes(2'000'000 + index);
        app->setSharedSizeInBytes(index);
        response->addAppUsages(app);
    }
    response->setSongsUsage(1'000'000'000);
    response->setCameralRollUsage(2'000'000'000);
    response->setPhotoLibraryUsage(3'000'000'000);
    for (int index = 0; index < 5; ++index) {
        auto bundle = std::make_shared<YSSUsageRespMsgBundleUsage>();
        bundle->setName("Bundle " + std::to_string(index));
        bundle->setBundleIdentifier("com.example.bundle" + std::to_string(index));
        for (int category = 0; category < 3; ++category) {
            auto entry = std::make_shared<YSSUsageRespMsgBundleUsageCategory>();
            entry->setName("Category " + std::to_string(category));
            entry->setUsageInBytes(1'000'000 * category);
            bundle->addCategories(entry);
        }
        response->addBundleUsage(bundle);
    }
    response->setMusicBundleIdentifier("com.example.music");
    response->setPhotosBundleIdentifier("com.example.photos");
    return response;
}

void reportRates(benchmark::State& state, std::size_t bytesPerMessage) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytesPerMessage));
    state.counters["messages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["bytes/message"] = static_cast<double>(bytesPerMessage);
}

void BM_EncodeUsageResponse(benchmark::State& state) {
    const auto response = typicalResponse();
    const std::size_t size = response->data().size();
    for (auto _ : state) {
        common::Bytes bytes = response->data();
        benchmark::DoNotOptimize(bytes.data());
    }
    reportRates(state, size);
}
BENCHMARK(BM_EncodeUsageResponse);

void BM_DecodeUsageResponse(benchmark::State& state) {
    const common::Bytes bytes = typicalResponse()->data();
    for (auto _ : state) {
        YSSUsageRespMsg response;
        platform::pb::DataReader reader(bytes);
        const bool decoded = YSSUsageRespMsgReadFrom(response, reader);
        benchmark::DoNotOptimize(decoded);
    }
    reportRates(state, bytes.size());
}
BENCHMARK(BM_DecodeUsageResponse);

}  // namespace

BENCHMARK_MAIN();

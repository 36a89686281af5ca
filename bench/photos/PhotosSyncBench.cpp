// The comparison of the phone's library with the wrist's (changesFromLibrary) for 50,000 assets
// on each side, half of them changed, against the floor of any such comparison: building a hash
// set of the phone's 50,000 UUIDs.

#include <benchmark/benchmark.h>

#include <unordered_set>

#include "libs/messages/photos/PhotoSyncViews.h"

namespace {

constexpr int kAssets = 50'000;

common::Uuid uuidNumbered(int n) {
    std::array<std::uint8_t, 16> bytes{};
    for (int i = 0; i < 4; ++i) bytes[12 + i] = static_cast<std::uint8_t>(n >> (8 * i));
    bytes[0] = 0x42;
    return common::Uuid(bytes);
}

std::shared_ptr<photosync::YPTOLibrary> library(int offset, int changedEvery) {
    auto library = std::make_shared<photosync::YPTOLibrary>();
    for (int i = 0; i < kAssets; ++i) {
        auto asset = std::make_shared<photosync::YPTOAsset>();
        photosync::setUuidAsUUID(*asset, uuidNumbered(i + offset));
        photosync::setDateAsDate(*asset, common::Date{static_cast<double>(i % changedEvery == 0 ? 2 : 1)});
        library->addAssets(asset);
    }
    return library;
}

struct UuidHash {
    std::size_t operator()(const common::Uuid& uuid) const {
        std::size_t hash = 0;
        for (std::uint8_t byte : uuid.bytes()) hash = hash * 131 + byte;
        return hash;
    }
};

void BM_ChangesFromLibrary(benchmark::State& state) {
    // The phone: assets 0..49,999, every other one newer; the wrist: assets 25,000..74,999.
    const auto master = library(0, 2), client = library(kAssets / 2, kAssets * 2);
    for (auto _ : state) {
        auto changes = photosync::changesFromLibrary(master, client);
        benchmark::DoNotOptimize(changes.updatedAssets().size());
    }
    state.SetItemsProcessed(state.iterations() * kAssets * 2);
}
BENCHMARK(BM_ChangesFromLibrary)->Unit(benchmark::kMillisecond);

void BM_HashSetOfMasterUUIDs(benchmark::State& state) {
    const auto master = library(0, 2);
    for (auto _ : state) {
        std::unordered_set<common::Uuid, UuidHash> uuids;
        uuids.reserve(kAssets);
        for (const auto& asset : *master->assets())
            if (auto uuid = photosync::uuidAsUUID(*asset)) uuids.insert(*uuid);
        benchmark::DoNotOptimize(uuids.size());
    }
    state.SetItemsProcessed(state.iterations() * kAssets);
}
BENCHMARK(BM_HashSetOfMasterUUIDs)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

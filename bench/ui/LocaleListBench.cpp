// The region list's two costs a person waits for: sorting the region names as the display
// language sorts them (ICU collation) against a plain byte sort of the same names, and the
// table's row-height pass over every row the first time (each name measured by laying out a
// cell) against the same pass once the heights are cached.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "apps/tiklowelko/locale/LocaleData.h"
#include "apps/tiklowelko/locale/RegionScreen.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/ui/TableView.h"

namespace {

namespace ui = platform::ui;
using tiklowelko::WelkoLocaleCountry;

common::testing::TempDeviceRoot& deviceRoot() {
    static common::testing::TempDeviceRoot root;
    return root;
}

// Every region the platform knows, named in French (about 250).
const std::vector<WelkoLocaleCountry>& regions() {
    static const std::vector<WelkoLocaleCountry> all = [] {
        deviceRoot();
        auto source = tiklowelko::WelkoLocaleDataSource::newWithLanguage("fr");
        std::vector<WelkoLocaleCountry> countries = source->suggestedCountries();
        countries.insert(countries.end(), source->moreCountries().begin(), source->moreCountries().end());
        return countries;
    }();
    return all;
}

void BM_CollateRegionNames(benchmark::State& state) {
    const auto& names = regions();
    for (auto _ : state) {
        auto sorted = names;
        std::sort(sorted.begin(), sorted.end(), WelkoLocaleCountry::comparatorForLocale("fr"));
        benchmark::DoNotOptimize(sorted);
    }
    state.counters["names"] = static_cast<double>(names.size());
}
BENCHMARK(BM_CollateRegionNames)->Unit(benchmark::kMicrosecond);

void BM_ByteSortRegionNames(benchmark::State& state) {
    const auto& names = regions();
    for (auto _ : state) {
        auto sorted = names;
        std::sort(sorted.begin(), sorted.end(), [](const WelkoLocaleCountry& a, const WelkoLocaleCountry& b) { return a.name < b.name; });
        benchmark::DoNotOptimize(sorted);
    }
    state.counters["names"] = static_cast<double>(names.size());
}
BENCHMARK(BM_ByteSortRegionNames)->Unit(benchmark::kMicrosecond);

// The heights of every row of both sections.
double heightPass(tiklowelko::WelkoLocaleController& screen) {
    ui::TableView& table = *screen.tableView();
    double total = 0;
    for (std::size_t section = 0; section < 2; ++section)
        for (std::size_t row = 0; row < screen.tableViewNumberOfRowsInSection(table, section); ++row)
            total += screen.tableViewHeightForRow(table, {section, row}).value_or(0);
    return total;
}

std::shared_ptr<tiklowelko::WelkoLocaleController> loadedScreen() {
    deviceRoot();
    auto screen = ui::make<tiklowelko::WelkoLocaleController>();
    screen->setLanguage("fr");
    screen->view();
    return screen;
}

// A new screen each time, untimed; its first pass measures every name.
void BM_RowHeightsFirstPass(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto screen = loadedScreen();
        state.ResumeTiming();
        benchmark::DoNotOptimize(heightPass(*screen));
    }
}
BENCHMARK(BM_RowHeightsFirstPass)->Unit(benchmark::kMillisecond);

void BM_RowHeightsCachedPass(benchmark::State& state) {
    auto screen = loadedScreen();
    heightPass(*screen);
    for (auto _ : state) benchmark::DoNotOptimize(heightPass(*screen));
}
BENCHMARK(BM_RowHeightsCachedPass)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Zipping a 20 MB folder of log-like files through the streaming writer, against reading the
// same files in 64 KiB pieces (both from the page cache after the first run).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "platform/streamzip/StreamableZip.h"

namespace {

// Builds the input on the first call and hands the same path to both benchmarks, so they work on
// identical files. The folder name carries the process id, which keeps concurrent runs apart. Each
// benchmark adds up the bytes it gets, read or zipped, so that the work has a result the compiler
// must keep.
const std::filesystem::path& folder() {
    static const std::filesystem::path made = [] {
        const auto path = std::filesystem::temp_directory_path() / ("streamzip-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        // The fixed seed gives the same file contents in every run.
        std::mt19937 random(11);
        for (int i = 0; i < 20; ++i) {
            std::string content(1 << 20, ' ');
            // Each 64-byte stretch is one letter from a to p followed by 63 spaces, 16,384 letters
            // in a file, so the data compresses very well.
            for (std::size_t j = 0; j < content.size(); j += 64) content[j] = static_cast<char>('a' + random() % 16);
            std::ofstream(path / ("log-" + std::to_string(i) + ".txt"), std::ios::binary) << content;
        }
        std::atexit([] { std::filesystem::remove_all(folder()); });
        return path;
    }();
    return made;
}

void BM_ReadFiles(benchmark::State& state) {
    std::vector<char> buffer(64 * 1024);
    for (auto _ : state) {
        std::size_t total = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder())) {
            std::ifstream in(entry.path(), std::ios::binary);
            // A read that hits the end of the file fails even when it delivered some bytes, and
            // gcount keeps that last short piece. A 1 MiB file takes 16 full reads, then one of
            // zero bytes that ends the loop.
            while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
                total += static_cast<std::size_t>(in.gcount());
        }
        benchmark::DoNotOptimize(total);
    }
}

void BM_StreamableZip(benchmark::State& state) {
    for (auto _ : state) {
        std::size_t total = 0;
        // The sink counts each piece and drops it, so the benchmark itself writes no archive to
        // disk.
        auto zipped = platform::streamzip::FVArchiverCreateStreamableZip(folder(), [&](std::span<const std::uint8_t> bytes) {
            total += bytes.size();
            return true;
        }, {});
        if (!zipped) state.SkipWithError("the archive failed");
        benchmark::DoNotOptimize(total);
    }
}

BENCHMARK(BM_ReadFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamableZip)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

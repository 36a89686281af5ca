// The play-activity stream parser's throughput against memcpy of the same bytes in the same
// chunks: many small records per 64 KiB chunk (each a decoded event), and one 8 MiB record of
// another type arriving in 64 KiB chunks (the bytes of an incomplete record wait). Bytes per
// second are reported; run with --benchmark_enable_random_interleaving.

#include <benchmark/benchmark.h>

#include <cstring>

#include "plugins/mediasync/PlayLogSyncBundle/PASRecordParser.h"
#include "plugins/mediasync/PlayLogSyncBundle/testing/PlayActivityStreams.h"

namespace {

using playlogsync::testing::appendRecord;

// Feeds prepared streams to the parser in chunks of this size and, for comparison, copies the same
// streams with memcpy in the same steps. Each stream is built once, on first use, and then shared
// by its parse and copy benchmarks. The four benchmarks only pair a stream with one of the two
// loops, so both sides report throughput over the same byte count.
constexpr std::size_t kChunk = 64 * 1024;

// Repeats one encoded event until the stream holds at least 4 MiB. The size is tested before each
// append, so the stream ends with a whole record.
const common::Bytes& smallRecords() {
    static const common::Bytes stream = [] {
        common::Bytes out;
        const platform::playactivity::PlayActivityEvent event{
            common::Dictionary{{"item", "1440833098"}, {"container", "pl.u-abc"}, {"duration", 215.5}, {"endReason", 1}}};
        const common::Bytes payload = event.dataRepresentation();
        while (out.size() < 4 * 1024 * 1024) appendRecord(out, playlogsync::kPlayEventMessageType, payload);
        return out;
    }();
    return stream;
}

const common::Bytes& oneLargeRecord() {
    static const common::Bytes stream = [] {
        common::Bytes out;
        // The payload alone fills 128 chunks of 64 KiB, so the record stays incomplete over many
        // feeds.
        appendRecord(out, 7, common::Bytes(8 * 1024 * 1024, 0x5a));
        return out;
    }();
    return stream;
}

void parse(benchmark::State& state, const common::Bytes& stream) {
    for (auto _ : state) {
        // A new parser for each pass starts with no events and no leftover bytes; its construction
        // and destruction are part of the timing.
        playlogsync::PASRecordParser parser(0, nullptr);
        for (std::size_t at = 0; at < stream.size(); at += kChunk)
            parser.feed(std::span<const std::uint8_t>(stream).subspan(at, std::min(kChunk, stream.size() - at)));
        benchmark::DoNotOptimize(parser.events().size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}

void copy(benchmark::State& state, const common::Bytes& stream) {
    // Allocated once outside the loop, so the copy figure holds no allocation.
    common::Bytes target(stream.size());
    for (auto _ : state) {
        for (std::size_t at = 0; at < stream.size(); at += kChunk) std::memcpy(target.data() + at, stream.data() + at, std::min(kChunk, stream.size() - at));
        benchmark::DoNotOptimize(target.data());
        // Makes the compiler treat the copied bytes as read, so it cannot drop the memcpy calls.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}

void BM_ParseSmallRecords(benchmark::State& state) { parse(state, smallRecords()); }
void BM_CopySmallRecords(benchmark::State& state) { copy(state, smallRecords()); }
void BM_ParseOneLargeRecord(benchmark::State& state) { parse(state, oneLargeRecord()); }
void BM_CopyOneLargeRecord(benchmark::State& state) { copy(state, oneLargeRecord()); }

BENCHMARK(BM_ParseSmallRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopySmallRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseOneLargeRecord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyOneLargeRecord)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

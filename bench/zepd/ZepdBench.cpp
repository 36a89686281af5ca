// Wire-format parse and encode rates, the packed format's compression, and synchronous store
// inserts. Run: zepd_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "daemons/zepd/packed/Decoder.h"
#include "daemons/zepd/packed/Encoder.h"
#include "daemons/zepd/protocol/ZEPProtocolMessage.h"
#include "daemons/zepd/protocol/ZEPProtocolParser.h"
#include "daemons/zepd/store/ZEPMessageStore.h"

namespace {

constexpr int kPushes = 1000;

struct Push {
    common::Bytes token, topic, payload, id;
};

// Builds the same pushes for the same arguments, so the serial and packed benchmarks work on equal
// content.
std::vector<Push> makePushes(int count, std::size_t payloadSize) {
    // The fixed seed is what makes runs repeatable.
    std::mt19937 random(1);
    std::vector<Push> pushes;
    for (int i = 0; i < count; ++i) {
        // Tokens cycle through 4 values and topics through 8, giving the packed format repeats to
        // index. Push 13, for example, has a token of bytes 1 (13 % 4) and a topic of bytes 5 (13
        // % 8).
        Push p{common::Bytes(32, static_cast<std::uint8_t>(i % 4)), common::Bytes(20, static_cast<std::uint8_t>(i % 8)),
               common::Bytes(payloadSize), common::Bytes(4)};
        // Payload bytes fall in 32 to 95, a quarter of the possible values; the id bytes below use
        // the full range.
        for (auto& b : p.payload) b = static_cast<std::uint8_t>(random() % 64 + 32);
        for (auto& b : p.id) b = static_cast<std::uint8_t>(random());
        pushes.push_back(std::move(p));
    }
    return pushes;
}

// Joins the frames with nothing between them, so the parser has to find each message's end itself.
// Command, item numbers and values match those in packedBuffer, which makes the two sizes
// comparable.
common::Bytes serialBuffer(const std::vector<Push>& pushes) {
    common::Bytes buffer;
    for (const Push& p : pushes) {
        zepd::ZEPProtocolMessage m(10);
        m.appendItem(1, p.token);
        m.appendItem(2, p.topic);
        m.appendItem(3, p.payload);
        m.appendItem(4, p.id);
        m.appendOneByteItem(13, 10);
        auto bytes = m.copyMessageData().value();
        buffer.insert(buffer.end(), bytes.begin(), bytes.end());
    }
    return buffer;
}

// What a server's encoder sends: tokens and topics indexed, so repeats become references.
common::Bytes packedBuffer(const std::vector<Push>& pushes, zepnpack::Encoder& server) {
    // The caller's encoder carries its tables from frame to frame. Later frames can refer to
    // entries made by earlier ones, so the buffer has to be decoded from its start and in order.
    common::Bytes buffer;
    for (const Push& p : pushes) {
        zepnpack::Encoder::FrameBuilder frame(server);
        frame.setCommand(10);
        // The last argument asks for indexing. Token and topic repeat and gain from it; payload
        // and id are random for each push and would only fill the table.
        frame.addData(1, p.token.data(), p.token.size(), true);
        frame.addData(2, p.topic.data(), p.topic.size(), true);
        frame.addData(3, p.payload.data(), p.payload.size(), false);
        frame.addData(4, p.id.data(), p.id.size(), false);
        frame.addNumber(13, std::uint8_t{10}, false);
        frame.build(buffer);
    }
    return buffer;
}

void parseBuffer(benchmark::State& state, const common::Bytes& buffer, bool packed) {
    std::size_t messages = 0;
    for (auto _ : state) {
        // A new parser for each iteration starts with no decoding state, as the encoder did when
        // it wrote the buffer. One kept from the last pass would already hold entries when the
        // first frame came round again.
        zepd::ZEPProtocolParser parser;
        if (packed) parser.setIsPackedFormat(true, 0, 0);
        auto batch = parser.parseMessages(buffer, [&](common::Dictionary&& m) {
            benchmark::DoNotOptimize(m);
            ++messages;
        });
        // Leftover bytes mean that parsing stopped early, and the rates would then count work that
        // was not done.
        if (batch.consumed != buffer.size()) state.SkipWithError("buffer did not parse");
    }
    // The count runs over all iterations, and kIsRate divides it by the elapsed time.
    state.counters["msgs/s"] = benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
    // These are encoded bytes, fewer for a packed buffer than for the same pushes in serial form
    // where packing saves space. Compare the two formats by msgs/s.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
}

// The buffer is built as an argument, before the timed loop starts.
void BM_SerialParseSmallPushes(benchmark::State& state) { parseBuffer(state, serialBuffer(makePushes(kPushes, 64)), false); }
BENCHMARK(BM_SerialParseSmallPushes);

// 64 pushes of 60,000 bytes carry 3,840,000 payload bytes, so copying weighs more here than
// per-message work.
void BM_SerialParseLargeFrames(benchmark::State& state) { parseBuffer(state, serialBuffer(makePushes(64, 60000)), false); }
BENCHMARK(BM_SerialParseLargeFrames);

void BM_PackedParseSmallPushes(benchmark::State& state) {
    zepnpack::Encoder server(4096, 131072, 65535);
    parseBuffer(state, packedBuffer(makePushes(kPushes, 64), server), true);
}
BENCHMARK(BM_PackedParseSmallPushes);

void BM_PackedParseLargeFrames(benchmark::State& state) {
    zepnpack::Encoder server(4096, 131072, 65535);
    parseBuffer(state, packedBuffer(makePushes(64, 60000), server), true);
}
BENCHMARK(BM_PackedParseLargeFrames);

// The daemon's own packed encoder: filters and pushes as it sends them, with the ratio of
// serial (unpacked) to packed bytes.
void BM_PackedEncodePushes(benchmark::State& state) {
    const auto pushes = makePushes(kPushes, 64);
    std::uint64_t unpacked = 0, packed = 0;
    for (auto _ : state) {
        // Each iteration encodes its 1,000 pushes from an empty table. The totals read after the
        // inner loop then cover this iteration alone and can be summed.
        zepd::ZEPProtocolParser parser;
        parser.setIsPackedFormat(true, 0, 0);
        for (const Push& p : pushes) {
            auto frame = parser.copyMessage(p.topic, 1, p.payload, p.token, false, std::nullopt);
            benchmark::DoNotOptimize(frame);
        }
        unpacked += parser.encoder()->metrics().totalUnpackedSize;
        packed += parser.encoder()->metrics().totalPackedSize;
    }
    state.counters["msgs/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kPushes), benchmark::Counter::kIsRate);
    // Above 1 means that packing saves space: 200,000 serial bytes sent as 100,000 packed give
    // 2.0.
    state.counters["ratio"] = static_cast<double>(unpacked) / static_cast<double>(packed);
    state.SetBytesProcessed(static_cast<std::int64_t>(unpacked));
}
BENCHMARK(BM_PackedEncodePushes);

void BM_PackedCompressionOfServerPushes(benchmark::State& state) {
    const auto pushes = makePushes(kPushes, 64);
    const std::size_t serialSize = serialBuffer(pushes).size();
    std::size_t packedSize = 0;
    for (auto _ : state) {
        // The encoder must be new each time. A reused one would already know the tokens and topics
        // and show a better ratio from the second iteration on. As it is, each iteration gives the
        // same size, so keeping the last is enough.
        zepnpack::Encoder server(4096, 131072, 65535);
        packedSize = packedBuffer(pushes, server).size();
    }
    state.counters["ratio"] = static_cast<double>(serialSize) / static_cast<double>(packedSize);
    state.counters["msgs/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kPushes), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PackedCompressionOfServerPushes);

void BM_StoreIncomingMessage(benchmark::State& state) {
    // The process id keeps benchmarks running at the same time out of each other's store.
    const auto directory = std::filesystem::temp_directory_path() / ("zepd-bench-" + std::to_string(::getpid()));
    // A directory left by an earlier process with the same id would otherwise supply an old
    // database.
    std::filesystem::remove_all(directory);
    {
        // The inner scope destroys the store before its directory is removed.
        zepd::ZEPMessageStore store(directory / "zep.db");
        zepd::IncomingMessageRecord m;
        m.token = common::Bytes(32, 1);
        m.topic = "com.example.topic";
        m.userInfo = common::Dictionary{{"aps", common::Dictionary{{"alert", "hello"}}}};
        // The same record goes in each time, with the store kept open throughout, so opening it is
        // not part of the rate.
        for (auto _ : state) {
            auto guid = store.storeIncomingMessage(m, "production");
            if (!guid) state.SkipWithError("insert failed");
        }
        state.counters["inserts/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    }
    std::filesystem::remove_all(directory);
}
BENCHMARK(BM_StoreIncomingMessage)->MinTime(2)->UseRealTime();  // the rate is bound by fsync, not CPU

}  // namespace

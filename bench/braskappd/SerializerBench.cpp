// The host's property-list serializer against binary property lists on the same data: a
// dictionary of 1,000 entries, each a small dictionary of text, numbers, data and a list.

#include <benchmark/benchmark.h>

#include "common/plist/PropertyList.h"
#include "daemons/braskappd/MQProtoSerializer.h"

namespace {

common::Dictionary sample() {
    common::Dictionary tree;
    for (int i = 0; i < 1000; ++i)
        tree["entry" + std::to_string(i)] = common::Dictionary{{"name", "value " + std::to_string(i)},
                                                               {"count", i},
                                                               {"ratio", i * 0.5},
                                                               {"flag", i % 2 == 0},
                                                               {"blob", common::Bytes(16, static_cast<std::uint8_t>(i))},
                                                               {"list", common::Array{1, "two", 3.0}}};
    return tree;
}

void SerializerEncodeDecode(benchmark::State& state) {
    const common::Dictionary tree = sample();
    for (auto _ : state) {
        const common::Bytes bytes = braskappd::MQProtoSerializer::mqPlistWithDictionary(tree)->data();
        auto decoded = braskappd::MQProtoMarionelPlist::fromData(bytes);
        auto back = braskappd::MQProtoSerializer::dictionaryWithMQPlist(decoded.get());
        benchmark::DoNotOptimize(back);
    }
}
BENCHMARK(SerializerEncodeDecode)->Unit(benchmark::kMicrosecond);

void BinaryPlistWriteRead(benchmark::State& state) {
    const common::Value tree(sample());
    for (auto _ : state) {
        auto bytes = common::plist::writeBinary(tree);
        auto back = common::plist::readBinary(*bytes);
        benchmark::DoNotOptimize(back);
    }
}
BENCHMARK(BinaryPlistWriteRead)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

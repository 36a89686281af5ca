// Property-list throughput on a document of mixed records, ~1 MB in binary form. XML decoding is
// measured next to libxml2 building its own tree of the same bytes. Freeing the result (a value,
// or libxml2's tree) is left out of every decoding figure. plistlib_load.py beside it times
// Python's plistlib on the same binary file.

#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <cstdio>
#include <string_view>

#include "common/plist/PropertyList.h"

namespace {

using namespace common;

// Builds one document of 7,500 records and times its decoding, encoding and copying in binary and
// XML form. The document and its two encodings are function-local statics, made on first call and
// shared by the benchmarks. Each benchmark fetches its bytes before its loop, which keeps that
// building out of the timing. The decoding loops pause the clock while they release each result.
// The program's main either writes the binary form to a path or runs the benchmarks.
Value mixedDocument() {
    Array records;
    // One record is added per pass, so i is also the record's index. The ids reach 1000003 * 7499
    // = 7,499,022,497, which needs more than 32 bits.
    for (int i = 0; records.size() < 7500; ++i) {
        Array tags;
        // Tags wrap at 50: record 48 gets tag-48, tag-49, tag-0 and tag-1.
        for (int t = 0; t < 4; ++t) tags.push_back("tag-" + std::to_string((i + t) % 50));
        records.push_back(Dictionary{
            {"name", "record number " + std::to_string(i)},
            {"title", i % 3 ? std::string("plain title") : std::string("titre accentué ⌚")},
            {"id", Value::int64(1000003LL * i)},
            {"ratio", i / 7.0},
            {"enabled", i % 2 == 0},
            {"created", Date{700000000.0 + i}},
            {"blob", Bytes(64, static_cast<std::uint8_t>(i))},
            {"tags", tags},
            {"limits", Dictionary{{"low", i % 10}, {"high", 100 + i % 10}}},
        });
    }
    return Dictionary{{"records", records}, {"version", 3}};
}

const Value& document() {
    static const Value v = mixedDocument();
    return v;
}

// Encoding calls document() first, so fetching these bytes also builds the value that the encoding
// and copying loops use.
const Bytes& binaryDocument() {
    static const Bytes b = *plist::writeBinary(document());
    return b;
}

const Bytes& xmlDocument() {
    static const Bytes b = *plist::writeXml(document());
    return b;
}

void BM_BinaryDecode(benchmark::State& state) {
    const Bytes& bytes = binaryDocument();
    for (auto _ : state) {
        Result<Value> v = plist::readBinary(bytes);
        benchmark::DoNotOptimize(v);
        state.PauseTiming();
        // Assigning an empty value frees the decoded tree here, while the clock is stopped.
        v = Value();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_BinaryDecode)->Unit(benchmark::kMillisecond);

// The floor for any decoder into common::Value: allocating the same tree by deep copy.
void BM_ValueDeepCopy(benchmark::State& state) {
    // The bytes are not read; their size only sets the throughput base, so the figure compares
    // directly with BM_BinaryDecode.
    const Bytes& bytes = binaryDocument();
    for (auto _ : state) {
        Value copy = document();
        benchmark::DoNotOptimize(copy);
        state.PauseTiming();
        copy = Value();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ValueDeepCopy)->Unit(benchmark::kMillisecond);

void BM_BinaryEncode(benchmark::State& state) {
    const Bytes& bytes = binaryDocument();
    // The encoded buffer is a temporary, so its release is timed here, unlike in the decoding
    // loops.
    for (auto _ : state) benchmark::DoNotOptimize(plist::writeBinary(document()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_BinaryEncode)->Unit(benchmark::kMillisecond);

void BM_XmlDecode(benchmark::State& state) {
    const Bytes& bytes = xmlDocument();
    for (auto _ : state) {
        Result<Value> v = plist::readXml(bytes);
        benchmark::DoNotOptimize(v);
        state.PauseTiming();
        v = Value();
        state.ResumeTiming();
    }
    // The base is the XML size, so bytes per second here and in the binary benchmarks refer to
    // different byte counts for the same document.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_XmlDecode)->Unit(benchmark::kMillisecond);

void BM_XmlLibxml2TreeOnly(benchmark::State& state) {
    const Bytes& bytes = xmlDocument();
    for (auto _ : state) {
        // XML_PARSE_HUGE lifts libxml2's built-in size limits and XML_PARSE_NONET forbids network
        // access.
        xmlDocPtr doc = xmlReadMemory(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()),
                                      nullptr, nullptr, XML_PARSE_NONET | XML_PARSE_HUGE);
        benchmark::DoNotOptimize(doc);
        state.PauseTiming();
        xmlFreeDoc(doc);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_XmlLibxml2TreeOnly)->Unit(benchmark::kMillisecond);

void BM_XmlEncode(benchmark::State& state) {
    const Bytes& bytes = xmlDocument();
    for (auto _ : state) benchmark::DoNotOptimize(plist::writeXml(document()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_XmlEncode)->Unit(benchmark::kMillisecond);

}  // namespace

// "--write-binary=<path>" writes the decoded document for plistlib_load.py and exits.
int main(int argc, char** argv) {
    constexpr std::string_view kWrite = "--write-binary=";
    // The option counts only as the sole argument; otherwise the arguments go to the benchmark
    // library.
    if (argc == 2 && std::string_view(argv[1]).starts_with(kWrite)) {
        const Bytes& bytes = binaryDocument();
        // Skipping the prefix's 15 characters leaves the path: "--write-binary=/tmp/a" opens
        // /tmp/a.
        std::FILE* file = std::fopen(argv[1] + kWrite.size(), "wb");
        // If the file did not open, fwrite is not called, and a short write also gives exit code
        // 1.
        const bool written = file && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        if (file) std::fclose(file);
        return written ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

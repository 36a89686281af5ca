#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/CallLogFerry/PrivacyPruner.h"
#include "platform/callhistory/CHTransaction.h"
#include "platform/callhistory/CallHistoryConstants.h"
#include "platform/callhistory/CallHistoryTesting.h"
#include "platform/callhistory/RecordFile.h"
#include "platform/sqlite/Database.h"

namespace {

namespace ch = platform::callhistory;
constexpr int kRecords = 10000;

ch::CHRecentCall call(int i) {
    ch::CHRecentCall c;
    c.uniqueId = "call-" + std::to_string(i);
    c.callerId = "+1555" + std::to_string(1000000 + i);
    c.date = 1000.0 + i;
    c.serviceProvider = std::string(i % 3 ? ch::kServiceProviderTelephony : ch::kServiceProviderVideo);
    c.callCategory = 1 + i % 2;
    c.remoteParticipantHandles.insert(ch::CHHandle(ch::CHHandleType::PhoneNumber, *c.callerId, *c.callerId));
    return c;
}

ch::CHTransactions transactions() {
    ch::CHTransactions out;
    for (int i = 0; i < kRecords; ++i) out.push_back(*ch::CHTransaction::withCall(ch::CHTransactionType::Insert, call(i)));
    return out;
}

// The log's own path: each transaction archived and written as one record, flushed, then the
// whole log read back in one batch and decoded.
void BM_TransactionLogAppendAndRead(benchmark::State& state) {
    common::testing::TempDeviceRoot root;
    const ch::CHTransactions all = transactions();
    const std::string path = "/var/mobile/bench.log";
    for (auto _ : state) {
        (void)ch::RecordFile::truncate(path);
        (void)ch::RecordFile::createIfMissing(path);
        auto file = *ch::RecordFile::openForAppend(path);
        for (const auto& t : all) (void)file.append(*t.archivedDataWithError());
        (void)file.flush();
        auto batch = *ch::RecordFile::read(path, 0, 0x7FFFFFFF);
        std::size_t decoded = 0;
        for (const auto& body : batch.bodies) decoded += ch::CHTransaction::fromArchivedData(body).has_value();
        benchmark::DoNotOptimize(decoded);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

// The same record bytes written raw, one write each, flushed, and read back in one read.
void BM_RawWriteAndRead(benchmark::State& state) {
    common::testing::TempDeviceRoot root;
    std::vector<common::Bytes> records;
    for (const auto& t : transactions()) {
        common::Bytes body = *t.archivedDataWithError();
        common::Bytes record(4);
        for (int i = 0; i < 4; ++i) record[i] = static_cast<std::uint8_t>(body.size() >> (8 * i));
        record.insert(record.end(), body.begin(), body.end());
        records.push_back(std::move(record));
    }
    const auto host = common::fs::hostPath("/var/mobile/raw.log");
    for (auto _ : state) {
        int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
        for (const auto& r : records) benchmark::DoNotOptimize(::write(fd, r.data(), r.size()));
        ::fsync(fd);
        ::close(fd);
        benchmark::DoNotOptimize(common::fs::readFile(host));
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

// The log read back in one batch (the check a damaged length needs given), intact (0) or with
// damaged bytes, a length that runs past the file, after its first record (1): the read steps
// over them to the next record that decodes and reads on.
void BM_TransactionLogRead(benchmark::State& state) {
    common::testing::TempDeviceRoot root;
    const std::string path = "/var/mobile/read.log";
    (void)ch::RecordFile::createIfMissing(path);
    {
        auto file = *ch::RecordFile::openForAppend(path);
        const ch::CHTransactions all = transactions();
        (void)file.append(*all.front().archivedDataWithError());
        if (state.range(0)) {
            std::FILE* raw = std::fopen(common::fs::hostPath(path).c_str(), "ab");
            const unsigned char damage[] = {0xf0, 0xff, 0xff, 0x0f, 1, 2, 3};
            std::fwrite(damage, 1, sizeof damage, raw);
            std::fclose(raw);
        }
        for (std::size_t i = 1; i < all.size(); ++i) (void)file.append(*all[i].archivedDataWithError());
        (void)file.flush();
    }
    const ch::RecordCheck isRecord = [](std::span<const std::uint8_t> body) { return ch::CHTransaction::fromArchivedData(body).has_value(); };
    for (auto _ : state) {
        auto batch = *ch::RecordFile::read(path, 0, 0x7FFFFFFF, isRecord);
        std::size_t decoded = 0;
        for (const auto& body : batch.bodies) decoded += ch::CHTransaction::fromArchivedData(body).has_value();
        benchmark::DoNotOptimize(decoded);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void fillStore() {
    std::vector<ch::CHRecentCall> calls;
    for (int i = 0; i < kRecords; ++i) calls.push_back(call(i));
    (void)ch::testing::insertCalls(calls);
}

void BM_PruneTenThousandCalls(benchmark::State& state) {
    common::testing::TempDeviceRoot root;
    fillStore();
    auto pruner = calllogferry::DeduVirurezDBPrivacyPruner::create(ch::DialmereDBClientHandle::createForServer());
    for (auto _ : state) benchmark::DoNotOptimize(pruner->pruneSync());
}

void BM_CountTenThousandCalls(benchmark::State& state) {
    common::testing::TempDeviceRoot root;
    fillStore();
    platform::Queue queue = platform::Queue::serial("bench.count");
    queue.sync([&] {
        platform::sqlite::DatabaseOptions options;
        options.queue = queue;
        platform::sqlite::Database db(std::string(ch::kStorePath), options);
        for (auto _ : state) {
            auto count = db.cached("SELECT count(*) FROM call");
            (void)count->step();
            benchmark::DoNotOptimize(count->integer(0));
        }
    });
}

BENCHMARK(BM_TransactionLogAppendAndRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawWriteAndRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransactionLogRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PruneTenThousandCalls)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountTenThousandCalls)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

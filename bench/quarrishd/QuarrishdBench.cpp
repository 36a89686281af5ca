// The install link's two costs against what they stand on:
//  - RecordSocket: 64 MiB written as data records and read back through the read source into a
//    handler that only counts, against plain send/recv of the same bytes on the same kind of
//    socket pair (the goal: at least 0.8 of its throughput);
//  - ReceiveAndExtract: a 64 MiB zip supplied to the streaming extractor in 512 KiB records, each
//    awaited as the installer receiver awaits it, against libarchive extracting the same file
//    from disk (the goal: at most 1.3 times its time).

#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "common/fs/DeviceRoot.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/quarrishd/Shared/QFYSocket.h"
#include "platform/zipextract/Extractor.h"
#include "platform/zipextract/testing/ZipBuilder.h"

namespace {

// Four benchmarks time two pairs of work over about 64 MiB each: a record socket against raw send
// and recv, and a streaming zip extractor against libarchive. The socket pair of cases gets a new
// pair of connected ends in every iteration, while the extraction cases share one zip in the
// temporary directory. Payloads and the zip are prepared before the timed loops, and extracted
// files are removed with the clock paused. Each case reports bytes processed, so throughput can be
// compared within a pair.
constexpr std::size_t kTotal = 64u << 20;
constexpr std::size_t kRecord = 512 * 1024;

// Both ends are owned by the returned pair, so they close when the caller's iteration ends unless
// moved elsewhere. Failure aborts, as no case can run without a socket.
std::pair<common::UniqueFd, common::UniqueFd> socketPair() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
    return {common::UniqueFd(ends[0]), common::UniqueFd(ends[1])};
}

void RecordSocket(benchmark::State& state) {
    const common::Bytes payload(kTotal, 0x5a);
    for (auto _ : state) {
        auto [wristEnd, phoneEnd] = socketPair();
        struct Counter {
            std::mutex mutex;
            std::condition_variable done;
            std::size_t bytes = 0;
        };
        // Shared ownership keeps the count alive for as long as the handler exists, even if that
        // outlasts this iteration.
        auto counter = std::make_shared<Counter>();
        auto reader = quarrishd::QFYSocket::initWithSocket(
            std::move(wristEnd), [counter](common::Result<common::Value> record, quarrishd::QFYSocket::Next next) {
                if (record && record->data()) {
                    std::lock_guard lock(counter->mutex);
                    counter->bytes += record->data()->size();
                    counter->done.notify_all();
                }
                // The lock_guard's block has already ended here, so the mutex is not held during
                // whatever next runs.
                std::move(next)();
            });
        auto writer = quarrishd::QFYSocket::initWithSocket(std::move(phoneEnd),
                                                           [](common::Result<common::Value>, quarrishd::QFYSocket::Next) {});
        // Reading is resumed before the write because 64 MiB is far more than a socket buffer
        // normally holds.
        reader->resumeReadSource();
        if (!writer->writeData(payload)) state.SkipWithError("write failed");
        std::unique_lock lock(counter->mutex);
        // The predicate is tested under the lock before sleeping, so a count that reached kTotal
        // during writeData ends the wait at once and no notification can be missed.
        counter->done.wait(lock, [&] { return counter->bytes >= kTotal; });
        reader->invalidate();
        writer->invalidate();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

void RawSendReceive(benchmark::State& state) {
    const common::Bytes payload(kTotal, 0x5a);
    for (auto _ : state) {
        auto [a, b] = socketPair();
        // The thread gets a copy of the descriptor number, not ownership. The join at the end of
        // the iteration must therefore come before b is destroyed.
        std::thread reading([fd = b.get()] {
            std::vector<std::uint8_t> buffer(kRecord);
            std::size_t total = 0;
            while (total < kTotal) {
                const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
                if (n <= 0) break;
                total += static_cast<std::size_t>(n);
            }
        });
        for (std::size_t at = 0; at < kTotal;) {
            // A stream send may accept fewer bytes than offered, so the position advances by what
            // was taken. If the first call takes 200,000 bytes, the next starts at offset 200,000.
            // The min keeps the final call inside the payload.
            const ssize_t n = ::send(a.get(), payload.data() + at, std::min(kRecord, kTotal - at), MSG_NOSIGNAL);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        reading.join();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

// 64 MiB of poorly compressible files in 128 entries, written once.
const std::filesystem::path& sampleZip() {
    // The static's initialiser runs on the first call only, so both extraction cases read the same
    // file. Each of the 128 entries is given 67,108,864 / 128 = 524,288 bytes. The temporary
    // ofstream is flushed and closed at the end of its statement, before the path is returned.
    static const std::filesystem::path path = [] {
        auto file = std::filesystem::temp_directory_path() / "quarrishd-bench.zip";
        const common::Bytes zip = platform::zipextract::testing::buildZip(
            platform::zipextract::testing::sampleApp("Bench", 128, kTotal / 128));
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(zip.data()), static_cast<std::streamsize>(zip.size()));
        return file;
    }();
    return path;
}

// A file that cannot be opened gives an empty result; ReceiveAndExtract then supplies nothing and
// reports the run as not extracted.
common::Bytes readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return common::Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void ReceiveAndExtract(benchmark::State& state) {
    common::testing::TempDeviceRoot root;
    const common::Bytes zip = readAll(sampleZip());
    int run = 0;
    for (auto _ : state) {
        // The counter gives each iteration its own staging path, so no run extracts over another's
        // files.
        const std::string staging = "/private/var/tmp/staging-" + std::to_string(run++);
        std::filesystem::create_directories(common::fs::hostPath(staging));
        auto extractor = platform::zipextract::Extractor::create(staging, {});
        if (!extractor) state.SkipWithError("no extractor");
        bool complete = false;
        // The last record is cut to what remains: a zip of 1,300,000 bytes would go as two records
        // of 524,288 and one of 251,424.
        for (std::size_t at = 0; at < zip.size(); at += kRecord) {
            std::promise<common::Result<bool>> answered;
            (*extractor)->supplyBytes(common::Bytes(zip.begin() + static_cast<std::ptrdiff_t>(at),
                                                    zip.begin() + static_cast<std::ptrdiff_t>(std::min(zip.size(), at + kRecord))),
                                      [&](common::Result<bool> r) { answered.set_value(std::move(r)); });
            // Waiting here keeps one record in flight at a time, and keeps the promise alive until
            // the callback, which holds it by reference, has delivered its answer.
            auto result = answered.get_future().get();
            if (!result) state.SkipWithError("supply failed");
            // Each answer overwrites the one before, so what counts is whether the final record's
            // answer was true.
            complete = result && *result;
        }
        std::promise<common::Result<void>> finished;
        (*extractor)->finishStream([&](common::Result<void> r) { finished.set_value(std::move(r)); });
        if (!complete || !finished.get_future().get()) state.SkipWithError("not extracted");
        // Only the clean-up is left out of the time; creating the staging directory and the
        // extractor is measured, as the matching set-up is in LibarchiveFromDisk.
        state.PauseTiming();
        std::filesystem::remove_all(common::fs::hostPath(staging));
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * zip.size()));
}

void LibarchiveFromDisk(benchmark::State& state) {
    const auto zip = sampleZip();
    const auto target = std::filesystem::temp_directory_path() / "quarrishd-bench-extract";
    for (auto _ : state) {
        std::filesystem::create_directories(target);
        archive* reader = archive_read_new();
        archive_read_support_format_zip(reader);
        archive* writer = archive_write_disk_new();
        archive_write_disk_set_options(writer, ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
        // Reading in blocks of kRecord gives libarchive the same 512 KiB step that the streaming
        // case uses.
        if (archive_read_open_filename(reader, zip.c_str(), kRecord) != ARCHIVE_OK) state.SkipWithError("open");
        archive_entry* entry = nullptr;
        while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
            archive_entry_set_pathname(entry, (target / archive_entry_pathname(entry)).c_str());
            if (archive_write_header(writer, entry) == ARCHIVE_OK) {
                const void* block;
                std::size_t size;
                la_int64_t offset;
                // The normal end of an entry is ARCHIVE_EOF, which, like any other status than
                // ARCHIVE_OK, ends the loop. Passing the offset on places each block where the
                // reader found it.
                while (archive_read_data_block(reader, &block, &size, &offset) == ARCHIVE_OK)
                    archive_write_data_block(writer, block, size, offset);
            }
        }
        // Freeing the writer also closes it and completes pending work on disk, so this belongs
        // inside the measured time.
        archive_write_free(writer);
        archive_read_free(reader);
        state.PauseTiming();
        std::filesystem::remove_all(target);
        state.ResumeTiming();
    }
    // The archive's size is counted, not the extracted size, to match ReceiveAndExtract.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * std::filesystem::file_size(zip)));
}

// Work is spread over several threads in some cases, so rates use wall-clock time, and CPU time is
// taken for the whole process instead of the main thread alone.
BENCHMARK(RecordSocket)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(RawSendReceive)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(ReceiveAndExtract)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(LibarchiveFromDisk)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();

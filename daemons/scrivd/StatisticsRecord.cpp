// Per-writer byte counts by process, written as one record at every rotation (or memory
// rollover), and the quarantine of a process that fills files too fast on its own.

#include <algorithm>
#include <array>
#include <ctime>
#include <string>
#include <vector>

#include "common/core/Time.h"
#include "daemons/scrivd/Book.h"
#include "daemons/scrivd/ClientContext.h"
#include "daemons/scrivd/ScrivdFaults.h"
#include "daemons/scrivd/Statistics.h"
#include "daemons/scrivd/TraceWriter.h"

namespace scrivd {

namespace {

// Monotonic time (through sleep) of each persistent book's last rate check.
std::array<std::uint64_t, 3>& lastRecordTimes() {
    // Indexed by writer kind, 0 to 2.
    static std::array<std::uint64_t, 3> times{};
    return times;
}

void assertWorkQueue(TraceWriter& writer) {
    if (!traceWriterWorkQueue(writer).isCurrent()) bug("statistics off the writer's queue");
}

}  // namespace

// Without this first stamp the first interval would count from zero on the clock and the rate
// would come out too low.
void statisticsStart() { lastRecordTimes().fill(common::continuousNanos()); }

// Ignores writers above kind 4, such as the snapshot's kind 5, and adds no entry for a zero count.
// The counter is not reset here: both callers in this file pass a copy they have already swapped
// for 0.
void statisticsAdd(TraceWriter& writer, const std::string& name, std::uint32_t& counter) {
    assertWorkQueue(writer);
    if (writer.kind > 4 || counter == 0) return;
    writer.statistics[name] += counter;
}

void statisticsFold(FirehoseClientObject& client, ClientContext&, int kind) {
    TraceWriter& writer = traceWriter(kind);
    if (!traceWriterWorkQueue(writer)) return;
    // The held reference keeps the client alive until the block runs on the writer's queue.
    traceWriterWorkQueue(writer).async([&writer, held = client.shared_from_this(), kind] {
        auto* context = static_cast<ClientContext*>(held->context());
        if (!context) return;
        // Swapping under the context's lock counts the bytes once: whichever of this and
        // statisticsRecord comes first leaves 0 for the other.
        std::uint32_t counter = context->lock.with([&] { return std::exchange(context->counters[static_cast<std::size_t>(kind)], 0u); });
        statisticsAdd(writer, context->path, counter);
    });
}

std::uint64_t statisticsRate(std::int64_t maximumFileSize, std::uint64_t elapsedNanos) {
    // The product needs 128 bits, as a large file size times 10^9 passes 64. A negative size
    // counts as 0 and an elapsed time of 0 as 1.
    const unsigned __int128 elapsed = std::max<std::uint64_t>(elapsedNanos, 1);
    const unsigned __int128 rate = static_cast<unsigned __int128>(std::max<std::int64_t>(maximumFileSize, 0)) * 1'000'000'000u / elapsed;
    return rate > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(rate);
}

// Gathers the live counters into the writer's table, sorts it, checks persistent books for a
// dominant process, then formats the record and writes it in one call.
void statisticsRecord(TraceWriter& writer, Book* book) {
    if (writer.kind > 4) return;
    assertWorkQueue(writer);
    const auto kind = static_cast<std::size_t>(writer.kind);
    contextForEach([&](ClientContext& context) {
        std::uint32_t counter = context.lock.with([&] { return std::exchange(context.counters[kind], 0u); });
        statisticsAdd(writer, context.path, counter);
        return true;
    });
    std::vector<std::pair<std::uint32_t, std::string>> entries;
    std::size_t total = 0;
    for (auto& [name, bytes] : writer.statistics) {
        entries.emplace_back(bytes, name);
        total += bytes;
    }
    // Emptied so that the next record covers only what comes after this one.
    writer.statistics.clear();
    // Largest first, since the rate check looks at entry 0 and the listing keeps the top 20.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

    if (writer.kind <= 2 && book) {
        const std::uint64_t now = common::continuousNanos();
        std::uint64_t& last = lastRecordTimes()[kind];
        const std::uint64_t rate = statisticsRate(book->maximumFileSize, now - last);
        last = now;
        // Both conditions must hold. A 5 MiB file filled in 20 s gives 262144, above 131072; with
        // counts of 900 and 100 the first reaches 0.8 * 1000, so that process is quarantined. The
        // same file in 40 s gives exactly 131072 and passes.
        if (rate > 131072 && !entries.empty() && static_cast<double>(entries[0].first) >= 0.8 * static_cast<double>(total)) {
            const std::string& name = entries[0].second;
            // Matching is by path, so several clients of the same program are all quarantined.
            contextForEach([&](ClientContext& context) {
                if (context.path == name && context.client) context.client->quarantine();
                return true;
            });
        }
    }

    char headerSpace[1024];
    TextBuffer header = textBufferOn(headerSpace, sizeof headerSpace);
    textAppendf(header, "--- !scrivd statistics record\n");
    if (book) {
        textAppendf(header, "type  : File Rotate\n");
        // The number before the next one: with nextFileNumber 0xa2 the record names
        // 00000000000000a1.tracev3.
        textAppendf(header, "file  : %s/%016llx.tracev3\n", book->name, static_cast<unsigned long long>(book->nextFileNumber - 1));
    } else {
        textAppendf(header, "type  : Memory Rollover\n");
    }
    textAppendf(header, "time  : ");
    textAppendTime(header, static_cast<std::time_t>(common::nowUnix()));
    textAppendf(header, "\ntotal : %zu\nprocs :\n", total);
    // The header must stay in its stack space, because nothing here frees an allocated buffer.
    if (header.flags & TextBuffer::kAllocated) bug("Buffer needs free");

    // Sized once and never grown, so the line buffers can point into it. Entries past the 20th are
    // not listed but still count in the total.
    std::vector<std::array<char, 1024>> lineSpace(std::min<std::size_t>(entries.size(), 20));
    std::vector<TextBuffer> lines;
    for (std::size_t i = 0; i < lineSpace.size(); ++i) {
        lines.push_back(textBufferOn(lineSpace[i].data(), 1024));
        const double share = total ? static_cast<double>(entries[i].first) / static_cast<double>(total) * 100.0 : 0.0;
        textAppendf(lines.back(), "    - [ %10zu, %5.1f, %s ]\n", static_cast<std::size_t>(entries[i].first), share,
                    entries[i].second.c_str());
    }
    char endSpace[2];
    TextBuffer end = textBufferOn(endSpace, sizeof endSpace);
    textAppend(end, "\n", 1);
    std::vector<const TextBuffer*> all{&header};
    // Pointers are taken only now that lines has stopped growing, as a push_back could move its
    // elements.
    for (const TextBuffer& line : lines) all.push_back(&line);
    all.push_back(&end);
    statisticsWritePieces(all.data(), all.size());
}

}  // namespace scrivd

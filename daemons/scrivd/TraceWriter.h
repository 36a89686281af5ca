#pragma once
// The trace writers: chunks gathered in four 64 KiB staging buffers, a full buffer compressed
// into one chunk set, up to 32 chunk sets and their catalog in a file part; finished parts go to
// the writer's book (kinds 0 to 3) or stay in the memory writer's ring of 24 parts (kind 4).

#include <sys/uio.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "daemons/scrivd/Catalog.h"
#include "platform/dispatch/Group.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Semaphore.h"

namespace scrivd {

struct Book;
class FirehoseClientObject;

inline constexpr std::size_t kHeaderChunkSize = 224;
inline constexpr std::size_t kSlotCapacity = 65536, kSlotCount = 4, kSlotChunkLimit = 100;
inline constexpr std::size_t kPartMaximum = 131072, kPartPieces = 33;
inline constexpr std::uint64_t kCatalogRotateBound = 32768;

struct ClockSnapshot {
    std::uint64_t absolute = 0, continuous = 0;
    std::int64_t wallSeconds = 0;
    std::int32_t microseconds = 0;
};

// The 80-byte description of the process behind an oversize record or a state dump: its audit
// token (8 u32), proc id, main UUID, shared-cache UUID, flags (bit 0: 32-bit).
struct SenderRecord {
    std::array<std::uint8_t, 80> bytes{};
    std::uint32_t word(int i) const {
        std::uint32_t v;
        std::memcpy(&v, bytes.data() + 4 * i, 4);
        return v;
    }
    std::uint64_t procId() const {
        std::uint64_t v;
        std::memcpy(&v, bytes.data() + 32, 8);
        return v;
    }
};

struct StagingSlot {
    std::array<std::uint8_t, kHeaderChunkSize> headerTemplate{};
    std::map<std::pair<std::uint64_t, std::uint32_t>, std::shared_ptr<FirehoseClientObject>> clients;
    std::map<std::pair<std::uint64_t, std::uint32_t>, SenderRecord> senders;
    std::uint8_t* data = nullptr;
    std::size_t used = 0, chunks = 0;
};

struct FilePart {
    std::array<std::uint8_t, kHeaderChunkSize> header{};
    Catalog catalog;
    std::size_t size = 0;
    std::uint64_t start = UINT64_MAX, end = 0;
    std::array<std::vector<std::uint8_t>, kPartPieces> pieces;
    std::size_t count = 1;
    bool empty() const { return count == 1; }
};

struct TraceWriter {
    int kind = 0;
    platform::Queue queue;
    Book* book = nullptr;
    ClockSnapshot clock;
    std::array<StagingSlot, kSlotCount> slots;
    std::unique_ptr<std::uint8_t[]> region;
    // Where a chunk set is compressed, on the queue its steps run on.
    std::unique_ptr<std::uint8_t[]> compressed;
    std::atomic<std::uint32_t> freeMask{0xf};
    std::unique_ptr<platform::Semaphore> freeSlots;
    int currentSlot = -1;
    std::vector<FilePart> parts;
    std::size_t currentPart = 0;
    std::map<std::string, std::uint32_t> statistics;
    bool oneShotHeaderFlag = false;
};

// Writers 0 Persist, 1 Special, 2 Signpost, 3 HighVolume, 4 memory.
TraceWriter& traceWriter(int kind);
void traceWriterInitialize(TraceWriter& writer, std::size_t ringBytes);
void traceWriterAppendPage(TraceWriter& writer, const std::uint8_t* page, std::uint64_t positions, FirehoseClientObject& client);
// An oversize or state-dump chunk: its head, then the pieces, with its sender; on the writer's queue.
void traceWriterAppendChunk(TraceWriter& writer, const std::uint8_t* head, std::size_t headSize, std::span<const iovec> pieces,
                            const SenderRecord& sender);
void traceWriterFlush(TraceWriter& writer);
std::size_t traceWriterFinishPart(TraceWriter& writer);
// A snapshot's start, on the writer's queue: a persistent writer's staged records go to its own
// book (inside the group); the memory writer's ring goes to the destination's book.
void traceWriterHandOver(TraceWriter& writer, platform::Group& group, TraceWriter& destination);
// From any thread: the staged records and the book's files are dropped (an erase record in
// the statistics file says so); the writer goes on empty.
void traceWriterErase(TraceWriter& writer);
// From any thread: everything appended so far reaches the book.
void traceWriterFlushAndWait(TraceWriter& writer);
// The time zone changed: headers stamped from now on name the new one.
void traceWritersTimeZoneChanged();
// The queue file-part work runs on: the book's, else the writer's own.
platform::Queue& traceWriterWorkQueue(TraceWriter& writer);

// The stored form of a firehose page: its size in a chunk set (padded) and whether it is collapsed.
std::size_t firehosePageReservation(const std::uint8_t* page, bool* collapsed = nullptr);

}  // namespace scrivd

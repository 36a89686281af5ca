#pragma once
// The statistics file "logdata.statistics.0.txt" (and its previous generation ".1"): every
// record of the daemon goes through one write under one lock, which then rotates the file at
// 1 MiB.

#include <cstddef>
#include <cstdint>
#include <string>

#include "daemons/scrivd/TextBuffer.h"

namespace scrivd {

struct Book;
struct ClientContext;
struct TraceWriter;
class FirehoseClientObject;

inline constexpr const char* kStatisticsFile = "logdata.statistics.0.txt";
inline constexpr const char* kStatisticsPrevious = "logdata.statistics.1.txt";
inline constexpr long kStatisticsRotateSize = 1048576;

// Opens the file relative to the store folder (store start-up).
void statisticsOpen(int storeDirectory);
void statisticsClose();
void statisticsWrite(const TextBuffer& buffer);
// Writes pieces under one hold of the lock, then the rotation check.
void statisticsWritePieces(const TextBuffer* const* buffers, std::size_t count);

// Per-writer byte counts by process name, on the writer's work queue.
void statisticsAdd(TraceWriter& writer, const std::string& name, std::uint32_t& counter);
// At a client's death: its counter for `kind` moves into that writer's table.
void statisticsFold(FirehoseClientObject& client, ClientContext& context, int kind);
// A "File Rotate" record of `book`, or a "Memory Rollover" record without one; the rate check
// of persistent books quarantines a process that wrote 80 % of a file filled faster than 128 KiB/s.
void statisticsRecord(TraceWriter& writer, Book* book);
// Bytes per second of one full file in `elapsedNanos` (at least 1 ns).
std::uint64_t statisticsRate(std::int64_t maximumFileSize, std::uint64_t elapsedNanos);
// The rate checks measure from now.
void statisticsStart();

}  // namespace scrivd

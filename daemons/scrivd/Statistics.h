#pragma once
// The statistics file "logdata.statistics.0.txt" (and its previous generation ".1"): every
// record of the daemon goes through one write under one lock, which then rotates the file at
// 1 MiB.

#include <cstddef>

#include "daemons/scrivd/TextBuffer.h"

namespace scrivd {

inline constexpr const char* kStatisticsFile = "logdata.statistics.0.txt";
inline constexpr const char* kStatisticsPrevious = "logdata.statistics.1.txt";
inline constexpr long kStatisticsRotateSize = 1048576;

// Opens the file relative to the store folder (store start-up).
void statisticsOpen(int storeDirectory);
void statisticsClose();
void statisticsWrite(const TextBuffer& buffer);
// Writes pieces under one hold of the lock, then the rotation check.
void statisticsWritePieces(const TextBuffer* const* buffers, std::size_t count);

}  // namespace scrivd

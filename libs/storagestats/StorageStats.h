#pragma once
// Parser of the flash storage controller's lifetime statistics buffer: records of a 32-bit type,
// a 32-bit value count n and n 64-bit values, little-endian, in 8-byte units. The parse fills a
// context with the counters the tools read and a list of every statistic as a name and its
// decimal text. A plain C module: functions over structures, 1/0 results.
//
// Built into brockeld, the file-system event tooling and the analytics tools.

#include <cstddef>
#include <cstdint>

extern "C" {

struct ZUZStatNode {
    char text[100];
    std::uint64_t value;  // value entries only
    ZUZStatNode* next;
};

struct ZUZContext {
    std::uint32_t exportVersion;
    std::uint32_t reserved0[3];
    std::uint32_t reserved1;
    std::uint32_t numVirtualBlocks;
    std::uint32_t blocksPerVirtualBlock;
    std::uint32_t pagesPerVirtualBlock;
    std::uint32_t bytesPerPage;
    std::uint32_t reserved2;
    std::uint64_t hostReads;
    std::uint64_t hostWrites;
    std::uint64_t numFreeVirtualBlocks;
    std::uint64_t wearLevMoves;
    std::uint64_t nandReads;
    std::uint64_t nandWrites;
    std::uint64_t bandErases;
    std::uint64_t reserved3[3];
    std::uint64_t IND_pool_free;
    std::uint64_t IND_pool_count;
    std::uint64_t utilFormatTime;
    std::uint64_t numSleepOps;
    std::uint64_t maxHighEnduranceBlockErases;
    std::uint64_t readCountHisto[5];
    ZUZStatNode* namesHead;
    ZUZStatNode* namesTail;
    ZUZStatNode* valuesHead;
    ZUZStatNode* valuesTail;
};

// A pair of driver selector codes: size query, data fetch.
struct ZUZSelectorPair {
    std::uint32_t sizeSelector;
    std::uint32_t dataSelector;
};

// 1 when the buffer was consumed exactly, 0 otherwise (exportVersion then reads 0 if a record
// was malformed). Entries parsed before a malformed record stay in the context.
int ZUZParseBufferToCxt(ZUZContext* context, const void* buffer, std::size_t length);
// Frees both lists and zeroes the whole context.
void ZUZReleaseContext(ZUZContext* context);

const ZUZSelectorPair* ZUZGetStatsSelectors();
const ZUZSelectorPair* ZUZGetDefectsListSelectors();
const ZUZSelectorPair* ZUZGetTelemetryListSelectors();
const ZUZSelectorPair* ZUZGetTaskSchedulerSelectors();
const ZUZSelectorPair* ZUZGetSnapshotSelectors();
const ZUZSelectorPair* ZUZGetSnapshotHeaderSelectors();
const ZUZSelectorPair* ZUZGetBandStatsSelectors();
}

#pragma once
// The timesync database: append-only files of boot and sync records that map continuous ticks
// to wall-clock time, boot by boot. One writer per process (its callers never overlap); readers
// map files read-only and see a well-formed prefix of the newest one.

#include <cstdint>
#include <memory>

#include "daemons/scrivd/StorePaths.h"
#include "platform/traceruntime/TraceFiles.h"

namespace scrivd {

inline constexpr std::uint16_t kTimesyncBoot = 0xBBB0, kTimesyncSync = 0x7354, kTimesyncReserved = 0x6D52,
                               kTimesyncSkip = 0xDEAD;
inline constexpr std::uint16_t kTimesyncBootSize = 48, kTimesyncSyncSize = 32, kTimesyncReservedSize = 88;

struct TimesyncWriter {
    int directory = -1;
    std::uint64_t first = 0;
    std::uint64_t next = 0;  // the open file is next - 1
    int fd = -1;
    std::uint32_t size = 0;
    std::uint32_t maximumSize = 131072;
    std::uint32_t keptCount = 9;
    std::int64_t maximumAge = 3'888'000;  // 45 days
};

struct TimesyncWriterDeleter {
    void operator()(TimesyncWriter* writer) const;
};
using TimesyncWriterPtr = std::unique_ptr<TimesyncWriter, TimesyncWriterDeleter>;

// Opens the folder at `directoryPath` (host path) and the newest file, or starts one. None when
// the newest file cannot be continued; an invalid record in it rotates and ends the daemon.
TimesyncWriterPtr timesyncWriterCreate(const char* directoryPath);
int timesyncWritePoint(TimesyncWriter& writer, std::uint32_t flags);
int timesyncWriteHeader(TimesyncWriter& writer, std::uint32_t flags);
int timesyncOpenNext(TimesyncWriter& writer);
void timesyncTrim(TimesyncWriter& writer);
// The number of timesync files; lowest and highest only when there is one.
std::uint64_t timesyncScan(int directory, std::uint64_t& lowest, std::uint64_t& highest);
// Flushes and closes the open file (termination).
void timesyncWriterClose(TimesyncWriter& writer);

struct TimesyncBoot {
    UuidBytes bootUuid{};
    std::uint32_t numerator = 1, denominator = 1;
    std::int64_t bootTime = 0;
    std::int32_t minutesWest = 0, daylightSaving = 0;
};

struct TimesyncReader {
    int directory = -1;
    std::uint64_t firstNumber = 0, lastNumber = 0, currentNumber = 0;
    platform::traceruntime::FileMapping mapping;
    const std::uint8_t* cursor = nullptr;  // none at the end of the database
    std::size_t remaining = 0;             // bytes from the cursor to the end of the mapping
    TimesyncBoot boot;
    std::uint64_t continuous = 0;
    std::int64_t wall = 0;
    std::int32_t minutesWest = 0, daylightSaving = 0;
};

std::unique_ptr<TimesyncReader> timesyncReaderOpen(const char* directoryPath);
void timesyncReaderClose(std::unique_ptr<TimesyncReader> reader);
int timesyncRewind(TimesyncReader& reader);
void timesyncAdvance(TimesyncReader& reader);
int timesyncMapFile(TimesyncReader& reader, std::uint64_t number);
// The record after `record`, `remaining` counting from `record`; none at the end or at an
// invalid record.
const std::uint8_t* timesyncRecordNext(const std::uint8_t* record, std::size_t& remaining);

// With the current boot's timebase.
std::uint64_t ticksFromNanos(const TimesyncBoot& boot, std::uint64_t ns);
std::uint64_t nanosFromTicks(const TimesyncBoot& boot, std::uint64_t ticks);

}  // namespace scrivd

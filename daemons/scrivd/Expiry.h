#pragma once
// Time-to-live classes and book expiry: a per-boot threshold for each class (1, 3, 7, 14 and
// 30 days before now, turned into a boot and a tick count through the timesync database, kept
// in the version file so it never moves back), whole trace files of Persist, Signpost and
// HighVolume deleted once every record is past their class, and the periodic pass the
// purgeable-space service runs.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "common/value/Value.h"
#include "daemons/scrivd/StorePaths.h"

namespace scrivd {

struct Book;
struct TimesyncReader;

inline constexpr std::array<std::uint64_t, 5> kTtlDays{1, 3, 7, 14, 30};
inline constexpr std::array<const char*, 5> kTtlKeys{"ttl01", "ttl03", "ttl07", "ttl14", "ttl30"};

// The class of a record's time-to-live byte (1 to 255); none for 0.
std::optional<int> ttlClass(std::uint8_t ttl);

struct ThresholdTable {
    std::map<UuidBytes, std::uint32_t> boots;  // boot to position: 1 the limit's boot, then later ones
    std::uint64_t threshold = ~0ull;           // ticks of the position-1 boot
    std::vector<UuidBytes> order;              // by position
    std::set<UuidBytes> known;                 // every boot the timesync database holds
    std::uint64_t limit = 0;                   // the wall-clock limit, ns since 1970

    std::uint32_t position(const UuidBytes& boot) const;
    bool expired(const UuidBytes& boot, std::uint64_t continuous) const;
};

// The table of the wall-clock limit `limit` (ns), now being `now` (ns).
ThresholdTable thresholdCreate(TimesyncReader& reader, std::uint64_t limit, std::uint64_t now);
// The stored entry of a class moves the table forward, never back; then the table is stored.
void thresholdMerge(common::Dictionary& version, const char* key, ThresholdTable& table);
// Whether every record of the trace file is expired under the table; its size. A file of a
// boot the timesync database no longer knows is dated by its modification time.
bool traceFileExpired(int directory, const char* name, const ThresholdTable& table, std::uint64_t& size);
// Deletes the book's oldest wholly expired files, in purge order; the bytes freed.
std::uint64_t bookExpire(Book& book, const ThresholdTable& table);

// The purgeable-space service's periodic callback.
std::optional<common::Dictionary> periodicPass(int urgency, const common::Dictionary& info);

}  // namespace scrivd

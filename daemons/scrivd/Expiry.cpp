/*
 * Turns age limits into a boot and a tick count, then deletes the trace files whose records all
 * lie before that point. periodicPass drives it: it builds a table per class from the timesync
 * database, merges the tables with the version file on the store queue, and then hands them to the
 * legacy directory, the books and the compaction. Both deleting paths ask traceFileExpired, which
 * takes a file's boot from its header and its newest ticks from its catalogs. A boot's position in
 * the table decides: 1 is compared by ticks, anything above is alive, and 0 means the table does
 * not hold it.
 */
#include "daemons/scrivd/Expiry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "common/core/Time.h"
#include "daemons/scrivd/Book.h"
#include "daemons/scrivd/Catalog.h"
#include "daemons/scrivd/Compaction.h"
#include "daemons/scrivd/Purge.h"
#include "daemons/scrivd/ScrivdFaults.h"
#include "daemons/scrivd/Store.h"
#include "daemons/scrivd/Timesync.h"
#include "daemons/scrivd/UuidText.h"
#include "platform/purgeable/PurgeableCallbacks.h"
#include "platform/traceruntime/TraceFiles.h"
#include "platform/traceruntime/TraceRuntime.h"

namespace scrivd {

namespace rt = platform::traceruntime;

namespace {

constexpr std::uint64_t kNanosPerDay = 86'400'000'000'000ull;
constexpr std::size_t kHeaderBootUuid = 144;

template <class T>
T at(const std::uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

UuidBytes bootAt(const std::uint8_t* p) {
    UuidBytes u;
    std::memcpy(u.data(), p, 16);
    return u;
}

// The product is formed in 128 bits, so a large tick count does not wrap before the division. A
// zero divisor hands the value back unscaled.
std::uint64_t mulDiv(std::uint64_t value, std::uint64_t multiplier, std::uint64_t divisor) {
    if (divisor == 0) return value;
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(value) * multiplier / divisor);
}

// Positions must run from 1 to boots.size() without a gap, since each is used as an index here
// unchecked.
void rebuildOrder(ThresholdTable& t) {
    t.order.assign(t.boots.size(), UuidBytes{});
    for (const auto& [uuid, position] : t.boots) t.order[position - 1] = uuid;
}

bool endsWithTrace(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    return dot != std::string::npos && name.compare(dot, std::string::npos, ".tracev3") == 0;
}

// The legacy "TTL" directory: its expired files go, and with nothing kept the directory too.
std::uint64_t expireLegacyDirectory(const ThresholdTable& table) {
    const int fd = rt::openAt(storeDirectory(), "TTL", O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0) return 0;
    std::vector<rt::DirectoryEntry> entries;
    if (rt::listDirectory(fd, entries) != 0) logFault("TTL directory", errno);
    std::uint64_t freed = 0;
    bool kept = false;
    for (const rt::DirectoryEntry& e : entries) {
        // DT_UNKNOWN is let through because some file systems do not report a type. Entries
        // skipped here do not count as kept, so they go with the directory when no live trace file
        // is left.
        if ((e.type != DT_REG && e.type != DT_UNKNOWN) || !endsWithTrace(e.name)) continue;
        std::uint64_t size = 0;
        if (!traceFileExpired(fd, e.name.c_str(), table, size)) {
            kept = true;
            continue;
        }
        if (rt::unlinkAt(fd, e.name.c_str()) != 0) logFault("TTL file", errno);
        else freed += size;
    }
    if (!kept) freed += static_cast<std::uint64_t>(removeTree(storePaths().store + "/TTL", false));
    closeOrDie(fd);
    return freed;
}

}  // namespace

// Picks the first class whose days cover the byte: 10 is above 7 and within 14, so it gives class
// 3. Values above 30 leave the loop and join the last class.
std::optional<int> ttlClass(std::uint8_t ttl) {
    if (ttl == 0) return std::nullopt;
    for (std::size_t k = 0; k < kTtlDays.size(); ++k)
        if (ttl <= kTtlDays[k]) return static_cast<int>(k);
    return 4;
}

std::uint32_t ThresholdTable::position(const UuidBytes& boot) const {
    const auto found = boots.find(boot);
    return found == boots.end() ? 0 : found->second;
}

// Ticks matter only for the boot at position 1, and the comparison is strict, so a record exactly
// at the threshold is alive.
bool ThresholdTable::expired(const UuidBytes& boot, std::uint64_t continuous) const {
    const std::uint32_t p = position(boot);
    return p == 0 || (p == 1 && continuous < threshold);
}

// Walks the timesync records once to collect the known boots, then again to find the point the
// limit follows, and goes on from there to number the later boots. If the first rewind fails, the
// table has a limit but no boots, and traceFileExpired falls back on modification times.
ThresholdTable thresholdCreate(TimesyncReader& r, std::uint64_t limit, std::uint64_t now) {
    ThresholdTable t;
    t.limit = limit;
    if (timesyncRewind(r) != 0) return t;
    for (t.known.insert(r.boot.bootUuid); r.cursor;) {
        timesyncAdvance(r);
        t.known.insert(r.boot.bootUuid);
    }
    (void)timesyncRewind(r);
    // Points later than now, as a clock once set ahead would leave, are skipped. A limit of 0
    // wraps here and a limit beyond now fails the test; in both cases nothing is skipped.
    const std::uint64_t ceiling = limit - 1 < now ? now : ~0ull;
    bool found = false;
    while (r.cursor) {
        const auto wall = static_cast<std::uint64_t>(r.wall);
        if (wall > ceiling) {
            timesyncAdvance(r);
            continue;
        }
        if (limit < wall) {
            t.threshold = r.continuous;
            found = true;
            break;
        }
        // Wall time of the next record: a boot record carries its own, while for others the ticks
        // since the current point are scaled. A limit before it makes the current point the base.
        std::uint64_t next = 0;
        if (at<std::uint16_t>(r.cursor) == kTimesyncBoot) {
            next = at<std::uint64_t>(r.cursor + 32);
            if (next > ceiling) {
                timesyncAdvance(r);
                continue;
            }
        } else {
            next = wall + mulDiv(at<std::uint64_t>(r.cursor + 8) - r.continuous, r.boot.numerator, r.boot.denominator);
        }
        if (limit < next) break;
        timesyncAdvance(r);
    }
    // Extrapolates from the base point. With one-nanosecond ticks, a boot whose last point is at
    // day 5 and a limit 5 days after it give a threshold of day 10.
    if (!found)
        t.threshold = r.continuous + mulDiv(limit - static_cast<std::uint64_t>(r.wall), r.boot.denominator, r.boot.numerator);
    t.boots[r.boot.bootUuid] = 1;
    std::uint32_t last = 1;
    UuidBytes previous = r.boot.bootUuid;
    while (r.cursor) {
        timesyncAdvance(r);
        if (r.boot.bootUuid != previous) {
            // A boot that comes back keeps its first number; the failed emplace adds nothing, so
            // the numbering stays without gaps.
            if (!t.boots.emplace(r.boot.bootUuid, static_cast<std::uint32_t>(t.boots.size() + 1)).second)
                logFault("threshold: a boot seen before", EEXIST);
            previous = r.boot.bootUuid;
        }
        if (static_cast<std::uint64_t>(r.wall) <= now)
            if (const std::uint32_t p = t.position(r.boot.bootUuid)) last = p;
    }
    // Drops the boots numbered after the last point that is not later than now, which leaves
    // positions 1 to last.
    std::erase_if(t.boots, [last](const auto& entry) { return entry.second > last; });
    rebuildOrder(t);
    (void)timesyncRewind(r);
    return t;
}

// The stored boot's position in the fresh table decides. At 1 both thresholds count the same
// boot's ticks and the larger wins; above 1 the stored boot is later and takes over; at 0, or when
// the entry does not parse, the fresh table stands. Only the dictionary in memory changes, so the
// caller has to write it.
void thresholdMerge(common::Dictionary& version, const char* key, ThresholdTable& t) {
    const auto stored = version.find(key);
    if (stored != version.end() && stored->second.isDictionary()) {
        const auto threshold = stored->second.uint64At("ContinuousTime");
        const std::string* text = stored->second.stringAt("UUID");
        const auto uuid = text && text->size() <= 36 ? common::Uuid::parse(*text) : std::nullopt;
        const std::uint32_t p = uuid ? t.position(uuid->bytes()) : 0;
        if (threshold && p == 1) {
            t.threshold = std::max(t.threshold, *threshold);
        } else if (threshold && p > 1) {
            // Replaces the threshold even by a smaller one, because it counts another boot's
            // ticks. Earlier boots drop out: with p = 2 of three, positions 2 and 3 become 1 and
            // 2.
            t.threshold = *threshold;
            std::vector<UuidBytes> kept(t.order.begin() + (p - 1), t.order.end());
            t.boots.clear();
            for (std::size_t i = 0; i < kept.size(); ++i) t.boots[kept[i]] = static_cast<std::uint32_t>(i + 1);
            t.order = std::move(kept);
        }
    }
    if (t.order.empty()) return;
    common::Value entry{common::Dictionary{}};
    entry.set("UUID", common::Uuid(t.order[0]).string());
    entry.set("ContinuousTime", common::Value::uint64(t.threshold));
    version[key] = std::move(entry);
}

// Walks the chunks, each a 16-byte preamble (tag at 0, payload length at 8) and its payload.
// Returns false at the first sign of a live record and true when the walk ends without one. A file
// that cannot be mapped is kept.
bool traceFileExpired(int directory, const char* name, const ThresholdTable& table, std::uint64_t& size) {
    rt::FileMapping file = rt::FileMapping::mapAt(directory, name);
    size = file.size();
    if (!file) return false;
    const std::uint8_t* b = file.data();
    bool first = true;
    for (std::size_t offset = 0; file.size() - offset >= 16;) {
        const std::uint32_t tag = at<std::uint32_t>(b + offset);
        const std::uint64_t length = at<std::uint64_t>(b + offset + 8);
        if (length > file.size() - offset - 16) break;
        if (first) {
            first = false;
            // The boot's offset counts from the start of the chunk, preamble included, so the
            // header needs 160 bytes in all.
            if (tag != kTagHeader || 16 + length < kHeaderBootUuid + 16) return true;
            const UuidBytes boot = bootAt(b + offset + kHeaderBootUuid);
            const std::uint32_t p = table.position(boot);
            // Only a boot missing from `known` as well is dated by the file's time; a known boot
            // without a position falls through to expired.
            if (p == 0 && !table.known.count(boot)) {
                struct stat st {};
                if (rt::statAt(directory, name, st, false) != 0) return false;
                const std::uint64_t modified = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000ull +
                                               static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
                return modified < table.limit;
            }
            if (p == 0) return true;
            if (p > 1) return false;
        } else if (tag == kTagCatalog) {
            if (auto catalog = catalogParse({b + offset, 16 + static_cast<std::size_t>(length)}))
                for (const CatalogEntry& e : catalog->entries)
                    if (e.end >= table.threshold) return false;
        }
        // Chunks start on 8-byte boundaries: a payload of 201 bytes makes 217, rounded up to 224.
        // The check below keeps the subtraction in the loop condition from wrapping when the final
        // padding is cut off.
        offset += (16 + length + 7) & ~std::uint64_t(7);
        if (offset > file.size()) break;
    }
    return true;
}

std::uint64_t bookExpire(Book& b, const ThresholdTable& table) {
    const int fd = rt::openAt(storeDirectory(), b.name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0) {
        logFault("book expiry", errno);
        return 0;
    }
    std::uint64_t freed = 0;
    storeQueue().sync([&] {
        const std::vector<std::string> names = bookScan(b, fd);
        char space[1024];
        TextBuffer record = textBufferOn(space, sizeof space, 1048576);
        purgeRecordBegin(record, b, "Periodic Compaction", 0);
        int deleted = 0;
        for (const std::string& name : names) {
            std::uint64_t size = 0;
            // Stopping at the first live file keeps to the purge order: an expired file behind it
            // waits for a later pass.
            if (!traceFileExpired(fd, name.c_str(), table, size)) break;
            if (rt::unlinkAt(fd, name.c_str()) != 0) {
                logFault("book expiry", errno);
                continue;
            }
            freed += size;
            ++deleted;
            textAppendf(record, "    - %s/%s\n", b.name, name.c_str());
        }
        // A file whose unlink failed is not in `deleted`, so it stays counted.
        b.fileCount = static_cast<std::int32_t>(names.size()) - deleted;
        if (deleted != 0) purgeRecordEnd(record, b, deleted, static_cast<std::int64_t>(freed));
        textBufferFree(record);
    });
    closeOrDie(fd);
    return freed;
}

// Reports the freed bytes, 0 included. The two volume checks are independent, so uuidtext is
// purged even when the store is on another volume or has no timesync database.
std::optional<common::Dictionary> periodicPass(int, const common::Dictionary& info) {
    std::uint64_t total = 0;
    if (volumeMatches(storePaths().store, info)) {
        const auto now = static_cast<std::uint64_t>(common::nowUnix() * 1e9);
        // Without a timesync database there is nothing to date records by: no expiry this pass.
        if (auto reader = timesyncReaderOpen(storePaths().timesync.c_str())) {
            std::array<ThresholdTable, 5> tables;
            for (std::size_t k = 0; k < tables.size(); ++k) tables[k] = thresholdCreate(*reader, now - kTtlDays[k] * kNanosPerDay, now);
            timesyncReaderClose(std::move(reader));
            // Read, merge and write share one block so that other work on the store queue does not
            // come between them. The deletions follow, and bookExpire enters that queue itself.
            storeQueue().sync([&] {
                common::Dictionary version = storeReadVersionFile(storeDirectory());
                for (std::size_t k = 0; k < tables.size(); ++k) thresholdMerge(version, kTtlKeys[k], tables[k]);
                storeWriteVersionFile(storeDirectory(), version);
            });
            // Indexes follow kTtlDays: 3 is 14 days, 4 is 30, 2 is 7 and 0 is one day.
            total += expireLegacyDirectory(tables[3]);
            total += bookExpire(book(kBookPersist), tables[4]);
            total += bookExpire(book(kBookSignpost), tables[2]);
            total += bookExpire(book(kBookHighVolume), tables[0]);
            total += bookCompact(book(kBookSpecial), tables);
        }
    }
    if (volumeMatches(storePaths().uuidtext, info)) total += uuidTextPurge();
    common::Dictionary result;
    result[platform::purgeable::kAmountKey] = common::Value::int64(static_cast<std::int64_t>(total));
    return result;
}

}  // namespace scrivd

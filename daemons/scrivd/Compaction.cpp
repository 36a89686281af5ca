/*
 * Walks the closed trace files of a book, builds in memory what expiry leaves of each, and
 * deletes, replaces or keeps the file. bookCompact picks the files and compactFile feeds their
 * top-level chunks to a Compactor, which unpacks the chunk sets behind each catalog, filters their
 * records and packs the survivors under a fresh catalog. Order matters: a chunk set is read with
 * the catalog entry of the same position, and a catalog is serialized only after its last set is
 * flushed. Deleting or replacing a file and adjusting the book's totals happen on the store queue.
 */
#include "daemons/scrivd/Compaction.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Time.h"
#include "daemons/scrivd/Book.h"
#include "daemons/scrivd/Catalog.h"
#include "daemons/scrivd/Purge.h"
#include "daemons/scrivd/ScrivdFaults.h"
#include "daemons/scrivd/Statistics.h"
#include "daemons/scrivd/Store.h"
#include "daemons/scrivd/TraceWriter.h"
#include "platform/firehose/FirehoseProtocol.h"
#include "platform/traceruntime/Compression.h"
#include "platform/traceruntime/TraceFiles.h"

namespace scrivd {

namespace rt = platform::traceruntime;
namespace fh = platform::firehose;
using fh::load;
using fh::store;

namespace {

constexpr std::size_t kSetCapacity = 65536, kPage = 4096;
constexpr std::uint64_t kRewriteMinimum = 131072;

// Rounds up to a multiple of 8, the alignment of chunks and tracepoints: 129 gives 136, and 136
// stays 136.
std::size_t pad8(std::size_t n) { return (n + 7) & ~std::size_t(7); }

// The compaction of one file: the chunks that survive, in file order.
struct Compactor {
    explicit Compactor(const std::array<ThresholdTable, 5>& t) : tables(t) {}
    const std::array<ThresholdTable, 5>& tables;
    UuidBytes boot{};
    std::optional<Catalog> input;
    // Index of the catalog entry for the next chunk set; chunkSet advances it, so sets and entries
    // are paired by position alone.
    std::size_t entry = 0;
    std::map<std::uint16_t, std::string> inputStrings;  // offset to text
    Catalog output;
    std::vector<std::vector<std::uint8_t>> out;  // header, catalog slots, chunk sets
    // Index in out of the piece reserved for the current catalog, or SIZE_MAX when no part is
    // open. An index stays valid when out grows, which a pointer would not.
    std::size_t slot = SIZE_MAX;
    std::size_t setsSinceSlot = 0;
    std::vector<std::uint8_t> buffer;
    bool broken = false;  // a catalog or chunk set that did not read: the file stays as it is

    // A time-to-live that has no class counts as expired.
    bool alive(std::uint8_t ttl, std::uint64_t time) const {
        const auto cls = ttlClass(ttl);
        return cls && !tables[static_cast<std::size_t>(*cls)].expired(boot, time);
    }

    // Packs the buffer into one chunk set, completes the current catalog entry and opens the next
    // one. An empty buffer produces neither.
    void flush() {
        if (buffer.empty()) return;
        std::vector<std::uint8_t> packed(kSetCapacity);
        // When encodeBuffer gives 0 the plain bytes are stored, and algorithm 0 tells the reader
        // so; chunkSet tests for the same value.
        std::size_t stored = rt::encodeBuffer(packed.data(), packed.size(), buffer.data(), buffer.size());
        const std::uint32_t algorithm = stored ? rt::kCompressionLZ4 : 0;
        const std::uint8_t* bytes = stored ? packed.data() : buffer.data();
        if (!stored) stored = buffer.size();
        std::vector<std::uint8_t> chunk(pad8(16 + stored), 0);
        store<std::uint32_t>(chunk.data(), kTagChunkSet);
        store<std::uint32_t>(chunk.data() + 4, kCatalogSubtag);
        // The length leaves out the 16-byte head and the padding: 1001 stored bytes make a chunk
        // of pad8(1017) = 1024 bytes with length 1001.
        store<std::uint64_t>(chunk.data() + 8, stored);
        std::memcpy(chunk.data() + 16, bytes, stored);
        out.push_back(std::move(chunk));
        ++setsSinceSlot;
        CatalogEntry& current = catalogCurrentEntry(output);
        current.uncompressedSize = static_cast<std::uint32_t>(buffer.size());
        current.algorithm = algorithm;
        catalogNewEntry(output);
        buffer.clear();
    }

    // Closes the part begun by the last catalog. The flush comes first because it can add a set
    // and its entry, on which both the test below and the serialized catalog depend.
    void partEnd() {
        flush();
        if (slot != SIZE_MAX) {
            if (setsSinceSlot == 0) out.erase(out.begin() + static_cast<long>(slot));
            else out[slot] = catalogSerialize(output);
        }
        input.reset();
        slot = SIZE_MAX;
    }

    // Starts a new set when size more bytes would pass 64 KiB. A chunk larger than that still goes
    // in whole and fills a set alone.
    void room(std::size_t size) {
        if (buffer.size() + size > kSetCapacity) flush();
    }

    Procinfo& note(const Procinfo& in) {
        Procinfo& p = catalogAddProcinfo(output, in);
        catalogNoteProcinfo(output, in.procId, in.pidVersion);
        return p;
    }

    // Finds the process by the id at byte 16 and the version at byte 24 of an inner chunk. Null
    // means the catalog does not describe it, and the callers then drop the chunk.
    const Procinfo* procinfoOf(const std::uint8_t* chunk) const {
        const auto found = input->procinfos.find({load<std::uint64_t>(chunk + 16), load<std::uint32_t>(chunk + 24)});
        return found == input->procinfos.end() ? nullptr : &found->second;
    }

    // Copies a chunk that has a single time-to-live, at byte 28, and a single time, at byte 32, so
    // it is kept or dropped as a whole.
    void record(const std::uint8_t* c, std::size_t length) {
        const std::uint8_t ttl = c[28];
        const std::uint64_t time = load<std::uint64_t>(c + 32);
        if (ttl == 0 || length < 24 || !alive(ttl, time)) return;
        const Procinfo* in = procinfoOf(c);
        if (!in) return;
        const std::size_t size = pad8(16 + length);
        // Room is made first because that may close the current entry; the time and process below
        // have to land in the entry of the set that holds this record.
        room(size);
        buffer.insert(buffer.end(), c, c + 16 + length);
        buffer.resize(buffer.size() + (size - 16 - length), 0);
        catalogWiden(output, time);
        note(*in);
    }

    // Rebuilds a page from its live tracepoints. They grow up from 16 to P2 while their private
    // data grows down from 4096 to Q2, the same layout that P and Q describe in the source page. A
    // page with no survivor adds nothing to the output.
    void firehose(const std::uint8_t* c, std::size_t length) {
        if (length < 16) return;
        const std::uint8_t* page = c + 32;
        const std::size_t bytes = length - 16;
        const std::size_t P = load<std::uint16_t>(page), Q = load<std::uint16_t>(page + 2);
        if (bytes < P || bytes < 16) return;
        const bool collapsed = c[29] != 0;
        const std::uint8_t* priv = nullptr;  // the private data, as page offsets Q to 4096
        std::size_t privSize = 0;
        // Private bytes directly follow the tracepoints in a collapsed page and sit at Q in a full
        // one. If the size fits neither form, privSize stays 0 and tracepoints that refer to
        // private bytes are dropped below.
        if (Q < kPage && bytes <= kPage) {
            if (collapsed && bytes == P + (kPage - Q)) priv = page + P, privSize = kPage - Q;
            else if (!collapsed && bytes == kPage) priv = page + Q, privSize = kPage - Q;
        }
        const Procinfo* in = procinfoOf(c);
        if (!in) return;
        std::uint8_t next[kPage] = {};
        // The rest of the page head carries over with its base timestamp, so the deltas in the
        // copied tracepoints still count from the same moment.
        std::memcpy(next + 4, page + 4, 12);
        std::size_t P2 = 16, Q2 = kPage;
        const std::uint64_t base = load<std::uint64_t>(page + fh::chunk::kBaseTimestamp);
        Procinfo* outInfo = nullptr;
        const std::size_t end = P > kPage ? 16 : P;
        for (std::size_t t = 16; t + fh::kTracepointHead <= end;) {
            const std::uint8_t* tp = page + t;
            const std::size_t dataLength = load<std::uint16_t>(tp + 22);
            // A zero or overrunning length leaves the next position unknown, so the walk stops.
            // The checks below that use continue skip just one tracepoint, since t has moved on by
            // then.
            if (dataLength == 0 || t + fh::kTracepointHead + dataLength > end) break;
            const std::size_t step = pad8(fh::kTracepointHead + dataLength);
            t += step;
            if (load<std::uint64_t>(tp) == 0 || (tp[0] != 4 && tp[0] != 6)) continue;
            const std::uint16_t flags = load<std::uint16_t>(tp + 2);
            const std::uint8_t* data = tp + fh::kTracepointHead;
            // Walks the optional fields, whose presence the flags tell and whose order is fixed.
            // With flags 0x0712 it passes 8 bytes, a 4-byte private range, a 4-byte location and a
            // 2-byte subsystem id, so the time-to-live is at 18.
            std::size_t o = 0;
            if (flags & 0x0001) {
                if (dataLength < 8) continue;
                o = 8;
            }
            if (flags & 0x0010) {
                o += 8;
                if (o > dataLength) continue;
            }
            std::uint16_t privAt = 0, privLength = 0;
            if (flags & 0x0100) {
                if (o + 4 > dataLength) continue;
                privAt = load<std::uint16_t>(data + o), privLength = load<std::uint16_t>(data + o + 2);
                if (std::size_t(privAt) + privLength > kPage || privAt < kPage - privSize) continue;
                o += 4;
            }
            const unsigned kind = flags & 0x000e;
            std::size_t locationSize = 0;
            if (kind == 2 || kind == 4 || kind == 6) locationSize = 4;
            else if (kind == 8) locationSize = (in->flags & 1) ? 4 : 6;
            else if (kind == 0xa) locationSize = 20;
            // Without a known location form the fields behind it cannot be found, so the
            // tracepoint is dropped.
            if (locationSize == 0 || o + locationSize > dataLength) continue;
            const std::uint8_t* location = data + o;
            o += locationSize;
            std::optional<std::pair<std::uint16_t, std::pair<std::uint16_t, std::uint16_t>>> subsystem;
            if (flags & 0x0200) {
                if (o + 2 > dataLength) continue;
                const std::uint16_t id = load<std::uint16_t>(data + o);
                o += 2;
                if (auto s = in->subsystems.find(id); s != in->subsystems.end()) subsystem = *s;
            }
            if (!(flags & 0x0400) || o >= dataLength || data[o] == 0) continue;
            // The delta has 48 bits, the low 32 at 16 and the high 16 at 20: low 5 and high 1 give
            // 4294967301.
            const std::uint64_t delta = load<std::uint32_t>(tp + 16) | (std::uint64_t(load<std::uint16_t>(tp + 20)) << 32);
            const std::uint64_t time = base + delta;
            if (!alive(data[o], time)) continue;
            const Uuidinfo* image = nullptr;
            if (kind == 8) {
                std::uint64_t address = load<std::uint32_t>(location);
                if (locationSize == 6) address |= std::uint64_t(load<std::uint16_t>(location + 4)) << 32;
                if (!(image = catalogImageContaining(*in, address))) continue;
            }
            // The process is noted once a page, at the first survivor; outInfo then also tells
            // that the page is to be written.
            if (!outInfo) outInfo = &note(*in);
            if (kind == 0xa) {
                UuidBytes u;
                std::memcpy(u.data(), location + 4, 16);
                catalogAddUuid(output, u);
            }
            if (image) catalogAddUuidinfo(output, *outInfo, ImageRecord{image->size, image->address, image->uuid});
            if (subsystem) {
                // Subsystems name their strings by offset in the input catalog, which means
                // nothing in the output, so the strings go over as text and get new offsets there.
                const std::string& name = inputStrings[subsystem->second.first];
                const std::string& category = inputStrings[subsystem->second.second];
                catalogAddSubsystem(output, *outInfo, subsystem->first, name, category);
                CatalogEntry& current = catalogCurrentEntry(output);
                current.stringOffsets.insert(output.strings.at(name));
                current.stringOffsets.insert(output.strings.at(category));
            }
            catalogWiden(output, time);
            if (P2 + step > Q2) break;
            std::memcpy(next + P2, tp, step);
            if ((flags & 0x0100) && priv) {
                if (Q2 - P2 - step < privLength) break;
                Q2 -= privLength;
                // priv begins at page offset 4096 - privSize, hence the shift: with privSize 96, a
                // privAt of 4010 reads from index 10. A first range of 20 bytes lands at 4076.
                std::memcpy(next + Q2, priv + (privAt - (kPage - privSize)), privLength);
                // The copied tracepoint's private range now names its new place.
                std::size_t rangeAt = (flags & 0x0001) ? 8 : 0;
                if (flags & 0x0010) rangeAt += 8;
                store<std::uint16_t>(next + P2 + fh::kTracepointHead + rangeAt, static_cast<std::uint16_t>(Q2));
            }
            P2 += step;
        }
        if (!outInfo) return;
        store<std::uint16_t>(next, static_cast<std::uint16_t>(P2));
        store<std::uint16_t>(next + 2, static_cast<std::uint16_t>(Q2));
        const std::size_t R = kPage - Q2;
        std::vector<std::uint8_t> stored;
        bool newCollapsed = false;
        // Picks the shortest form. Without private data the tracepoints are enough; otherwise the
        // two ends are joined if that helps after padding: a sum of 4088 saves 8 bytes, while 4089
        // pads to 4096 like the full page.
        if (R == 0) {
            stored.assign(next, next + P2);
        } else if (P2 + R < 4089) {
            stored.assign(next, next + P2);
            stored.insert(stored.end(), next + Q2, next + kPage);
            newCollapsed = true;
        } else {
            stored.assign(next, next + kPage);
        }
        const std::size_t size = pad8(32 + stored.size());
        room(size);
        const std::size_t at = buffer.size();
        buffer.resize(at + size, 0);
        store<std::uint32_t>(buffer.data() + at, kTagFirehose);
        store<std::uint64_t>(buffer.data() + at + 8, stored.size() + 16);
        // Byte 29 is among these 16, so it is set again afterwards for the form the new page has.
        std::memcpy(buffer.data() + at + 16, c + 16, 16);
        buffer[at + 29] = newCollapsed ? 1 : 0;
        std::memcpy(buffer.data() + at + 32, stored.data(), stored.size());
    }

    // Unpacks one set and passes its inner chunks on by tag; chunks with other tags do not reach
    // the output. A set with no open catalog or no entry left is ignored.
    void chunkSet(const std::uint8_t* c, std::size_t length) {
        if (!input || entry >= input->entries.size()) return;
        const CatalogEntry& e = input->entries[entry++];
        std::vector<std::uint8_t> data;
        if (e.algorithm == 0) {
            data.assign(c + 16, c + 16 + length);
        } else {
            data.resize(e.uncompressedSize ? e.uncompressedSize : kSetCapacity);
            const std::size_t got = rt::decodeBuffer(data.data(), data.size(), c + 16, length);
            if (got == 0) {
                broken = true;
                return;
            }
            if (e.uncompressedSize && got != e.uncompressedSize) logFault("compaction: chunk set size", EINVAL);
            data.resize(got);
        }
        // The break at the end keeps at within data.size(), so the unsigned subtraction cannot
        // wrap. Comparing the length with what remains avoids an overflow in the sum.
        for (std::size_t at = 0; data.size() - at >= 16;) {
            const std::uint8_t* inner = data.data() + at;
            const std::uint64_t innerLength = load<std::uint64_t>(inner + 8);
            if (innerLength > data.size() - at - 16) break;
            const std::uint32_t tag = load<std::uint32_t>(inner);
            if (tag == kTagOversize || tag == kTagStateDump) record(inner, static_cast<std::size_t>(innerLength));
            else if (tag == kTagFirehose) firehose(inner, static_cast<std::size_t>(innerLength));
            at += pad8(16 + static_cast<std::size_t>(innerLength));
            if (at > data.size()) break;
        }
    }

    // One top-level chunk; false ends the walk.
    bool chunk(const std::uint8_t* c, std::size_t length, bool first) {
        const std::uint32_t tag = load<std::uint32_t>(c);
        if (first) {
            // The boot UUID takes bytes 144 to 159, so the header needs at least 160.
            if (tag != kTagHeader || 16 + length < 160) return false;
            std::memcpy(boot.data(), c + 144, 16);
            // Stopping here leaves out empty, and compactFile then deletes the file.
            if (tables[4].position(boot) == 0) return false;
            out.emplace_back(c, c + pad8(16 + length));
            return true;
        }
        if (tag == kTagCatalog) {
            if (input) partEnd();
            input = catalogParse({c, 16 + length});
            if (!input) {
                // The walk goes on, but the flag makes compactFile keep the file whatever else it
                // finds.
                broken = true;
                return true;
            }
            entry = 0;
            inputStrings.clear();
            for (const auto& [text, offset] : input->strings) inputStrings[offset] = text;
            slot = out.size();
            setsSinceSlot = 0;
            // The catalog must precede its sets yet is complete only after them, so an empty piece
            // holds its place until partEnd fills or removes it.
            out.emplace_back();
            catalogReset(output);
            output.earliest = input->earliest;
        } else if (tag == kTagChunkSet) {
            chunkSet(c, length);
        }
        return true;
    }
};

std::uint64_t compactFile(Book& b, int directory, const std::string& name, const std::array<ThresholdTable, 5>& tables,
                          TextBuffer& record) {
    rt::FileMapping file = rt::FileMapping::mapAt(directory, name.c_str());
    if (!file) return 0;
    Compactor k(tables);
    bool first = true;
    for (std::size_t offset = 0; file.size() - offset >= 16;) {
        const std::uint64_t length = load<std::uint64_t>(file.data() + offset + 8);
        if (length > file.size() - offset - 16) break;
        if (!k.chunk(file.data() + offset, static_cast<std::size_t>(length), first)) break;
        first = false;
        offset += pad8(16 + static_cast<std::size_t>(length));
        if (offset > file.size()) break;
    }
    // No further catalog follows to close the last part.
    if (k.input) k.partEnd();
    if (k.broken) return 0;
    const std::uint64_t old = file.size();
    std::uint64_t fresh = 0;
    for (const auto& piece : k.out) fresh += piece.size();
    std::uint64_t saved = 0;
    // A surviving part adds a catalog and at least one set to the header, so fewer than two pieces
    // means no live record.
    if (k.out.size() < 2) {
        // The file and the totals change in one block on the store queue, so other work there sees
        // them agree. A failed unlink returns before anything is counted.
        storeQueue().sync([&] {
            if (rt::unlinkAt(directory, name.c_str()) != 0) return logFault("compaction: delete", errno);
            saved = old;
            textAppendf(record, "    - [ %s/%s, %zd, 0 ]\n", b.name, name.c_str(), static_cast<ssize_t>(old));
            --b.fileCount;
            b.totalSize.fetch_sub(static_cast<std::int64_t>(old));
        });
    } else if (old >= kRewriteMinimum && 3 * fresh < 2 * old) {
        // From 150000 bytes, 99999 left gets here and 100000 does not. The content goes to a
        // temporary name first, so the old file stays whole until the rename.
        const int tmp = bookOpenNewFile(directory, "tmp", O_RDWR | O_CREAT | O_TRUNC);
        if (tmp < 0) return logFault("compaction: tmp", errno), 0;
        std::vector<iovec> pieces;
        for (auto& piece : k.out) pieces.push_back({piece.data(), piece.size()});
        if (rt::writevAll(tmp, pieces) < 0) {
            logFault("compaction: write", errno);
        } else {
            storeQueue().sync([&] {
                struct stat st {};
                // The file may have been deleted since it was mapped. A rename would then bring it
                // back without its count, so tmp is removed instead.
                if (rt::statAt(directory, name.c_str(), st, false) == 0) {
                    if (rt::syncFile(tmp) != 0) logFault("compaction: flush", errno);
                    if (rt::renameAt(directory, "tmp", name.c_str()) == 0) {
                        saved = old - fresh;
                        textAppendf(record, "    - [ %s/%s, %zd, %d ]\n", b.name, name.c_str(), static_cast<ssize_t>(old),
                                    static_cast<int>(fresh));
                        b.totalSize.fetch_sub(static_cast<std::int64_t>(saved));
                        return;
                    }
                    logFault("compaction: rename", errno);
                }
                if (rt::unlinkAt(directory, "tmp") != 0) logFault("compaction: tmp", errno);
            });
        }
        closeOrDie(tmp);
    }
    return saved;
}

}  // namespace

std::uint64_t bookCompact(Book& b, const std::array<ThresholdTable, 5>& tables) {
    const int directory = rt::openAt(storeDirectory(), b.name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (directory < 0) {
        logFault("compaction: book", errno);
        return 0;
    }
    std::uint64_t active = 0;
    // Only files below active are touched: with nextFileNumber 4, active is 3, and files 1 and 2
    // qualify.
    storeQueue().sync([&] { active = b.nextFileNumber - 1; });
    char space[1024];
    TextBuffer record = textBufferOn(space, sizeof space, 1048576);
    purgeRecordBegin(record, b, "Periodic Compaction", 0);
    std::vector<rt::DirectoryEntry> entries;
    if (rt::listDirectory(directory, entries) != 0) logFault("compaction: listing", errno);
    std::uint64_t saved = 0;
    for (const rt::DirectoryEntry& e : entries) {
        const std::size_t dot = e.name.rfind('.');
        // Some file systems report no entry type, so DT_UNKNOWN passes and the name decides.
        if ((e.type != DT_REG && e.type != DT_UNKNOWN) || dot == std::string::npos || e.name.compare(dot, std::string::npos, ".tracev3") != 0)
            continue;
        const std::uint64_t number = bookFileNumber(e.name);
        if (number != 0 && number < active) saved += compactFile(b, directory, e.name, tables, record);
    }
    // A pass that saved nothing leaves no record in the statistics.
    if (saved != 0) {
        textAppendf(record, "done  : ");
        textAppendTime(record, static_cast<std::time_t>(common::nowUnix()));
        textAppendf(record, "\n\n");
        statisticsWrite(record);
    }
    textBufferFree(record);
    closeOrDie(directory);
    return saved;
}

}  // namespace scrivd

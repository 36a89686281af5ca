/*
 * Gathers firehose pages and other trace chunks in staging slots, turns each full slot into a
 * compressed chunk set, and collects chunk sets into file parts, each led by a catalog. An append
 * reserves room in the current slot; a flush detaches the slot and passes it to the chunk-set
 * step, which updates the catalog and frees it. With a book, that step and the finishing of parts
 * run on the book's queue, and finished parts go to its handler. Without one, they run in place
 * and the parts form a ring in memory that can be handed to another writer's book later. A writer
 * must be initialized, with its book already set, before the first append.
 */
#include "daemons/scrivd/TraceWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include "common/core/Time.h"
#include "common/fs/DeviceRoot.h"
#include "daemons/scrivd/Book.h"
#include "daemons/scrivd/ScrivdFaults.h"
#include "daemons/scrivd/Statistics.h"
#include "daemons/scrivd/StorePaths.h"
#include "daemons/scrivd/TextBuffer.h"
#include "platform/device/DeviceModels.h"
#include "platform/dispatch/SectionLock.h"
#include "platform/firehose/FirehoseProtocol.h"
#include "platform/traceruntime/Compression.h"
#include "platform/traceruntime/TraceFiles.h"
#include "platform/traceruntime/TraceRuntime.h"

namespace scrivd {

namespace fh = platform::firehose;
namespace rt = platform::traceruntime;
using fh::load;
using fh::store;

namespace {

// Rounds up to a multiple of 8: 16 stays 16 and 17 becomes 24.
constexpr std::size_t round8(std::size_t n) { return (n + 7) & ~std::size_t(7); }
constexpr std::int32_t kCpuType = 0x0100000c, kCpuSubtype = 2;

ClockSnapshot takeClock() {
    ClockSnapshot c;
    const rt::TimesNow now = rt::timesNow();
    c.absolute = rt::absoluteTime();
    c.continuous = now.continuous;
    c.wallSeconds = static_cast<std::int64_t>(now.wallNanos / common::kNanosPerSecond);
    // The remainder is taken first and then divided: 2,000,123,456 ns gives 2 seconds and 123
    // microseconds.
    c.microseconds = static_cast<std::int32_t>(now.wallNanos % common::kNanosPerSecond / 1000);
    return c;
}

std::string readTimeZoneName() {
    static constexpr std::string_view kPrefix = "/private/var/db/timezone/zoneinfo/zoneinfo/";
    std::string target = rt::readLinkAt(AT_FDCWD, common::fs::hostPath("/private/var/db/timezone/localtime").c_str());
    // The prefix is looked for anywhere in the target, since a host path may stand before it. A
    // target without it is kept whole.
    if (auto at = target.find(kPrefix); at != std::string::npos) target = target.substr(at + kPrefix.size());
    // The header's name field has 48 bytes, so 47 leave room for a closing zero.
    if (target.size() > 47) target.resize(47);
    return target;
}

// The zone's name is read once and again at every time-zone change, not for every staging
// buffer: reading the link cost a drain more than copying its four pages.
struct ZoneName {
    platform::SectionLock lock;
    std::optional<std::string> name;
};

ZoneName& zoneName() {
    // Never destroyed, so threads still running at exit can go on using it.
    static ZoneName* const zone = new ZoneName;
    return *zone;
}

std::string timeZoneName() {
    ZoneName& zone = zoneName();
    if (auto known = zone.lock.with([&] { return zone.name; })) return *known;
    // The link is read outside the lock, so file access never holds up other threads. Two threads
    // may both read it at first; the one that stores first decides the name for both.
    const std::string read = readTimeZoneName();
    return zone.lock.with([&] {
        if (!zone.name) zone.name = read;  // else a change told meanwhile put the newer one there
        return *zone.name;
    });
}

void stampHeader(TraceWriter& w, StagingSlot& slot) {
    std::uint8_t* h = slot.headerTemplate.data();
    // The fixed fields are written once per slot, with the first word telling whether that was
    // done; everything after this block is renewed at each stamping. The parts within the header
    // follow one another without gaps, each an 8-byte head and its data: 56 + 8 + 8 = 72, 72 + 8 +
    // 56 = 136, 136 + 8 + 24 = 168. Changing one size moves all offsets behind it.
    if (load<std::uint32_t>(h) == 0) {
        store<std::uint32_t>(h, kTagHeader);
        store<std::uint32_t>(h + 4, kCatalogSubtag);
        store<std::uint64_t>(h + 8, kHeaderChunkSize - 16);
        store<std::uint32_t>(h + 16, rt::kTimebase.numerator);
        store<std::uint32_t>(h + 20, rt::kTimebase.denominator);
        store<std::uint32_t>(h + 56, 0x6100);
        store<std::uint32_t>(h + 60, 8);
        store<std::uint32_t>(h + 72, 0x6101);
        store<std::uint32_t>(h + 76, 56);
        store<std::int32_t>(h + 80, kCpuType);
        store<std::int32_t>(h + 84, kCpuSubtype);
        const std::string_view build = platform::device::models::kCustomerBuild;
        // At most 15 of the 16 bytes before offset 104 are written, and below 31 of the 32 before
        // 136, so the last byte of each field is left as it was.
        std::memcpy(h + 88, build.data(), std::min<std::size_t>(build.size(), 15));
        const std::string_view model = platform::device::models::kSimulatedHardwareModel;
        std::memcpy(h + 104, model.data(), std::min<std::size_t>(model.size(), 31));
        store<std::uint32_t>(h + 136, 0x6102);
        store<std::uint32_t>(h + 140, 24);
        std::memcpy(h + 144, rt::bootUuid().bytes().data(), 16);
        store<std::int32_t>(h + 160, ::getpid());
        store<std::uint32_t>(h + 168, 0x6103);
        store<std::uint32_t>(h + 172, 48);
    }
    store<std::uint64_t>(h + 24, w.clock.absolute);
    store<std::int64_t>(h + 32, w.clock.wallSeconds);
    store<std::int32_t>(h + 40, w.clock.microseconds);
    // The zone is asked for the clock's own second, so the daylight-saving value belongs to the
    // time stamped beside it.
    const rt::TimeZone zone = rt::timeZoneAt(w.clock.wallSeconds);
    store<std::int32_t>(h + 44, zone.minutesWest);
    store<std::int32_t>(h + 48, zone.daylightSaving);
    store<std::uint32_t>(h + 52, w.oneShotHeaderFlag ? 2 : 0);
    // The flag marks only the first header stamped after it was set.
    w.oneShotHeaderFlag = false;
    store<std::uint64_t>(h + 64, w.clock.continuous);
    // Cleared first, because the slot is reused and a shorter name would otherwise keep the tail
    // of a longer one.
    std::memset(h + 176, 0, 48);
    const std::string zoneName = timeZoneName();
    std::memcpy(h + 176, zoneName.data(), zoneName.size());
}

// A slot with room for `size` bytes, taking a free one (lowest first) when the current is full.
StagingSlot& reserve(TraceWriter& w, std::size_t size) {
    if (w.currentSlot >= 0) {
        StagingSlot& s = w.slots[static_cast<std::size_t>(w.currentSlot)];
        // A slot is full by bytes or by number of chunks, whichever comes first.
        if (s.used + size <= kSlotCapacity && s.chunks < kSlotChunkLimit) return s;
        traceWriterFlush(w);
    }
    w.freeSlots->wait();  // until a chunk-set step gives a slot back
    // The semaphore counts the set bits, so after the wait one bit is left for this caller and the
    // mask given to __builtin_ctz, which is undefined for 0, is not empty. From 0b1010 slot 1 is
    // taken and 0b1000 stays. A failed exchange reloads the mask, and the index is worked out
    // again.
    std::uint32_t mask = w.freeMask.load();
    int index;
    do index = __builtin_ctz(mask);
    while (!w.freeMask.compare_exchange_weak(mask, mask & ~(1u << index)));
    w.currentSlot = index;
    StagingSlot& s = w.slots[static_cast<std::size_t>(index)];
    s.data = w.region.get() + static_cast<std::size_t>(index) * kSlotCapacity;
    // The header takes the clock of the last flush, which is when this slot's stretch of time
    // begins.
    if (s.used == 0) stampHeader(w, s);
    return s;
}

// The order matters: the contents are cleared while the slot still belongs to this step, then the
// bit is set, then the semaphore is signalled. With the bit set earlier a new owner could lose its
// data; with the signal earlier a waiter could find no bit. Clearing the clients drops the
// references that kept them alive.
void release(TraceWriter& w, int index) {
    StagingSlot& s = w.slots[static_cast<std::size_t>(index)];
    s.clients.clear();
    s.senders.clear();
    s.used = s.chunks = 0;
    w.freeMask.fetch_or(1u << index);
    w.freeSlots->signal();
}

// Updates the part's catalog from every chunk of the slot.
void updateCatalog(Catalog& catalog, StagingSlot& slot) {
    for (std::size_t at = 0; at + 16 <= slot.used;) {
        const std::uint8_t* c = slot.data + at;
        const std::uint64_t length = load<std::uint64_t>(c + 8);
        // The length leaves out the 16-byte head and the padding; one that runs past the used
        // bytes ends the walk.
        if (length > slot.used - at - 16) break;
        // Moved on before the chunk is examined, so that each continue below goes to the next
        // chunk.
        at += round8(16 + length);
        const std::uint32_t tag = load<std::uint32_t>(c);
        // These chunks have no client object in the slot; the process is described from the sender
        // record stored with the chunk. Without such a record the chunk's time still widens the
        // catalog entry.
        if (tag == kTagOversize || tag == kTagStateDump) {
            const std::pair key{load<std::uint64_t>(c + 16), load<std::uint32_t>(c + 24)};
            if (auto sender = slot.senders.find(key); sender != slot.senders.end()) {
                const SenderRecord& r = sender->second;
                Procinfo descriptor;
                descriptor.pid = static_cast<std::int32_t>(r.word(5));
                descriptor.procId = key.first;
                descriptor.pidVersion = key.second;
                descriptor.euid = r.word(1);
                descriptor.flags = r.bytes[72] & 1;
                std::memcpy(descriptor.mainUuid.data(), r.bytes.data() + 40, 16);
                std::memcpy(descriptor.sharedCacheUuid.data(), r.bytes.data() + 56, 16);
                catalogAddProcinfo(catalog, descriptor);
                catalogNoteProcinfo(catalog, key.first, key.second);
            }
            catalogWiden(catalog, load<std::uint64_t>(c + 32));
            continue;
        }
        if (tag != kTagFirehose) continue;
        const std::uint64_t procId = load<std::uint64_t>(c + 16);
        const std::uint32_t pidVersion = load<std::uint32_t>(c + 24);
        auto found = slot.clients.find({procId, pidVersion});
        // The page's client is put in the slot before the page is written, so a miss means the
        // slot contradicts itself.
        if (found == slot.clients.end()) bug("staging buffer without the page's client");
        FirehoseClientObject& client = *found->second;
        auto* context = static_cast<ClientContext*>(client.context());
        Procinfo descriptor;
        descriptor.pid = client.pid();
        descriptor.procId = procId;
        descriptor.pidVersion = pidVersion;
        descriptor.euid = client.euid();
        // Without a context the process is listed with default flags and UUIDs, and its
        // tracepoints only widen the time range.
        if (context) {
            descriptor.flags = context->kind == 4 ? 1 : 0;
            descriptor.mainUuid = context->mainUuid;
            descriptor.sharedCacheUuid = context->sharedCacheUuid;
        }
        Procinfo& procinfo = catalogAddProcinfo(catalog, descriptor);
        catalogNoteProcinfo(catalog, procId, pidVersion);
        const std::uint8_t* page = c + 32;
        const std::size_t pageBytes = length - 16;
        // The page was copied from memory the client can still write, so the end inside the copy
        // may differ from the one used to size it. It is bounded again by the bytes really stored,
        // which are the length less the 16 bytes of ids.
        const std::size_t publicEnd = std::min<std::size_t>(load<std::uint16_t>(page), pageBytes);
        const std::uint64_t base = load<std::uint64_t>(page + fh::chunk::kBaseTimestamp);
        for (std::size_t t = fh::chunk::kFirstTracepoint; publicEnd >= t + fh::kTracepointHead;) {
            const std::uint8_t* tp = page + t;
            const std::size_t dataLength = load<std::uint16_t>(tp + 22);
            // A tracepoint without data, or one reaching past the public end, ends the walk, as
            // nothing reliable follows it.
            if (dataLength == 0 || t + fh::kTracepointHead + dataLength > publicEnd) break;
            t += round8(fh::kTracepointHead + dataLength);
            if (load<std::uint64_t>(tp) == 0) continue;
            // A 48-bit offset from the page's base time: low 32 bits at 16, high 16 bits at 20. A
            // low part of 5 and a high part of 1 give 4294967301.
            const std::uint64_t delta = load<std::uint32_t>(tp + 16) | (std::uint64_t(load<std::uint16_t>(tp + 20)) << 32);
            catalogWiden(catalog, base + delta);
            const std::uint8_t ns = tp[0];
            const std::uint16_t flags = load<std::uint16_t>(tp + 2);
            if (!context || !(ns == 3 || ns == 4 || ns == 6)) continue;
            // The offset within the data, moved past the optional fields in their stored order.
            // With flags 0x0001 and 0x0100 set it becomes 8 + 4 = 12.
            std::size_t o = 0;
            if (flags & 0x0001) {
                if (dataLength < 8) continue;
                o += 8;
            }
            if ((flags & 0x0010) && o + 8 <= dataLength) o += 8;
            if ((flags & 0x0100) && o + 4 <= dataLength) o += 4;
            decodeLocation(client, tp, *context, catalog, procinfo, o);
            if ((ns == 4 || ns == 6) && (flags & 0x0200) && o + 2 <= dataLength) {
                const std::uint16_t id = load<std::uint16_t>(tp + fh::kTracepointHead + o);
                // The entry is copied out under the lock, because its strings are used after the
                // lock is released.
                std::optional<SubsystemEntry> entry = context->lock.with([&]() -> std::optional<SubsystemEntry> {
                    for (const SubsystemEntry& e : context->subsystems)
                        if (e.id == id) return e;
                    return std::nullopt;
                });
                // An unknown id costs only the subsystem reference; the time and the location are
                // already noted.
                if (!entry) continue;
                catalogAddSubsystem(catalog, procinfo, id, entry->subsystem, entry->category);
                CatalogEntry& current = catalogCurrentEntry(catalog);
                // Both strings have to be in the catalog by now, so this must follow
                // catalogAddSubsystem.
                current.stringOffsets.insert(catalog.strings.at(entry->subsystem));
                current.stringOffsets.insert(catalog.strings.at(entry->category));
            }
        }
    }
}

void resetPart(FilePart& part) {
    for (auto& piece : part.pieces) piece.clear();
    part.size = 0;
    // Piece 0 is kept for the catalog, which can be serialized only when the part is complete;
    // chunk sets start at 1.
    part.count = 1;
    // The widest wrong way round, so that the first chunk set's min and max set both ends.
    part.start = UINT64_MAX;
    part.end = 0;
    catalogReset(part.catalog);
}

// The staging buffer becomes one chunk set of the current part.
void chunkSetStep(TraceWriter& w, int index, std::uint64_t previousContinuous) {
    StagingSlot& slot = w.slots[static_cast<std::size_t>(index)];
    // Compressed into the writer's scratch (the encoder is offered 65536 bytes), else stored as
    // is; the chunk is allocated at its final size: a fresh 64 KiB one costs its page faults.
    std::size_t stored = rt::encodeBuffer(w.compressed.get(), kSlotCapacity, slot.data, slot.used);
    // An encoder result of 0 means no compressed form was produced; the slot's bytes are then
    // stored as they are, under algorithm 0.
    const std::uint32_t algorithm = stored ? rt::kCompressionLZ4 : 0;
    const std::uint8_t* body = stored ? w.compressed.get() : slot.data;
    if (!stored) stored = slot.used;
    std::vector<std::uint8_t> chunk;
    chunk.reserve(round8(16 + stored));
    chunk.resize(16);
    chunk.insert(chunk.end(), body, body + stored);
    chunk.resize(round8(16 + stored), 0);
    store<std::uint32_t>(chunk.data(), kTagChunkSet);
    store<std::uint32_t>(chunk.data() + 4, kCatalogSubtag);
    // The length field leaves out the padding: 21 stored bytes make a 40-byte chunk whose length
    // says 21.
    store<std::uint64_t>(chunk.data() + 8, stored);

    FilePart* part = &w.parts[w.currentPart];
    // Tested before the chunk set is added, so a chunk set is never split between parts. Finishing
    // may move to another part of the ring, so the pointer has to be fetched again.
    if (part->size + 16 + stored > kPartMaximum || part->count >= kPartPieces || catalogSizeBound(part->catalog) >= kCatalogRotateBound) {
        traceWriterFinishPart(w);
        part = &w.parts[w.currentPart];
    }
    // Must come before the chunk is added. The part's header is the one stamped on its first slot,
    // so it carries the time at which the part's data begins.
    if (part->empty()) part->header = slot.headerTemplate;
    part->size += chunk.size();
    part->pieces[part->count++] = std::move(chunk);
    // Reads the slot's bytes, clients and senders, so it has to run before the slot is released.
    updateCatalog(part->catalog, slot);
    CatalogEntry& entry = catalogCurrentEntry(part->catalog);
    part->start = std::min(part->start, entry.start);
    part->end = std::max(part->end, entry.end);
    entry.uncompressedSize = static_cast<std::uint32_t>(slot.used);
    entry.algorithm = algorithm;
    // The clock value from before this slot's flush, a bound from the writer's own clock beside
    // the times found in the chunks.
    part->catalog.earliest = std::min(part->catalog.earliest, previousContinuous);
    release(w, index);
    // Each chunk set gets a catalog entry of its own; the next one must not widen this one's
    // range.
    catalogNewEntry(part->catalog);
}

}  // namespace

// Replaces the name outright, whereas timeZoneName only fills an empty one, so a slow first read
// cannot put back the old zone. Slots already stamped keep the former name.
void traceWritersTimeZoneChanged() {
    std::string read = readTimeZoneName();
    ZoneName& zone = zoneName();
    zone.lock.with([&] { zone.name = std::move(read); });
}

// The five writers are created together at the first call and never destroyed, so queued work may
// hold references to them. The kind must be 0 to 4, as the index is not checked.
TraceWriter& traceWriter(int kind) {
    static std::array<TraceWriter, 5>* const writers = [] {
        auto* all = new std::array<TraceWriter, 5>;
        for (int k = 0; k < 5; ++k) (*all)[static_cast<std::size_t>(k)].kind = k;
        return all;
    }();
    return (*writers)[static_cast<std::size_t>(kind)];
}

// The queue on which parts and catalogs are changed; staging stays on the writer's own queue.
platform::Queue& traceWriterWorkQueue(TraceWriter& w) { return w.book ? w.book->queue : w.queue; }

void traceWriterInitialize(TraceWriter& w, std::size_t ringBytes) {
    // Zeroed, so every page is there before the first drains copy into them and the first chunk
    // set is compressed: faulting them in one by one held up the first pushes of a boot.
    w.region.reset(new std::uint8_t[kSlotCapacity * kSlotCount]());
    w.compressed.reset(new std::uint8_t[kSlotCapacity]());
    w.freeSlots = std::make_unique<platform::Semaphore>(static_cast<long>(kSlotCount));
    // One bit per slot, matching the semaphore's count: these four bits and kSlotCount have to
    // change together.
    w.freeMask = 0xf;
    w.currentSlot = -1;
    // With a book one part is enough, since it is handed over as soon as it is finished. Otherwise
    // the ring gets as many whole parts as fit, at least one: room for two and a half gives two.
    const std::size_t ring = w.book ? 1 : std::max<std::size_t>(1, ringBytes / kPartMaximum);
    w.parts = std::vector<FilePart>(ring);
    w.currentPart = 0;
    w.clock = takeClock();
}

std::size_t firehosePageReservation(const std::uint8_t* page, bool* collapsed) {
    // Only these two fields may be read here, because traceWriterAppendPage passes a 4-byte copy
    // of them and not a page.
    const std::size_t p = load<std::uint16_t>(page + fh::chunk::kPublicEnd), q = load<std::uint16_t>(page + fh::chunk::kPrivateStart);
    if (collapsed) *collapsed = false;
    if (q >= fh::kChunkSize) return round8(p + 32);
    // A page with private data is collapsed when both ends fit in 4088 bytes, dropping the gap
    // between them. A public end of 100 and 50 private bytes need 182, rounded to 184. Without
    // private data the same page needs 136; if the ends do not fit, the whole page is kept.
    if (p + (fh::kChunkSize - q) <= 4088) {
        if (collapsed) *collapsed = true;
        return round8(p + (fh::kChunkSize - q) + 32);
    }
    return fh::kChunkSize + 32;
}

void traceWriterAppendPage(TraceWriter& w, const std::uint8_t* page, std::uint64_t, FirehoseClientObject& client) {
    // The client can still change its shared page: its ends are read once, within the page, so
    // the copy never outgrows the room reserved for it.
    const auto p = std::min<std::size_t>(load<std::uint16_t>(page + fh::chunk::kPublicEnd), fh::kChunkSize);
    const auto q = std::min<std::size_t>(load<std::uint16_t>(page + fh::chunk::kPrivateStart), fh::kChunkSize);
    // The bounded values go through a private copy, so the reservation and the copying below work
    // from the same numbers.
    std::uint8_t ends[4];
    store<std::uint16_t>(ends, static_cast<std::uint16_t>(p));
    store<std::uint16_t>(ends + 2, static_cast<std::uint16_t>(q));
    bool collapsed = false;
    const std::size_t size = firehosePageReservation(ends, &collapsed);
    StagingSlot& slot = reserve(w, size);
    pid_t pid = 0;
    const std::uint64_t procId = client.procId(&pid);
    const auto pidVersion = static_cast<std::uint32_t>(client.pidVersion());
    if (!slot.clients.count({procId, pidVersion})) {
        // The slot keeps the client alive until its chunk set is catalogued.
        std::shared_ptr<FirehoseClientObject> held = client.shared_from_this();
        slot.clients.emplace(std::pair{procId, pidVersion}, std::move(held));
    }
    std::uint8_t* c = slot.data + slot.used;
    std::memset(c, 0, 32);
    std::size_t stored;
    if (q >= fh::kChunkSize) {
        stored = p;
        std::memcpy(c + 32, page, p);
    } else if (collapsed) {
        stored = p + (fh::kChunkSize - q);
        std::memcpy(c + 32, page, p);
        std::memcpy(c + 32 + p, page + q, fh::kChunkSize - q);
    } else {
        stored = fh::kChunkSize;
        std::memcpy(c + 32, page, fh::kChunkSize);
    }
    // For 100 public and 50 private bytes, 150 are stored in a reservation of 184, which leaves 2
    // to clear.
    std::memset(c + 32 + stored, 0, size - 32 - stored);  // the padding; the page itself is copied over
    store<std::uint32_t>(c, kTagFirehose);
    // Counts the 16 bytes of ids behind the head but not the padding; updateCatalog subtracts
    // those 16 to get the page's size.
    store<std::uint64_t>(c + 8, 16 + stored);
    store<std::uint64_t>(c + 16, procId);
    store<std::uint32_t>(c + 24, pidVersion);
    // Tells a reader that the private bytes follow the public ones directly instead of lying at
    // the end of the page.
    c[29] = collapsed ? 1 : 0;
    slot.used += size;
    ++slot.chunks;
}

// The caller's head must already hold the tag, the length and, at 16 and 24, the process id and
// version, because updateCatalog walks the slot by them.
void traceWriterAppendChunk(TraceWriter& w, const std::uint8_t* head, std::size_t headSize, std::span<const iovec> pieces,
                            const SenderRecord& sender) {
    std::size_t total = headSize;
    for (const iovec& piece : pieces) total += piece.iov_len;
    const std::size_t size = round8(total);
    StagingSlot& slot = reserve(w, size);
    std::uint8_t* c = slot.data + slot.used;
    std::memset(c, 0, size);
    std::memcpy(c, head, headSize);
    std::size_t at = headSize;
    for (const iovec& piece : pieces) {
        // An empty piece may have a null base, which memcpy does not allow even for 0 bytes.
        if (piece.iov_len) std::memcpy(c + at, piece.iov_base, piece.iov_len);
        at += piece.iov_len;
    }
    // Keyed as updateCatalog looks it up; a later chunk from the same process replaces the record.
    slot.senders[{load<std::uint64_t>(head + 16), load<std::uint32_t>(head + 24)}] = sender;
    slot.used += size;
    ++slot.chunks;
}

void traceWriterFlush(TraceWriter& w) {
    const int index = w.currentSlot;
    if (index < 0) return;
    // Detached before the step is started, so the next append takes another slot while this one is
    // being compressed.
    w.currentSlot = -1;
    // Saved before the clock is renewed: the step needs the start of the slot's time, and the next
    // slot is stamped with the new clock.
    const std::uint64_t previous = w.clock.continuous;
    w.clock = takeClock();
    if (w.book) w.book->queue.async([&w, index, previous] { chunkSetStep(w, index, previous); });
    else chunkSetStep(w, index, previous);
}

std::size_t traceWriterFinishPart(TraceWriter& w) {
    FilePart& part = w.parts[w.currentPart];
    if (!part.empty()) {
        std::vector<std::uint8_t> catalog = catalogSerialize(part.catalog);
        catalog.resize((catalog.size() + 7) & ~std::size_t(7), 0);
        // The catalog goes in last but stands first, in the piece kept for it.
        part.pieces[0] = std::move(catalog);
        if (w.book) {
            w.book->handler(w, part);
        } else {
            // The finished part stays in memory and the ring moves on. With three parts the index
            // runs 0, 1, 2, 0, and statistics are recorded at each return to 0.
            w.currentPart = (w.currentPart + 1) % w.parts.size();
            if (w.currentPart == 0) statisticsRecord(w, nullptr);
        }
    }
    // With a book this empties the part just handed over; in a ring it drops the oldest part to
    // make room.
    resetPart(w.parts[w.currentPart]);
    return w.currentPart;
}

// With a book the last part is finished asynchronously and the group tells when. Without one the
// ring is written through the destination's book, and the call returns when that is done. It waits
// on the destination's queue and its book's queue, so it must not run on either.
void traceWriterHandOver(TraceWriter& w, platform::Group& group, TraceWriter& destination) {
    traceWriterFlush(w);
    if (w.book) return group.async(w.book->queue, [&w] { traceWriterFinishPart(w); });
    // The destination's own staged data is queued to its book first, so it is handled ahead of the
    // ring.
    destination.queue.sync([&] { traceWriterFlush(destination); });
    destination.book->queue.sync([&] {
        // Closes the part being filled and leaves the current one empty, which is why the loop can
        // start behind it. In a ring of four with 2 current it visits 3, 0, 1.
        traceWriterFinishPart(w);
        // Oldest first: from the part after the current one round to the one before it.
        for (std::size_t i = 1; i < w.parts.size(); ++i) {
            FilePart& part = w.parts[(w.currentPart + i) % w.parts.size()];
            if (part.empty()) continue;
            std::vector<std::uint8_t> catalog = catalogSerialize(part.catalog);
            catalog.resize((catalog.size() + 7) & ~std::size_t(7), 0);
            part.pieces[0] = std::move(catalog);
            destination.book->handler(destination, part);
        }
    });
}

// Works in two steps: the current slot is detached on the writer's queue, then files and parts are
// cleared on the queue that owns them. Chunk sets queued before that are finished first and erased
// with the rest. It waits on both queues, so it must not be called from either.
void traceWriterErase(TraceWriter& w) {
    int taken = -1;
    w.queue.sync([&] {
        taken = w.currentSlot;
        w.currentSlot = -1;
        w.clock = takeClock();
    });
    auto erase = [&w, taken] {
        if (Book* b = w.book) {
            // The book is closed before its folder is emptied, so it does not go on with a file
            // that has been removed.
            bookClose(*b);
            b->totalSize = 0;
            b->fileCount = 0;
            const std::string path = storePaths().store + "/" + b->name;
            // A failed removal is only logged; the erase record is still written and the memory
            // still cleared.
            if (rt::removeContentsAt(AT_FDCWD, path.c_str()) != 0) logFault("erase", errno);
            char space[512];
            TextBuffer record = textBufferOn(space, sizeof space);
            textAppendf(record, "--- !scrivd erase\n");
            textAppendf(record, "time  : ");
            textAppendTime(record, static_cast<std::time_t>(common::nowUnix()));
            textAppendf(record, "\npath  : %s\n\n", path.c_str());
            statisticsWrite(record);
            textBufferFree(record);
        }
        // Released without a chunk-set step, which discards what was staged in it.
        if (taken >= 0) release(w, taken);
        for (FilePart& part : w.parts) resetPart(part);
        w.currentPart = 0;
    };
    if (w.book) w.book->queue.sync(erase);
    else w.queue.sync(erase);
}

void traceWriterFlushAndWait(TraceWriter& w) {
    // A writer without a queue has nothing staged to wait for.
    if (!w.queue) return;
    w.queue.sync([&w] { traceWriterFlush(w); });
    // The flush has already queued its chunk-set step on this queue, so the part is finished with
    // that data in it. Without a book the step ran during the flush and the part stays in the
    // ring.
    if (w.book) w.book->queue.sync([&w] { traceWriterFinishPart(w); });
}

}  // namespace scrivd

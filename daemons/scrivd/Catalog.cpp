#include "daemons/scrivd/Catalog.h"

#include <cstring>

#include "daemons/scrivd/ScrivdFaults.h"
#include "platform/firehose/FirehoseProtocol.h"

namespace scrivd {

using platform::firehose::load;
using platform::firehose::store;

namespace {

std::uint64_t roundUp8(std::uint64_t n) { return (n + 7) & ~std::uint64_t(7); }

std::uint64_t checkedAdd(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r;
    if (__builtin_add_overflow(a, b, &r)) bug("catalog size overflow");
    return r;
}
std::uint64_t checkedMul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r;
    if (__builtin_mul_overflow(a, b, &r)) bug("catalog size overflow");
    return r;
}

// The layout before subtag 0x11, read (never written) for stores of older releases: four areas
// after a 24-byte head, each with a count.
std::optional<Catalog> parseOlderLayout(std::span<const std::uint8_t> chunk, std::uint32_t subtag) {
    constexpr std::size_t kData = 24;
    if (chunk.size() < kData) return std::nullopt;
    const std::uint8_t* b = chunk.data();
    const std::size_t length = chunk.size() - 16;
    std::size_t bounds[4];
    for (int i = 0; i < 4; ++i) bounds[i] = kData + load<std::uint16_t>(b + 16 + 2 * i);
    if (!(kData < bounds[0] && bounds[0] < bounds[1] && bounds[1] < bounds[2] && bounds[2] < bounds[3] && bounds[3] < 16 + length))
        return std::nullopt;
    Catalog c;
    c.version = subtag;
    auto count = [&](std::size_t at, std::size_t end, std::size_t itemSize, std::uint64_t& out) {
        if (end - at < 8) return false;
        out = load<std::uint64_t>(b + at);
        return itemSize == 0 || out <= (end - at - 8) / itemSize;
    };
    std::uint64_t n = 0;
    if (!count(kData, bounds[0], 16, n)) return std::nullopt;
    for (std::uint64_t i = 0; i < n; ++i) {
        UuidBytes u;
        std::memcpy(u.data(), b + kData + 8 + 16 * i, 16);
        catalogAddUuid(c, u);
    }
    // Subsystem entries, each found later by its offset in this area.
    std::map<std::size_t, std::pair<std::string, std::string>> subsystems;
    if (!count(bounds[0], bounds[1], 0, n)) return std::nullopt;
    std::size_t at = bounds[0] + 8;
    for (std::uint64_t i = 0; i < n; ++i) {
        if (bounds[1] - at < 2) return std::nullopt;
        const std::size_t s = b[at], k = b[at + 1];
        if (s == 0 || k == 0 || bounds[1] - at - 2 < s + k || b[at + 2 + s - 1] || b[at + 2 + s + k - 1]) return std::nullopt;
        std::string subsystem(reinterpret_cast<const char*>(b + at + 2), s - 1), category(reinterpret_cast<const char*>(b + at + 2 + s), k - 1);
        catalogAddString(c, subsystem);
        catalogAddString(c, category);
        subsystems.emplace(at - bounds[0], std::pair{std::move(subsystem), std::move(category)});
        at += (2 + s + k + 1) & ~std::size_t(1);
    }
    if (!count(bounds[1], bounds[2], 8, n)) return std::nullopt;  // items of no meaning here
    if (!count(bounds[2], bounds[3], 0, n)) return std::nullopt;
    at = bounds[2] + 8;
    for (std::uint64_t i = 0; i < n; ++i) {
        if (bounds[3] - at < 32) return std::nullopt;
        Procinfo p;
        if (i > 65535) logFault("catalog: procinfo position out of range", EINVAL);
        p.index = static_cast<std::uint16_t>(i);
        p.flags = 0x8000;
        const std::uint16_t main = load<std::uint16_t>(b + at), dsc = load<std::uint16_t>(b + at + 2);
        if (main < c.uuidOrder.size()) p.mainUuid = c.uuidOrder[main];
        if (dsc < c.uuidOrder.size()) p.sharedCacheUuid = c.uuidOrder[dsc];
        p.pid = load<std::int32_t>(b + at + 4);
        p.procId = load<std::uint64_t>(b + at + 8);
        const std::uint64_t infos = load<std::uint64_t>(b + at + 16), subs = load<std::uint64_t>(b + at + 24);
        std::size_t q = at + 32;
        if (infos > (bounds[3] - q) / 16 || subs > (bounds[3] - q - 16 * infos) / 4) return std::nullopt;
        for (std::uint64_t k = 0; k < infos; ++k, q += 16) {
            Uuidinfo u;
            u.size = load<std::uint64_t>(b + q);
            const std::uint16_t index = load<std::uint16_t>(b + q + 8);
            if (index < c.uuidOrder.size()) u.uuid = c.uuidOrder[index];
            u.address = load<std::uint32_t>(b + q + 10) | (std::uint64_t(load<std::uint16_t>(b + q + 14)) << 32);
            if (p.uuidinfos.emplace(u.address, u).second) ++c.uuidinfoTotal;
        }
        for (std::uint64_t k = 0; k < subs; ++k, q += 4) {
            auto found = subsystems.find(load<std::uint16_t>(b + q + 2));
            if (found == subsystems.end()) continue;
            const std::uint16_t id = load<std::uint16_t>(b + q);
            if (p.subsystems.emplace(id, std::pair{c.strings.at(found->second.first), c.strings.at(found->second.second)}).second)
                ++c.subsystemTotal;
        }
        at = roundUp8(q);
        c.procinfos.emplace(std::pair{p.procId, p.pidVersion}, std::move(p));
    }
    const std::size_t end = 16 + length;
    if (!count(bounds[3], end, 0, n)) return std::nullopt;
    at = bounds[3] + 8;
    for (std::uint64_t i = 0; i < n; ++i) {
        if (end - at < 32) return std::nullopt;
        const std::size_t extra = load<std::uint16_t>(b + at + 24);
        const std::size_t size = std::max<std::size_t>(26 + extra, 32);
        if (end - at < size) return std::nullopt;
        CatalogEntry entry;
        entry.start = load<std::uint64_t>(b + at);
        entry.end = load<std::uint64_t>(b + at + 8);
        c.entries.push_back(std::move(entry));
        at += roundUp8(size);
    }
    return c;
}

}  // namespace

void catalogReset(Catalog& c) { c = Catalog{}; }

std::uint16_t catalogAddUuid(Catalog& c, const UuidBytes& uuid) {
    auto [it, added] = c.uuids.emplace(uuid, static_cast<std::uint16_t>(c.uuidOrder.size()));
    if (added) c.uuidOrder.push_back(uuid);
    return it->second;
}

std::uint16_t catalogAddString(Catalog& c, const std::string& text) {
    auto [it, added] = c.strings.emplace(text, static_cast<std::uint16_t>(c.stringTotal));
    if (added) c.stringTotal += text.size() + 1;
    return it->second;
}

Procinfo& catalogAddProcinfo(Catalog& c, const Procinfo& d) {
    const auto key = std::pair{d.procId, d.pidVersion};
    if (auto it = c.procinfos.find(key); it != c.procinfos.end()) return it->second;
    Procinfo p = d;
    p.index = static_cast<std::uint16_t>(c.procinfos.size());
    p.uuidinfos.clear();
    p.subsystems.clear();
    catalogAddUuid(c, p.mainUuid);
    if (p.sharedCacheUuid != UuidBytes{}) catalogAddUuid(c, p.sharedCacheUuid);
    return c.procinfos.emplace(key, std::move(p)).first->second;
}

void catalogAddUuidinfo(Catalog& c, Procinfo& p, const ImageRecord& image) {
    catalogAddUuid(c, image.uuid);
    const std::uint64_t address = image.address & 0xffffffffffffull;
    if (p.uuidinfos.emplace(address, Uuidinfo{address, image.size, image.uuid}).second) ++c.uuidinfoTotal;
}

void catalogAddSubsystem(Catalog& c, Procinfo& p, std::uint16_t id, const std::string& subsystem, const std::string& category) {
    const std::uint16_t s = catalogAddString(c, subsystem), k = catalogAddString(c, category);
    if (p.subsystems.emplace(id, std::pair{s, k}).second) ++c.subsystemTotal;
}

CatalogEntry& catalogCurrentEntry(Catalog& c) { return c.entries.empty() ? catalogNewEntry(c) : c.entries.back(); }
CatalogEntry& catalogNewEntry(Catalog& c) { return c.entries.emplace_back(); }

void catalogWiden(Catalog& c, std::uint64_t time) {
    CatalogEntry& e = catalogCurrentEntry(c);
    e.start = std::min(e.start, time);
    e.end = std::max(e.end, time);
}

void catalogNoteProcinfo(Catalog& c, std::uint64_t procId, std::uint32_t pidVersion) {
    auto it = c.procinfos.find({procId, pidVersion});
    if (it == c.procinfos.end()) bug("catalog: procinfo not found");
    catalogCurrentEntry(c).procinfoIndexes.insert(it->second.index);
}

std::uint64_t catalogSizeBound(const Catalog& c) {
    const std::uint64_t U = c.uuidOrder.size(), S = c.stringTotal, P = c.procinfos.size(), I = c.uuidinfoTotal,
                        B = c.subsystemTotal, E = c.entries.size();
    std::uint64_t total = checkedAdd(40, checkedMul(16, U));
    total = checkedAdd(total, roundUp8(S));
    total = checkedAdd(total, roundUp8(checkedAdd(checkedAdd(checkedMul(56, P), checkedMul(16, I)), checkedMul(6, B))));
    return checkedAdd(total, checkedMul(E, roundUp8(checkedAdd(checkedAdd(40, checkedMul(2, P)), checkedMul(2, S)))));
}

std::vector<std::uint8_t> catalogSerialize(const Catalog& c) {
    std::vector<std::uint8_t> out(catalogSizeBound(c), 0);
    std::uint8_t* b = out.data();
    store<std::uint32_t>(b, kTagCatalog);
    store<std::uint32_t>(b + 4, kCatalogSubtag);
    store<std::uint64_t>(b + 32, c.earliest);
    constexpr std::size_t kData = 40;
    std::size_t at = kData;
    for (std::size_t i = 0; i < c.uuidOrder.size(); ++i) std::memcpy(b + kData + 16 * i, c.uuidOrder[i].data(), 16);
    at += 16 * c.uuidOrder.size();
    store<std::uint16_t>(b + 16, static_cast<std::uint16_t>(16 * c.uuidOrder.size()));
    const std::size_t stringArea = at;
    for (const auto& [text, offset] : c.strings) std::memcpy(b + stringArea + offset, text.c_str(), text.size() + 1);
    at = roundUp8(stringArea + c.stringTotal);
    store<std::uint16_t>(b + 18, static_cast<std::uint16_t>(at - kData));
    store<std::uint16_t>(b + 20, static_cast<std::uint16_t>(c.procinfos.size()));
    std::vector<const Procinfo*> byIndex(c.procinfos.size());
    for (const auto& [key, p] : c.procinfos) byIndex[p.index] = &p;
    auto uuidIndex = [&](const UuidBytes& u) -> std::uint16_t {
        auto it = c.uuids.find(u);
        if (it == c.uuids.end()) bug("catalog: UUID missing for a procinfo");
        return it->second;
    };
    for (const Procinfo* p : byIndex) {
        std::uint8_t* e = b + at;
        store<std::uint16_t>(e, p->index);
        store<std::uint16_t>(e + 2, p->flags);
        store<std::uint16_t>(e + 4, uuidIndex(p->mainUuid));
        store<std::uint16_t>(e + 6, p->sharedCacheUuid == UuidBytes{} ? 0xffff : uuidIndex(p->sharedCacheUuid));
        store<std::uint64_t>(e + 8, p->procId);
        store<std::uint32_t>(e + 16, p->pidVersion);
        store<std::int32_t>(e + 20, p->pid);
        store<std::uint32_t>(e + 24, p->euid);
        store<std::uint64_t>(e + 32, p->uuidinfos.size());
        std::size_t q = 40;
        for (const auto& [address, info] : p->uuidinfos) {
            store<std::uint64_t>(e + q, info.size);
            store<std::uint16_t>(e + q + 8, uuidIndex(info.uuid));
            store<std::uint32_t>(e + q + 10, static_cast<std::uint32_t>(address));
            store<std::uint16_t>(e + q + 14, static_cast<std::uint16_t>(address >> 32));
            q += 16;
        }
        store<std::uint64_t>(e + q, p->subsystems.size());
        q += 8;
        for (const auto& [id, names] : p->subsystems) {
            store<std::uint16_t>(e + q, id);
            store<std::uint16_t>(e + q + 2, names.first);
            store<std::uint16_t>(e + q + 4, names.second);
            q += 6;
        }
        at += roundUp8(q);
    }
    store<std::uint16_t>(b + 22, static_cast<std::uint16_t>(at - kData));
    std::uint16_t count = 0;
    for (const CatalogEntry& entry : c.entries) {
        if (entry.uncompressedSize == 0) continue;
        std::uint8_t* e = b + at;
        store<std::uint64_t>(e, entry.start);
        store<std::uint64_t>(e + 8, entry.end);
        store<std::uint32_t>(e + 16, entry.uncompressedSize);
        store<std::uint32_t>(e + 20, entry.algorithm);
        store<std::uint32_t>(e + 24, static_cast<std::uint32_t>(entry.procinfoIndexes.size()));
        std::size_t q = 28;
        for (std::uint16_t i : entry.procinfoIndexes) store<std::uint16_t>(e + q, i), q += 2;
        store<std::uint32_t>(e + q, static_cast<std::uint32_t>(entry.stringOffsets.size()));
        q += 4;
        for (std::uint16_t s : entry.stringOffsets) store<std::uint16_t>(e + q, s), q += 2;
        at += roundUp8(q);
        ++count;
    }
    store<std::uint16_t>(b + 24, count);
    if (at - kData >= 65536 || at > out.size()) bug("catalog larger than its bound");
    store<std::uint64_t>(b + 8, at - 16);
    out.resize(at);
    return out;
}

std::optional<Catalog> catalogParse(std::span<const std::uint8_t> chunk) {
    if (chunk.size() < 16) return std::nullopt;
    const std::uint8_t* b = chunk.data();
    const std::uint32_t tag = load<std::uint32_t>(b), subtag = load<std::uint32_t>(b + 4);
    const std::uint64_t length = load<std::uint64_t>(b + 8);
    if (tag != kTagCatalog || subtag < 0x0e || subtag > 0x11 || length > chunk.size() - 16) return std::nullopt;
    if (subtag != kCatalogSubtag) return parseOlderLayout(chunk.first(16 + length), subtag);
    if (length < 24) return std::nullopt;
    constexpr std::size_t kData = 40;
    const std::size_t end = 16 + length;
    const std::size_t strings = load<std::uint16_t>(b + 16), procs = load<std::uint16_t>(b + 18),
                      sets = load<std::uint16_t>(b + 22);
    const std::size_t procCount = load<std::uint16_t>(b + 20), setCount = load<std::uint16_t>(b + 24);
    if (!(strings <= procs && procs <= sets && kData + sets <= end) || strings % 16) return std::nullopt;
    Catalog c;
    c.version = subtag;
    c.earliest = load<std::uint64_t>(b + 32);
    for (std::size_t i = 0; i < strings / 16; ++i) {
        UuidBytes u;
        std::memcpy(u.data(), b + kData + 16 * i, 16);
        c.uuids.emplace(u, static_cast<std::uint16_t>(i));
        c.uuidOrder.push_back(u);
    }
    auto uuidAt = [&](std::uint16_t index, UuidBytes& out) {
        if (index < c.uuidOrder.size()) out = c.uuidOrder[index];
        else if (index != 0xffff) logFault("catalog: UUID index out of range", EINVAL);
    };
    // Strings, each at its own offset; the walk must end at the procinfos (its padding included).
    std::size_t at = kData + strings;
    const std::size_t stringEnd = kData + procs;
    std::map<std::uint16_t, std::string> byOffset;
    while (at < stringEnd) {
        const auto* nul = static_cast<const std::uint8_t*>(std::memchr(b + at, 0, stringEnd - at));
        if (!nul) return std::nullopt;
        const std::size_t n = static_cast<std::size_t>(nul - (b + at));
        if (n == 0) {  // padding: zeros up to the procinfos, never past an 8-byte boundary
            for (std::size_t z = at; z < stringEnd; ++z)
                if (b[z]) return std::nullopt;
            if (stringEnd - at >= 8) return std::nullopt;
            break;
        }
        std::string text(reinterpret_cast<const char*>(b + at), n);
        const auto offset = static_cast<std::uint16_t>(at - kData - strings);
        byOffset.emplace(offset, text);
        if (c.strings.emplace(text, offset).second) c.stringTotal = std::max<std::uint64_t>(c.stringTotal, offset + n + 1);
        at += n + 1;
    }
    at = stringEnd;
    const std::size_t procEnd = kData + sets;
    for (std::size_t i = 0; i < procCount; ++i) {
        if (procEnd - at < 40) return std::nullopt;
        const std::uint8_t* e = b + at;
        Procinfo p;
        p.index = load<std::uint16_t>(e);
        p.flags = load<std::uint16_t>(e + 2);
        uuidAt(load<std::uint16_t>(e + 4), p.mainUuid);
        uuidAt(load<std::uint16_t>(e + 6), p.sharedCacheUuid);
        p.procId = load<std::uint64_t>(e + 8);
        p.pidVersion = load<std::uint32_t>(e + 16);
        p.pid = load<std::int32_t>(e + 20);
        p.euid = load<std::uint32_t>(e + 24);
        const std::uint64_t infos = load<std::uint64_t>(e + 32);
        std::size_t q = 40;
        if (infos > (procEnd - at - q) / 16) return std::nullopt;
        for (std::uint64_t k = 0; k < infos; ++k, q += 16) {
            Uuidinfo u;
            u.size = load<std::uint64_t>(e + q);
            uuidAt(load<std::uint16_t>(e + q + 8), u.uuid);
            u.address = load<std::uint32_t>(e + q + 10) | (std::uint64_t(load<std::uint16_t>(e + q + 14)) << 32);
            p.uuidinfos.emplace(u.address, u);
            ++c.uuidinfoTotal;
        }
        if (procEnd - at - q < 8) return std::nullopt;
        const std::uint64_t subs = load<std::uint64_t>(e + q);
        q += 8;
        if (subs > (procEnd - at - q) / 6) return std::nullopt;
        for (std::uint64_t k = 0; k < subs; ++k, q += 6) {
            p.subsystems.emplace(load<std::uint16_t>(e + q), std::pair{load<std::uint16_t>(e + q + 2), load<std::uint16_t>(e + q + 4)});
            ++c.subsystemTotal;
        }
        at += roundUp8(q);
        if (at > procEnd) return std::nullopt;
        c.procinfos.emplace(std::pair{p.procId, p.pidVersion}, std::move(p));
    }
    if (at != procEnd) return std::nullopt;
    for (std::size_t i = 0; i < setCount; ++i) {
        if (end - at < 32) return std::nullopt;
        const std::uint8_t* e = b + at;
        CatalogEntry entry;
        entry.start = load<std::uint64_t>(e);
        entry.end = load<std::uint64_t>(e + 8);
        entry.uncompressedSize = load<std::uint32_t>(e + 16);
        entry.algorithm = load<std::uint32_t>(e + 20);
        const std::size_t procIndexes = load<std::uint32_t>(e + 24);
        std::size_t q = 28;
        if (procIndexes > (end - at - q) / 2) return std::nullopt;
        for (std::size_t k = 0; k < procIndexes; ++k, q += 2) entry.procinfoIndexes.insert(load<std::uint16_t>(e + q));
        if (end - at - q < 4) return std::nullopt;
        const std::size_t offsets = load<std::uint32_t>(e + q);
        q += 4;
        if (offsets > (end - at - q) / 2) return std::nullopt;
        for (std::size_t k = 0; k < offsets; ++k, q += 2) entry.stringOffsets.insert(load<std::uint16_t>(e + q));
        at += roundUp8(q);
        if (at > end + 7) return std::nullopt;
        c.entries.push_back(std::move(entry));
    }
    if (roundUp8(at) != roundUp8(end)) return std::nullopt;
    return c;
}

const Uuidinfo* catalogImageContaining(const Procinfo& p, std::uint64_t address) {
    const Uuidinfo* best = nullptr;
    for (const auto& [start, info] : p.uuidinfos)
        if (info.address <= address && address - info.address < info.size && (!best || info.size < best->size)) best = &info;
    return best;
}

}  // namespace scrivd

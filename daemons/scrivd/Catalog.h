#pragma once
// The catalog at the head of each file part: which processes wrote into its chunk sets, the
// images and subsystems they used, and each chunk set's time span. Built while staging buffers
// become chunk sets, serialized into a catalog chunk, and parsed back.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "daemons/scrivd/ClientContext.h"

namespace scrivd {

inline constexpr std::uint32_t kTagHeader = 0x1000, kTagCatalog = 0x600b, kTagChunkSet = 0x600d;
inline constexpr std::uint32_t kTagFirehose = 0x6001, kTagOversize = 0x6002, kTagStateDump = 0x6003;
inline constexpr std::uint32_t kCatalogSubtag = 0x11;

struct Uuidinfo {
    std::uint64_t address = 0, size = 0;
    UuidBytes uuid{};
};

struct Procinfo {
    std::uint16_t index = 0, flags = 0;
    std::int32_t pid = 0;
    std::uint64_t procId = 0;
    std::uint32_t pidVersion = 0, euid = 0;
    UuidBytes mainUuid{}, sharedCacheUuid{};
    std::map<std::uint64_t, Uuidinfo> uuidinfos;  // by load address
    std::map<std::uint16_t, std::pair<std::uint16_t, std::uint16_t>> subsystems;  // id: subsystem, category offsets
};

struct CatalogEntry {
    std::uint64_t start = UINT64_MAX, end = 0;
    std::uint32_t uncompressedSize = 0, algorithm = 0;
    std::set<std::uint16_t> stringOffsets, procinfoIndexes;
};

struct Catalog {
    std::uint32_t version = kCatalogSubtag;
    std::uint64_t earliest = UINT64_MAX;
    std::map<UuidBytes, std::uint16_t> uuids;
    std::vector<UuidBytes> uuidOrder;
    std::map<std::string, std::uint16_t> strings;
    std::uint64_t stringTotal = 0;
    std::map<std::pair<std::uint64_t, std::uint32_t>, Procinfo> procinfos;
    std::uint64_t uuidinfoTotal = 0, subsystemTotal = 0;
    std::vector<CatalogEntry> entries;
};

void catalogReset(Catalog& catalog);
std::uint16_t catalogAddUuid(Catalog& catalog, const UuidBytes& uuid);
std::uint16_t catalogAddString(Catalog& catalog, const std::string& text);
Procinfo& catalogAddProcinfo(Catalog& catalog, const Procinfo& descriptor);
void catalogAddUuidinfo(Catalog& catalog, Procinfo& procinfo, const ImageRecord& image);
void catalogAddSubsystem(Catalog& catalog, Procinfo& procinfo, std::uint16_t id, const std::string& subsystem,
                         const std::string& category);
CatalogEntry& catalogCurrentEntry(Catalog& catalog);
CatalogEntry& catalogNewEntry(Catalog& catalog);
void catalogWiden(Catalog& catalog, std::uint64_t time);
void catalogNoteProcinfo(Catalog& catalog, std::uint64_t procId, std::uint32_t pidVersion);
std::uint64_t catalogSizeBound(const Catalog& catalog);
// The whole chunk, preamble included, padded to 8.
std::vector<std::uint8_t> catalogSerialize(const Catalog& catalog);
std::optional<Catalog> catalogParse(std::span<const std::uint8_t> chunk);
const Uuidinfo* catalogImageContaining(const Procinfo& procinfo, std::uint64_t address);

}  // namespace scrivd

#pragma once
// What the daemon keeps for each firehose client: who the process is, the images and the
// subsystems it told of, and how many bytes it sent to each trace writer; and the handler of
// the firehose events that makes, fills and frees these and routes every chunk.

#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "daemons/scrivd/FirehoseServer.h"
#include "daemons/scrivd/StorePaths.h"
#include "platform/dispatch/SectionLock.h"

namespace scrivd {

struct Catalog;
struct Procinfo;

struct ImageRecord {
    std::uint64_t size = 0;
    std::uint64_t address = 0;  // 48 bits
    UuidBytes uuid{};
};

struct SubsystemEntry {
    std::uint16_t id = 0;
    std::string subsystem, category;
};

struct ClientContext {
    UuidBytes mainUuid{};
    UuidBytes sharedCacheUuid{};
    FirehoseClientObject* client = nullptr;
    std::vector<ImageRecord> images;
    std::set<UuidBytes> uuidSet;
    std::vector<SubsystemEntry> subsystems;  // newest first
    std::array<std::uint32_t, 5> counters{};
    std::uint8_t kind = 6;  // 4: 32-bit process or the kernel; 6: 64-bit process
    bool containerUuid = false;
    std::string path;
    platform::SectionLock lock;
};

inline constexpr std::size_t kMaximumImages = 1024;

// The handler given to the firehose server at start-up.
void firehoseHandler(FirehoseClientObject& client, int event, const void* argument);
// Sick mode: every event accepted, nothing done.
void ignoreAllHandler(FirehoseClientObject& client, int event, const void* argument);

// Visits every live context under the list lock until the block answers false.
void contextForEach(const std::function<bool(ClientContext&)>& visit);
int userClientCount();

void metadataChunkRead(FirehoseClientObject& client, const std::uint8_t* chunk);
void contextAddImage(ClientContext& context, pid_t pid, const ImageRecord& image);
void contextAddSubsystem(ClientContext& context, SubsystemEntry entry);
const ImageRecord* contextFindImage(ClientContext& context, std::uint64_t address);
// Reads the caller location at `offset` of a tracepoint's data and notes its image in the catalog.
void decodeLocation(FirehoseClientObject& client, const std::uint8_t* tracepoint, ClientContext& context, Catalog& catalog,
                    Procinfo& procinfo, std::size_t& offset);
void readExtraInformation(ClientContext& context, pid_t pid, const std::uint8_t* bytes, std::size_t size);

// Whether quarantined chunks are still written (the logging preferences' flag; off).
bool quarantinedChunksKept();

}  // namespace scrivd

#include "daemons/scrivd/ClientContext.h"

#include <cstring>

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "daemons/scrivd/Catalog.h"
#include "daemons/scrivd/Preferences.h"
#include "daemons/scrivd/ScrivdFaults.h"
#include "daemons/scrivd/SharedCacheText.h"
#include "daemons/scrivd/Statistics.h"
#include "daemons/scrivd/TraceWriter.h"
#include "daemons/scrivd/UuidText.h"
#include "platform/kernelext/KernelExtensions.h"
#include "platform/procinfo/ProcessImage.h"
#include "platform/procinfo/ProcessPath.h"

namespace scrivd {

namespace fh = platform::firehose;
using fh::load;

namespace {

struct ContextList {
    platform::SectionLock lock;
    std::vector<ClientContext*> contexts;  // newest first
    int userClients = 0;
};

ContextList& list() {
    static ContextList* const l = new ContextList;
    return *l;
}

UuidBytes uuidAt(const std::uint8_t* p) {
    UuidBytes u;
    std::memcpy(u.data(), p, 16);
    return u;
}

ImageRecord imageAt(const std::uint8_t* payload) {
    ImageRecord r;
    r.uuid = uuidAt(payload);
    r.address = load<std::uint32_t>(payload + 16) | (std::uint64_t(load<std::uint16_t>(payload + 20)) << 32);
    r.size = load<std::uint64_t>(payload + 24);
    return r;
}

bool hasNul(const std::uint8_t* from, std::size_t n) { return n > 0 && std::memchr(from, 0, n) != nullptr; }

// A NUL-terminated path among `n` bytes (the caller checked the NUL).
std::string pathAt(const std::uint8_t* from, std::size_t n) { return std::string(reinterpret_cast<const char*>(from), strnlen(reinterpret_cast<const char*>(from), n)); }

// A subsystem record: u16 id, u8 s, u8 c, then both names with their NULs.
bool subsystemAt(const std::uint8_t* p, std::size_t length, SubsystemEntry& out) {
    if (length < 4) return false;
    const std::size_t s = p[2], c = p[3];
    if (s == 0 || c == 0 || s + c > length - 4 || p[4 + s - 1] != 0 || p[4 + s + c - 1] != 0) return false;
    out.id = load<std::uint16_t>(p);
    out.subsystem.assign(reinterpret_cast<const char*>(p + 4), s - 1);
    out.category.assign(reinterpret_cast<const char*>(p + 4 + s), c - 1);
    return true;
}

// An app's container UUID stands for its main executable when its bundle says it is a wrist app.
void takeContainerUuid(ClientContext& context) {
    static constexpr std::string_view kApplications = "/private/var/containers/Bundle/Application";
    if (context.path.compare(0, kApplications.size(), kApplications) != 0) return;
    std::string directory = context.path.substr(0, context.path.rfind('/'));
    auto info = common::plist::readFile(common::fs::hostPath(directory + "/Info.plist"));
    if (!info || !info->flagAt("WKWristelApp").value_or(false)) return;  // a bool or a number, as installers read it
    while (directory.size() > kApplications.size()) {
        const std::size_t slash = directory.rfind('/');
        if (auto uuid = common::Uuid::parse(std::string_view(directory).substr(slash + 1))) {
            context.mainUuid = uuid->bytes();
            context.containerUuid = true;
            return;
        }
        directory.resize(slash);
    }
    logFault("no container UUID on the app's path", EINVAL);
}

void connected(FirehoseClientObject& client, const ConnectionInformation* information) {
    auto* context = new ClientContext;
    const pid_t pid = client.pid();
    context->client = &client;
    if (pid == 0) {
        // This platform reports no kernel UUID: the kernel cache's stands beside a zero one.
        context->path = "/kernel";
        context->kind = 4;
        context->sharedCacheUuid = kernelCacheUuid(context->mainUuid);
    } else {
        context->path = platform::procinfo::processPath(pid).value_or("");
        const auto image = pid > 0 ? platform::procinfo::readProcessImage(pid) : platform::procinfo::ProcessImage{};
        if (image.uuid && image.is64Bit) {
            context->mainUuid = *image.uuid;
            context->kind = *image.is64Bit ? 6 : 4;
        } else {
            context->mainUuid = uuidAt(client.metadataArea() + fh::header::kMetadataMainUuid);
            context->kind = (client.metadataArea()[0] & 1) ? 4 : 6;
        }
        takeContainerUuid(*context);
        uuidTextHarvest(imageRequest(context->mainUuid, context->path, context->containerUuid));
        const UuidBytes dsc = uuidAt(client.metadataArea() + fh::header::kMetadataSharedCacheUuid);
        if (dsc != UuidBytes{}) {
            context->sharedCacheUuid = dsc;
            harvestQueue().async([dsc] { sharedCacheTextHarvest(dsc); });
        }
        if (information && information->extra && information->extraSize)
            readExtraInformation(*context, pid, information->extra, information->extraSize);
    }
    client.swapContext(context);
    list().lock.with([&] {
        list().contexts.insert(list().contexts.begin(), context);
        if (pid != 0) ++list().userClients;
    });
}

void died(FirehoseClientObject& client) {
    auto* context = static_cast<ClientContext*>(client.context());
    if (!context) return;
    const bool none = list().lock.with([&] {
        std::erase(list().contexts, context);
        return client.pid() != 0 && --list().userClients == 0;
    });
    if (none) logStatus(kLogNotice, "No userlevel firehose clients left");
    for (int kind = 0; kind < 5; ++kind) statisticsFold(client, *context, kind);
}

void route(FirehoseClientObject& client, const std::uint8_t* chunk) {
    const std::uint8_t stream = chunk[fh::chunk::kStream];
    const bool quarantined = chunk[fh::chunk::kFlags] & fh::chunk::kFlagQuarantined;
    int kind = stream == fh::kStreamPersist ? 0 : stream == fh::kStreamSpecial ? 1 : stream == fh::kStreamSignpost ? 2 : 4;
    if (quarantined && kind != 4) {
        if (!quarantinedChunksKept()) return;
        kind = 3;
    }
    traceWriterAppendPage(traceWriter(kind), chunk, load<std::uint64_t>(chunk), client);
    auto* context = static_cast<ClientContext*>(client.context());
    if (context) context->lock.with([&] { context->counters[static_cast<std::size_t>(kind)] += static_cast<std::uint32_t>(fh::occupiedBytes(chunk)); });
}

// Notes the loaded kernel extension that holds a kernel address as an image of the kernel.
void kernelExtensionQuery(ClientContext& context, std::uint64_t address) {
    namespace ke = platform::kernelext;
    const auto uuid = ke::uuidForAddress(address | 0xffff000000000000ull);
    if (!uuid) return logStatus(kLogNotice, "kext query: did not find the uuid\n");
    const std::string text = uuid->string();
    const auto answer = ke::loadedInfoByUuid({text}, {ke::kTextUuidKey, ke::kExecLoadAddressKey, ke::kExecLoadSizeKey});
    if (!answer) return logStatus(kLogNotice, "kext query: kext_dict nil\n");
    const auto entry = answer->find(text);
    if (entry == answer->end() || !entry->second.isDictionary())
        return logStatus(kLogNotice, "kext query: failed to retrieve bundle\n");
    const common::Value& bundle = entry->second;
    const auto loadAddress = bundle.uint64At(ke::kExecLoadAddressKey);
    if (!loadAddress) return logStatus(kLogNotice, "kext query: failed to retrieve load_addr\n");
    const auto loadSize = bundle.uint64At(ke::kExecLoadSizeKey);
    if (!loadSize) return logStatus(kLogNotice, "kext query: failed to retrieve load_size\n");
    const common::Bytes* textUuid = bundle.dataAt(ke::kTextUuidKey);
    if (!textUuid || textUuid->size() != 16) return logStatus(kLogNotice, "kext query: failed to retrieve kOSBundleTextUUIDKey\n");
    ImageRecord image;
    image.size = *loadSize;
    image.address = *loadAddress & 0xffffffffffffull;
    image.uuid = uuidAt(textUuid->data());
    contextAddImage(context, 0, image);
}

}  // namespace

bool quarantinedChunksKept() { return prefsLoggingEnabled(); }

void firehoseHandler(FirehoseClientObject& client, int event, const void* argument) {
    switch (event) {
    case kEventConnected: return connected(client, static_cast<const ConnectionInformation*>(argument));
    case kEventDied: return died(client);
    case kEventIoChunk:
    case kEventMemoryChunk: {
        const auto* chunk = static_cast<const std::uint8_t*>(argument);
        if (load<std::uint16_t>(chunk) > fh::kChunkSize || load<std::uint16_t>(chunk + 2) > fh::kChunkSize ||
            chunk[fh::chunk::kStream] > fh::kStreamSignpost)
            return;
        const std::uint8_t stream = chunk[fh::chunk::kStream];
        if (event == kEventIoChunk && (stream == fh::kStreamPersist || stream == fh::kStreamSpecial || stream == fh::kStreamSignpost))
            route(client, chunk);
        else if (event == kEventMemoryChunk && stream == fh::kStreamMemory)
            route(client, chunk);
        else if (event == kEventMemoryChunk && stream == fh::kStreamMetadata)
            metadataChunkRead(client, chunk);
        return;
    }
    case kEventFinalized: delete static_cast<ClientContext*>(client.swapContext(nullptr)); return;
    default: return;
    }
}

void ignoreAllHandler(FirehoseClientObject&, int, const void*) {}

void contextForEach(const std::function<bool(ClientContext&)>& visit) {
    list().lock.with([&] {
        for (ClientContext* c : list().contexts)
            if (!visit(*c)) return;
    });
}

int userClientCount() {
    return list().lock.with([] { return list().userClients; });
}

void contextAddImage(ClientContext& context, pid_t pid, const ImageRecord& image) {
    bool full = false;
    context.lock.with([&] {
        if (context.images.size() >= kMaximumImages) return;
        for (ImageRecord& r : context.images)
            if (r.uuid == image.uuid) {
                r = image;
                return;
            }
        context.images.push_back(image);
        full = context.images.size() == kMaximumImages;
    });
    if (full) logStatus(kLogNotice, "%s (%d) reached %d dylibs", context.path.c_str(), pid, static_cast<int>(kMaximumImages));
}

void contextAddSubsystem(ClientContext& context, SubsystemEntry entry) {
    context.lock.with([&] {
        for (const SubsystemEntry& e : context.subsystems)
            if (e.id == entry.id) return;
        context.subsystems.insert(context.subsystems.begin(), std::move(entry));
    });
}

const ImageRecord* contextFindImage(ClientContext& context, std::uint64_t address) {
    return context.lock.with([&]() -> const ImageRecord* {
        const ImageRecord* best = nullptr;
        for (const ImageRecord& r : context.images)
            if (r.address <= address && address - r.address < r.size && (!best || r.size < best->size)) best = &r;
        return best;
    });
}

void readExtraInformation(ClientContext& context, pid_t pid, const std::uint8_t* bytes, std::size_t size) {
    std::size_t at = 0;
    while (at + 8 <= size) {
        const std::uint32_t type = load<std::uint32_t>(bytes + at), length = load<std::uint32_t>(bytes + at + 4);
        if (type == 0 || length > size - at - 8) return;
        const std::uint8_t* p = bytes + at + 8;
        if ((type == 1 || type == 3) && length >= 32 && hasNul(p + 32, length - 32)) {
            const ImageRecord image = imageAt(p);
            if (type == 1) contextAddImage(context, pid, image);
            else context.lock.with([&] { context.uuidSet.insert(image.uuid); });
            uuidTextHarvest(imageRequest(image.uuid, pathAt(p + 32, length - 32)));
        } else if (type == 2) {
            SubsystemEntry entry;
            if (subsystemAt(p, length, entry)) contextAddSubsystem(context, std::move(entry));
        }
        at += 8 + ((std::size_t(length) + 7) & ~std::size_t(7));
    }
}

void metadataChunkRead(FirehoseClientObject& client, const std::uint8_t* chunk) {
    auto* context = static_cast<ClientContext*>(client.context());
    if (!context) return;
    std::size_t end = load<std::uint16_t>(chunk + fh::chunk::kPublicEnd);
    if (end > fh::kChunkSize) end = fh::chunk::kFirstTracepoint;
    for (std::size_t at = fh::chunk::kFirstTracepoint; end - at >= fh::kTracepointHead;) {
        const std::uint8_t* t = chunk + at;
        const std::size_t length = load<std::uint16_t>(t + 22);
        if (length == 0 || length > end - at - fh::kTracepointHead) return;
        at += (fh::kTracepointHead + length + 7) & ~std::size_t(7);
        if (load<std::uint64_t>(t) == 0 || t[0] != fh::kNamespaceMetadata) continue;
        const std::uint8_t* data = t + fh::kTracepointHead;
        const std::uint16_t flags = load<std::uint16_t>(t + 2);
        std::size_t d = 0;
        if (flags & 1) d = std::min<std::size_t>(8, length);
        if (flags & 0x10) d = d + 8 <= length ? d + 8 : length;
        const std::uint8_t type = t[1];
        const std::uint32_t code = load<std::uint32_t>(t + 4);
        const std::uint8_t* p = data + d;
        const std::size_t left = length - d;
        if ((type == 1 || type == 3) && left >= 32) {
            const ImageRecord image = imageAt(p);
            if (type == 1 && (code == 1 || code == 2) && !hasNul(p + 32, left - 32)) continue;
            if (type == 1 && (code == 1 || code == 2)) uuidTextHarvest(imageRequest(image.uuid, pathAt(p + 32, left - 32)));
            if (type == 3 && code == 1) uuidTextHarvest(imageRequest(image.uuid));
            if (type == 1 && code == 1) contextAddImage(*context, client.pid(), image);
            else if (type == 1 && code == 2) context->lock.with([&] { context->uuidSet.insert(image.uuid); });
            else if (type == 1 && code == 3) context->lock.with([&] { context->uuidSet.erase(image.uuid); });
            else if (type == 3 && code == 1) contextAddImage(*context, client.pid(), image);
            else if (type == 3 && code == 2)
                context->lock.with([&] {
                    for (ImageRecord& r : context->images)
                        if (r.uuid == image.uuid) r.size = r.address = 0;
                });
        } else if (type == 2) {
            SubsystemEntry entry;
            if (subsystemAt(p, left, entry)) contextAddSubsystem(*context, std::move(entry));
        }
    }
}

void decodeLocation(FirehoseClientObject& client, const std::uint8_t* tracepoint, ClientContext& context, Catalog& catalog,
                    Procinfo& procinfo, std::size_t& offset) {
    const std::uint16_t flags = load<std::uint16_t>(tracepoint + 2);
    const std::size_t length = load<std::uint16_t>(tracepoint + 22);
    const std::uint8_t* data = tracepoint + fh::kTracepointHead;
    std::size_t size = 0;
    switch (flags & 0xe) {
    case 2: case 4: case 6: size = 4; break;
    case 8: size = context.kind; break;
    case 10: size = 20; break;
    default: size = 0; break;
    }
    if (size == 0) {
        logStatus(kLogNotice, "#DECODE failed to read location");
        return;
    }
    if (offset + size > length) {
        offset = length;
        logStatus(kLogNotice, "#DECODE failed to read location");
        return;
    }
    const std::uint8_t* location = data + offset;
    offset += size;
    if ((flags & 0xe) == 8) {
        std::uint64_t address = load<std::uint32_t>(location);
        if (size == 6) address |= std::uint64_t(load<std::uint16_t>(location + 4)) << 32;
        const ImageRecord* image = contextFindImage(context, address);
        if (!image && client.pid() != 0) {
            client.scanMetadata([] { return true; }, [&](const std::uint8_t* chunk) {
                metadataChunkRead(client, chunk);
                return true;
            });
            image = contextFindImage(context, address);
        } else if (!image) {
            kernelExtensionQuery(context, address);
            image = contextFindImage(context, address);
        }
        if (image) {
            catalogAddUuidinfo(catalog, procinfo, *image);
        } else if (!context.images.empty()) {
            logStatus(kLogNotice, "#DECODE failed to resolve UUID: [pc:0x%llx ns:0x%02x type:0x%02x flags:0x%04x main:%s pid:%d]",
                      static_cast<unsigned long long>(address), tracepoint[0], tracepoint[1], flags,
                      common::Uuid(context.mainUuid).string().c_str(), client.pid());
        }
    } else if ((flags & 0xe) == 10) {
        catalogAddUuid(catalog, uuidAt(location + 4));
    }
}

}  // namespace scrivd

/*
 * Takes requests from other processes and turns them into trace file chunks or harvested image
 * strings. eventsStart sets up the listener, and its connections target one serial queue, so
 * eventsPeerMessage handles one request at a time and picks the handler by operation. Oversize
 * events and state dumps get a sender record, go through appendEvent to a trace writer and are
 * then counted; harvest requests must pass ownImage before uuidTextHarvest gets their sections.
 * The sender's identity comes from the connection and the process image, while one UUID and the
 * 32-bit mark come from the request.
 */
#include "daemons/scrivd/EventsService.h"

#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "daemons/scrivd/Book.h"
#include "daemons/scrivd/Catalog.h"
#include "daemons/scrivd/ScrivdFaults.h"
#include "daemons/scrivd/Statistics.h"
#include "daemons/scrivd/TraceWriter.h"
#include "daemons/scrivd/UuidText.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Listener.h"
#include "platform/launch/Launch.h"
#include "platform/procinfo/ProcessImage.h"
#include "platform/procinfo/ProcessPath.h"

namespace scrivd {

namespace ipc = platform::ipc;
using common::Value;

namespace {

// Filled in by eventsStart and read by the handlers. With sick set, requests are answered but not
// carried out.
struct EventsState {
    bool sick = false;
    platform::Queue queue;
    ipc::Listener listener;
};

EventsState& events() {
    // Allocated once and never freed, so a handler still running at process exit does not meet a
    // destroyed queue or listener.
    static EventsState* const s = new EventsState;
    return *s;
}

template <class T>
void field(std::uint8_t* p, T v) {
    // memcpy works at any address, so the fields of a head need no alignment.
    std::memcpy(p, &v, sizeof v);
}

// The 80-byte description of the process behind a request; none when its image is unknown.
std::optional<SenderRecord> senderRecord(const ipc::Peer& peer, const Value& request) {
    const auto image = platform::procinfo::readProcessImage(peer.pid());
    if (!image.uuid) return std::nullopt;
    SenderRecord r;
    // The version is the low 32 bits of the unique id: 0x100000007 gives 7. As the last of eight
    // words it lands at byte 28, from where the handlers copy it into chunk heads.
    const auto pidVersion = static_cast<std::uint32_t>(peer.uniqueProcessId());
    const std::uint32_t token[8] = {peer.uid(), peer.uid(), peer.gid(), peer.uid(), peer.gid(), static_cast<std::uint32_t>(peer.pid()),
                                    0, pidVersion};
    std::memcpy(r.bytes.data(), token, sizeof token);
    // Behind the 32 bytes of the token come the unique id at 32, the image UUID at 40, the UUID
    // from the request at 56 and the 32-bit mark at 72.
    field<std::uint64_t>(r.bytes.data() + 32, peer.uniqueProcessId());
    std::memcpy(r.bytes.data() + 40, image.uuid->data(), 16);
    if (const Value* dsc = request.find("dsc_uuid"))
        if (auto uuid = dsc->asUuid()) std::memcpy(r.bytes.data() + 56, uuid->bytes().data(), 16);
    r.bytes[72] = request.boolAt("32bits").value_or(false) ? 1 : 0;
    return r;
}

// A path that cannot be read becomes empty, and the event is still written.
std::string processPath(const ipc::Peer& peer) { return platform::procinfo::processPath(peer.pid(), 1024).value_or(""); }

// Appends on the writer's queue, then counts the bytes under the sender's name.
void appendEvent(TraceWriter& writer, const std::uint8_t* head, std::size_t headSize, std::span<const iovec> pieces,
            const SenderRecord& sender, const std::string& path) {
    // The call waits for the append, which lets head and pieces point into the caller's stack and
    // the message.
    writer.queue.sync([&] { traceWriterAppendChunk(writer, head, headSize, pieces, sender); });
    std::uint64_t length;
    std::memcpy(&length, head + 8, 8);
    // The stored length leaves out the 16-byte chunk head, so it is added back: a state dump with
    // 100 data bytes has length 148 and counts as 164.
    std::uint32_t bytes = static_cast<std::uint32_t>(length + 16);
    traceWriterWorkQueue(writer).sync([&] { statisticsAdd(writer, path, bytes); });
}

void oversizeRecord(const ipc::Message& message, const ipc::Peer& peer) {
    const Value& request = message.body();
    const auto stream = static_cast<std::uint8_t>(request.uint64At("stream_id").value_or(0));
    const bool quarantined = request.boolAt("quarantined").value_or(false);
    int kind = -1;
    if (stream == 2) kind = 4;
    else if (stream == 0 || stream == 1 || stream == 4) kind = quarantined ? 3 : stream == 0 ? 0 : stream == 1 ? 1 : 2;
    const auto sender = kind >= 0 ? senderRecord(peer, request) : std::nullopt;
    if (kind < 0) {
        logStatus(kLogNotice, "Received Oversize message with invalid stream id: %d (%d)", stream, quarantined ? 1 : 0);
    } else if (sender) {
        static const common::Bytes kNone;
        const common::Bytes* parts[3] = {request.dataAt("commands"), request.dataAt("pubdata"), request.dataAt("privdata")};
        // Missing parts become empty, so the sizes and pointers below need no null checks.
        for (auto& p : parts) if (!p) p = &kNone;
        const std::size_t total = parts[0]->size() + parts[1]->size() + parts[2]->size();
        if (total > kEventDataLimit) {
            logStatus(kLogNotice, "Received Oversize message with too large sizes: %zd, %zd, %zd", static_cast<ssize_t>(parts[0]->size()),
                      static_cast<ssize_t>(parts[1]->size()), static_cast<ssize_t>(parts[2]->size()));
        } else {
            // 16 bytes of chunk head and 32 of fields, hence the length total + 32. Process id,
            // version, time-to-live and time sit at 16, 24, 28 and 32, where compaction reads
            // them.
            std::uint8_t head[48] = {};
            field<std::uint32_t>(head, kTagOversize);
            field<std::uint64_t>(head + 8, total + 32);
            std::memcpy(head + 16, sender->bytes.data() + 32, 8);
            std::memcpy(head + 24, sender->bytes.data() + 28, 4);
            head[28] = static_cast<std::uint8_t>(request.uint64At("ttl").value_or(0));
            field<std::uint64_t>(head + 32, request.uint64At("ts").value_or(0));
            field<std::uint32_t>(head + 40, static_cast<std::uint32_t>(request.uint64At("message_id").value_or(0)));
            // Commands and public data share one size and private data has its own, so the pieces
            // must follow in that order for the sizes to divide them.
            field<std::uint16_t>(head + 44, static_cast<std::uint16_t>(parts[0]->size() + parts[1]->size()));
            field<std::uint16_t>(head + 46, static_cast<std::uint16_t>(parts[2]->size()));
            iovec pieces[3];
            for (int i = 0; i < 3; ++i) pieces[i] = {const_cast<std::uint8_t*>(parts[i]->data()), parts[i]->size()};
            appendEvent(traceWriter(kind), head, sizeof head, pieces, *sender, processPath(peer));
        }
    }
    // Rejected events are answered too. For an accepted one the reply goes out only after
    // appendEvent has returned.
    if (auto reply = message.createReply()) std::move(*reply).send();
}

// Writes one chunk for each valid entry; the time-to-live, aid and sender are shared by them all.
// An entry without a UUID or with missing, empty or too much data is passed over, and the others
// still go in.
void stateDumps(const ipc::Message& message, const ipc::Peer& peer) {
    const Value& request = message.body();
    const common::Array* entries = request.arrayAt("entries");
    if (!entries) return (void)message.createReply();
    const auto sender = senderRecord(peer, request);
    if (!sender) return (void)message.createReply();
    const std::uint8_t ttl = static_cast<std::uint8_t>(request.uint64At("ttl").value_or(0));
    const std::uint64_t aid = request.uint64At("aid").value_or(0);
    const std::string path = processPath(peer);
    for (const Value& entry : *entries) {
        const common::Bytes* data = entry.isDictionary() ? entry.dataAt("data") : nullptr;
        const Value* uuidValue = entry.isDictionary() ? entry.find("uuid") : nullptr;
        const auto uuid = uuidValue ? uuidValue->asUuid() : std::nullopt;
        if (!data || data->empty() || data->size() > kEventDataLimit || !uuid) continue;
        std::uint8_t head[64] = {};
        field<std::uint32_t>(head, kTagStateDump);
        field<std::uint64_t>(head + 8, data->size() + 48);
        std::memcpy(head + 16, sender->bytes.data() + 32, 8);
        std::memcpy(head + 24, sender->bytes.data() + 28, 4);
        // A missing or zero time-to-live becomes 14, since compaction drops a record that carries
        // zero.
        head[28] = ttl ? ttl : 14;
        field<std::uint64_t>(head + 32, entry.uint64At("ts").value_or(0));
        field<std::uint64_t>(head + 40, aid);
        std::memcpy(head + 48, uuid->bytes().data(), 16);
        const iovec piece{const_cast<std::uint8_t*>(data->data()), data->size()};
        appendEvent(traceWriter(1), head, sizeof head, {&piece, 1}, *sender, path);
    }
    (void)message.createReply();
}

// A process sends the strings of its own images only: its executable or an image it reported.
bool ownImage(const ipc::Peer& peer, const UuidBytes& uuid) {
    // The executable is tried first, which spares the walk through the contexts when it matches.
    if (const auto image = platform::procinfo::readProcessImage(peer.pid()); image.uuid && *image.uuid == uuid) return true;
    bool found = false;
    contextForEach([&](ClientContext& c) {
        // Contexts of other processes are passed over by returning true; a match returns false to
        // end the walk.
        if (!c.client || c.client->procId() != peer.uniqueProcessId()) return true;
        // The reported images are read under the context's lock.
        found = c.lock.with([&] {
            return c.mainUuid == uuid || c.uuidSet.count(uuid) != 0 ||
                   std::any_of(c.images.begin(), c.images.end(), [&](const ImageRecord& i) { return i.uuid == uuid; });
        });
        return !found;
    });
    return found;
}

void harvestSections(const ipc::Message& message, const ipc::Peer& peer) {
    const Value& request = message.body();
    const Value* uuidValue = request.find("uuid");
    const auto uuid = uuidValue ? uuidValue->asUuid() : std::nullopt;
    const common::Array* sections = request.arrayAt("sections");
    // Three sections that are all data allow the unchecked dereferences below. The ownership test
    // comes last because it reads the process image and may walk every context.
    if (uuid && sections && sections->size() == 3 && std::all_of(sections->begin(), sections->end(), [](const Value& v) { return v.isData(); }) &&
        ownImage(peer, uuid->bytes())) {
        UuidTextRequest r = imageRequest(uuid->bytes(), request.stringAt("path") ? *request.stringAt("path") : "");
        r.sections = std::array<common::Bytes, 3>{*(*sections)[0].data(), *(*sections)[1].data(), *(*sections)[2].data()};
        uuidTextHarvest(std::move(r));
    }
    (void)message.createReply();
}

void eventsPeerMessage(const ipc::Connection& peer, common::Result<ipc::Message> event) {
    // An error in place of a message ends the connection.
    if (!event) return peer.cancel();
    if (!event->body().isDictionary()) bug("Unexpected xpc object", static_cast<std::uint64_t>(event->body().type()));
    const auto who = peer.peer();
    // Without a known peer there is no sender to record, so the request is not carried out.
    if (events().sick || !who) return (void)event->createReply();
    switch (event->body().uint64At("operation").value_or(0)) {
    case kEventsStateDumps: return stateDumps(*event, *who);
    case kEventsOversize: return oversizeRecord(*event, *who);
    case kEventsHarvest: return harvestSections(*event, *who);
    default: return (void)event->createReply();
    }
}

}  // namespace

// The mode and queue are set before the listener is activated, since a connection may arrive at
// once and its handlers read both. If the listener cannot be taken, the failure is logged and no
// requests are served.
void eventsStart(bool sickMode) {
    EventsState& s = events();
    s.sick = sickMode;
    s.queue = platform::Queue::serial("com.tamsor.scrivd.eventlog");
    auto listener = platform::launch::takeListener(kEventsServiceName);
    if (!listener) {
        logStatus(kLogError, "failed to serve %s: %s", kEventsServiceName, listener.error().localizedDescription().c_str());
        return;
    }
    s.listener = std::move(*listener);
    s.listener.setConnectionHandler(s.queue, [](ipc::Connection peer) {
        peer.setTargetQueue(events().queue);
        // The handler holds its own copy of the connection so that it can cancel it. Queue and
        // handler are in place before activate, so no message can arrive without them.
        peer.setEventHandler([peer](common::Result<ipc::Message> event) { eventsPeerMessage(peer, std::move(event)); });
        peer.activate();
    });
    s.listener.activate();
}

}  // namespace scrivd

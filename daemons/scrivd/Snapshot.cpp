/*
 * Serves a snapshot request from start to reply, one at a time. snapshotRequest takes over the
 * client's descriptor, points the shared snapshot book and a temporary writer at it, and starts
 * the firehose server's snapshot. The server's events reach handler, which hands over the staged
 * records of the other writers and passes client chunks to chunk. A dispatch group holds the
 * request back until that work is done; then the writer is flushed, the book closed and the status
 * sent.
 */
#include "daemons/scrivd/Snapshot.h"

#include <fcntl.h>

#include <memory>

#include "daemons/scrivd/Book.h"
#include "daemons/scrivd/ClientContext.h"
#include "daemons/scrivd/FirehoseServer.h"
#include "daemons/scrivd/ScrivdFaults.h"
#include "daemons/scrivd/Store.h"
#include "daemons/scrivd/TraceWriter.h"
#include "daemons/scrivd/UuidText.h"
#include "platform/dispatch/Group.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/ipc/FileDescriptor.h"
#include "platform/ipc/Message.h"

namespace scrivd {

namespace fh = platform::firehose;
namespace ipc = platform::ipc;

namespace {

constexpr std::size_t kSnapshotWriterBytes = 131072;

// Admits one snapshot at a time, because they all use the same kBookSnapshot book. The semaphore
// is never deleted, so no destructor runs at exit.
platform::Semaphore& snapshotGate() {
    static platform::Semaphore* const gate = new platform::Semaphore(1);
    return *gate;
}

void replyStatus(const ipc::Message& request, std::int64_t status) {
    auto reply = request.createReply();
    if (!reply) return;
    reply->body().set("st", common::Value::int64(status));
    std::move(*reply).send();
}

struct Snapshot {
    platform::Group group;
    platform::Queue queue, bookQueue;
    std::unique_ptr<TraceWriter> writer = std::make_unique<TraceWriter>();
    bool io = false, memory = false;
};

// Drops a page whose two leading 16-bit fields exceed the chunk size or whose stream is out of
// range. Metadata is read whatever the flags say; other streams need the memory or io flag.
void chunk(Snapshot& s, FirehoseClientObject& client, const std::uint8_t* page) {
    if (fh::load<std::uint16_t>(page) > fh::kChunkSize || fh::load<std::uint16_t>(page + 2) > fh::kChunkSize ||
        page[fh::chunk::kStream] > fh::kStreamSignpost)
        return;
    const std::uint8_t stream = page[fh::chunk::kStream];
    if (stream == fh::kStreamMetadata) return metadataChunkRead(client, page);
    if (stream == fh::kStreamMemory ? !s.memory : !s.io) return;
    // Waiting here means the append is over before the caller gets its page back.
    s.queue.sync([&] { traceWriterAppendPage(*s.writer, page, fh::load<std::uint64_t>(page), client); });
}

void handler(Snapshot& s, FirehoseClientObject* client, int event, const void* argument) {
    switch (event) {
    case kSnapshotIoStart:
        if (s.io)
            for (int kind = 0; kind < 4; ++kind) traceWriterHandOver(traceWriter(kind), s.group, *s.writer);
        return;
    case kSnapshotMemoryStart:
        if (s.memory) traceWriterHandOver(traceWriter(4), s.group, *s.writer);
        return;
    case kEventIoChunk:
    case kEventMemoryChunk:
        if (client) chunk(s, *client, static_cast<const std::uint8_t*>(argument));
        return;
    case kSnapshotComplete:
        // The wait also covers harvests and store work queued before.
        s.group.async(harvestQueue(), [] {});
        s.group.async(storeQueue(), [] {});
        // Balances the enter in snapshotRequest. It comes after the two asyncs, so the group can't
        // run empty before they have joined it.
        s.group.leave();
        return;
    default: return;
    }
}

}  // namespace

void snapshotRequest(const ipc::Message& request) {
    const std::uint64_t flags = request.body().uint64At("scrivd_snapshot_flags").value_or(0);
    const common::Value* item = request.body().find("snapshot_file_descriptor");
    const auto* descriptor = item ? item->opaqueAs<ipc::FileDescriptor>() : nullptr;
    auto fd = descriptor ? descriptor->duplicate() : common::Result<common::UniqueFd>(common::fail(common::PlatformError::Invalid, "none"));
    // A failed duplicate ends here too, before the gate is taken, so there is nothing to signal.
    if (!fd) return replyStatus(request, 22);
    snapshotGate().wait();
    auto s = std::make_shared<Snapshot>();
    s->queue = platform::Queue::serial("com.tamsor.scrivd.snapshot");
    s->bookQueue = platform::Queue::serial("com.tamsor.scrivd.snapshot.book");
    s->io = flags & 2;
    s->memory = flags & 1;
    Book& target = book(kBookSnapshot);
    target.queue = s->bookQueue;
    target.fd = fd->release();
    target.currentSize = 0;
    target.lastWriteError = 0;
    TraceWriter& w = *s->writer;
    w.kind = 5;
    w.queue = s->queue;
    w.book = &target;
    traceWriterInitialize(w, kSnapshotWriterBytes);
    s->group.enter();
    FirehoseServer::shared().snapshot([s](FirehoseClientObject* client, int event, const void* argument) {
        handler(*s, client, event, argument);
    });
    s->group.wait();
    // Only after the group is empty has the writer received its last page.
    traceWriterFlushAndWait(w);
    int status = 0;
    // The error is read on the book's own queue, before the close.
    s->bookQueue.sync([&] {
        status = target.lastWriteError;
        bookClose(target);
    });
    target.queue = platform::Queue();
    replyStatus(request, status);
    snapshotGate().signal();
}

}  // namespace scrivd

/*
 * Takes log chunks from client processes and the kernel out of shared buffers and passes them to
 * one handler. A registration maps the client's buffer read-only and adopts two ports, one for the
 * memory side and one for the io side. A push queues the client, and the side's serial queue then
 * reads its ring, delivers the chunks and tells the client how far it has come. A state word in
 * the client keeps wake-ups single and carries cancellation, which ends in death and finalize on
 * the io queue. setup must run before start; snapshots ride on the same drains.
 */
#include "daemons/scrivd/FirehoseServer.h"

#include <unistd.h>

#include "daemons/scrivd/ScrivdFaults.h"
#include "platform/firehose/FirehoseMessages.h"
#include "platform/ipc/FileDescriptor.h"
#include "platform/ipc/KernelStandIn.h"
#include "platform/ipc/Peer.h"
#include "platform/kernellog/KernelLog.h"
#include "platform/traceruntime/TraceRuntime.h"

namespace scrivd {

namespace fh = platform::firehose;
namespace ipc = platform::ipc;
using fh::load;

namespace {

constexpr std::int32_t kTrailerError = -309;
constexpr std::int32_t kInvalidValue = 18, kFailure = 5, kNoSpace = 3;
// Bits of a client's state word: side 0 uses 0x1, 0x10 and 0x100, side 1 uses 0x2, 0x20 and 0x200.
// Nothing clears a cancelled bit, so a cancelled side stays so.
constexpr std::uint16_t queued(int side) { return static_cast<std::uint16_t>(1u << side); }
constexpr std::uint16_t cancelling(int side) { return static_cast<std::uint16_t>(0x10u << side); }
constexpr std::uint16_t cancelled(int side) { return static_cast<std::uint16_t>(0x100u << side); }

// A reply mismatch stops the daemon; other codes are logged and the caller goes on.
void softFailure(const char* what, std::int32_t code) {
    if (code == ipc::kMigReplyMismatch) platform::traceruntime::crash("MIG_REPLY_MISMATCH", static_cast<std::uint64_t>(code));
    logStatus(kLogNotice, "firehose: %s: %s", what, ipc::machErrorString(code).c_str());
}

// Answers a request that has a reply port with its return code, as a routine server does.
void answer(const ipc::MachMessage& request, std::int32_t code, ipc::MachMessage reply = {}) {
    if (code == ipc::RoutineTable::kMigNoReply || !request.replyPort) return;
    reply.id = request.id + 100;
    // The return code goes in front of the reply's own body, so the 8 bytes of a preferences reply
    // become 12. The zero timeout below keeps a drain queue from waiting for a client that does
    // not read its replies.
    common::Bytes body(4);
    fh::store<std::int32_t>(body.data(), code);
    body.insert(body.end(), reply.body.begin(), reply.body.end());
    reply.body = std::move(body);
    const std::int32_t sent = request.replyPort->send(reply, std::chrono::milliseconds(0));
    if (sent != ipc::kMachSuccess && sent != ipc::kMachSendInvalidDestination) softFailure("reply", sent);
}

}  // namespace

FirehoseClientObject::~FirehoseClientObject() {
    // Sent when the last reference goes, which can be after kEventDied while a queued block still
    // holds the client.
    if (handler_) handler_(*this, kEventFinalized, nullptr);
}

// 0 stands for the kernel alone: a process whose header holds no id yields all ones instead.
std::uint64_t FirehoseClientObject::procId(pid_t* pid) const {
    if (pid) *pid = pid_;
    if (pid_ == 0) return 0;
    const std::uint64_t id = load<std::uint64_t>(buffer() + fh::header::kProcId);
    return id == 0 ? ~0ull : id;
}

void FirehoseClientObject::scanMetadata(const std::function<bool()>& shouldStart,
                                        const std::function<bool(const std::uint8_t*)>& visit) const {
    // Drains deliver metadata chunks under this same lock, so a visit does not overlap such a
    // delivery. shouldStart is asked once, with the lock held. Chunk 0 is left out because the
    // buffer's header lies there.
    metadataLock_.with([&] {
        if (!shouldStart()) return;
        const std::uint64_t bitmap = load<std::uint64_t>(buffer() + fh::header::kMetadataBitmap);
        for (std::size_t n = 1; n < fh::kChunkCount; ++n) {
            if (!(bitmap & (1ull << n))) continue;
            const std::uint8_t* c = buffer() + n * fh::kChunkSize;
            if (!fh::holdsRecords(c) || c[fh::chunk::kStream] != fh::kStreamMetadata) continue;
            if (!visit(c)) return;
        }
    });
}

FirehoseServer& FirehoseServer::shared() {
    // Allocated and not freed, so blocks still running at exit have a live server.
    static FirehoseServer* const server = new FirehoseServer;
    return *server;
}

// The queues and the handler must be in place before openKernelDevice, which binds the kernel's
// source to memoryQueue_ and copies handler_. Nothing is received until start.
void FirehoseServer::setup(ipc::ReceivePort checkIn, FirehoseHandler handler) {
    snapshotGate_ = platform::Queue::serial("com.tamsor.firehose.snapshot-gate");
    ioQueue_ = platform::Queue::serial("com.tamsor.firehose.drain-io", platform::QualityOfService::Utility);
    memoryQueue_ = platform::Queue::serial("com.tamsor.firehose.drain-mem", platform::QualityOfService::Utility);
    kernelTelling_ = platform::Queue::serial("com.tamsor.firehose.kernel-positions");
    checkIn_ = std::move(checkIn);
    handler_ = std::move(handler);
    openKernelDevice();
    // Every message with a sender is checked against the kernel stand-in's record, a property
    // list read once and then kept: read now, not by the first registration (its first drain
    // came a fifth of a millisecond late).
    if (auto self = ipc::Peer::self()) (void)ipc::isKernelStandIn(::getpid(), self->uniqueProcessId());
}

// Without the device the daemon runs with no kernel client.
void FirehoseServer::openKernelDevice() {
    namespace kl = platform::kernellog;
    // Only a missing device is tolerated. Another open error, a failed mapping or a size outside
    // 64 to 256 KiB stops the daemon.
    auto device = kl::KernelLogHandle::open();
    if (!device) {
        if (device.error().is(common::PlatformError::NotFound)) return;
        platform::traceruntime::crash("BUG IN DISPATCH: Unable to open /dev/oslog", static_cast<std::uint64_t>(device.error().code()));
    }
    kernelDevice_ = std::make_shared<kl::KernelLogHandle>(std::move(*device));
    auto mapping = kernelDevice_->control(kl::kMapBuffer);
    if (!mapping) platform::traceruntime::crash("BUG IN DISPATCH: Unable to map kernel buffer");
    if (mapping->size < 65536 || mapping->size > 262144)
        platform::traceruntime::crash("BUG IN DISPATCH: Unexpected kernel buffer size", mapping->size);
    kernel_.reset(new FirehoseClientObject);
    kernel_->mapping_ = ipc::MemoryMapping(const_cast<std::uint8_t*>(mapping->data), mapping->size);
    // "Sent" is the position last told to the client, "flushed" the one drained so far. Both start
    // from the buffer's header, because the ring positions go on from there.
    kernel_->memorySent_ = kernel_->memoryFlushed_ = load<std::uint64_t>(kernel_->buffer() + fh::header::kMemoryFlushedAtStart);
    kernel_->ioSent_ = kernel_->ioFlushed_ = load<std::uint64_t>(kernel_->buffer() + fh::header::kIoFlushedAtStart);
    // Pid 0 marks the kernel client, which procId and cancelClients rely on.
    kernel_->pid_ = 0;
    kernel_->handler_ = handler_;
    kernelSource_ = platform::Source::read(kernelDevice_->event(), memoryQueue_);
    kernelSource_.setEventHandler([this] { kernelEvent(); });
}

// The memory and io drains run on two queues; were each to tell the pair it read, a drain that
// read the other side's older position could tell it last and move the kernel's position back.
std::int32_t FirehoseServer::kernelFlushed() {
    // The positions are loaded inside the block, so of two calls the later one hands over values
    // at least as new.
    kernelTelling_.sync([this] {
        if (auto told = kernelDevice_->control(platform::kernellog::kSetFlushed, kernel_->memorySent_.load(), kernel_->ioSent_.load()); !told)
            logStatus(kLogNotice, "firehose: kernel flushed positions: %s", told.error().localizedDescription().c_str());
    });
    return ipc::kMachSuccess;
}

bool FirehoseServer::kernelDrainedBefore() const { return !kernel_ || kernel_->ioFlushed_.load() != 0; }

// The event does not say which side has chunks, so both are woken.
void FirehoseServer::kernelEvent() {
    kernelDevice_->consume();
    wakeUp(kernel_, fh::kMemorySide);
    wakeUp(kernel_, fh::kIoSide);
}

void FirehoseServer::start() {
    // Queued before the port is activated. Registrations are handled on the same serial queue, so
    // the kernel enters the client list first.
    if (kernel_) memoryQueue_.async([this] { resume(kernel_, ConnectionInformation{}); });
    checkIn_.setHandler(memoryQueue_, [this](ipc::MachMessage message) { handleListener(std::move(message)); });
    checkIn_.activate();
}

platform::Queue FirehoseServer::queue(int kind) const {
    if (kind == 1) return ioQueue_;
    if (kind == 2) return memoryQueue_;
    platform::traceruntime::crash("BUG IN DISPATCH: Invalid firehose server queue type", static_cast<std::uint64_t>(kind));
}

void FirehoseServer::handleListener(ipc::MachMessage message) {
    if (message.id == fh::kRegister) {
        // An accepted registration returns kMigNoReply, for which answer sends nothing; only a
        // rejected one gets a reply.
        answer(message, registerClient(message));
        return;
    }
    if (message.id >= fh::kRegister && message.id <= fh::kPreferences) answer(message, ipc::kMigBadArguments);
    // Anything else is destroyed: its rights go with the message.
}

// Checks the shape of the message before its contents, since the later reads use fixed offsets.
// The client object is built only after the last check, so a rejected registration leaves nothing
// in the list and raises no event.
std::int32_t FirehoseServer::registerClient(const ipc::MachMessage& m) {
    if (!(m.header.bits & ipc::kMachMsgComplex) || m.header.descriptorCount != fh::kRegisterDescriptors ||
        m.header.size != fh::kRegisterSize || m.body.size() != fh::kRegisterBodySize ||
        load<std::uint32_t>(m.body.data()) != fh::kRegisterDescriptors)
        return ipc::kMigBadArguments;
    static constexpr std::uint8_t kExpected[5] = {fh::kMoveSend, fh::kMoveReceive, fh::kMoveReceive, fh::kMoveSend,
                                                  fh::kMoveSend};
    for (int i = 0; i < 5; ++i)
        if (fh::registerDisposition(m, i) != kExpected[i]) return ipc::kMigTypeError;
    if (m.header.trailerType != 0 || m.header.trailerSize < fh::kAuditTrailerSize) return kTrailerError;

    const std::uint64_t bufferSize = load<std::uint64_t>(m.body.data() + fh::kRegisterBufferSizeAt);
    const std::uint64_t extraSize = load<std::uint64_t>(m.body.data() + fh::kRegisterExtraSizeAt);
    if (bufferSize != fh::kBufferSize) return kInvalidValue;

    // Item 0 is the shared buffer, 1 and 2 are the receive rights of the memory and io sides, 3 is
    // the send right for notifications and 4 an optional extra region.
    const common::Value* memoryItem = fh::registerItem(m, 0);
    const common::Value* memoryRight = fh::registerItem(m, 1);
    const common::Value* ioRight = fh::registerItem(m, 2);
    const common::Value* notifyItem = fh::registerItem(m, 3);
    const ipc::FileDescriptor* memoryFd = memoryRight ? ipc::fileDescriptorIn(*memoryRight) : nullptr;
    const ipc::FileDescriptor* ioFd = ioRight ? ipc::fileDescriptorIn(*ioRight) : nullptr;
    const ipc::SendRight* notify = notifyItem ? ipc::sendRightIn(*notifyItem) : nullptr;
    if (!memoryFd || !ioFd || !notify) return kFailure;

    auto* memory = memoryItem ? memoryItem->opaqueAs<ipc::SharedMemory>() : nullptr;
    // The region itself must be large enough, whatever size the message states, because drains
    // index it by chunk number. It is mapped read-only: positions go back to the client by
    // message, not through the buffer.
    if (!memory || memory->size() < fh::kBufferSize) return kNoSpace;
    auto mapping = memory->map(ipc::SharedMemory::Access::ReadOnly);
    if (!mapping) return kNoSpace;
    ipc::MemoryMapping extraMapping;
    if (const common::Value* extraItem = fh::registerItem(m, 4); extraItem && extraSize != 0) {
        auto* extra = extraItem->opaqueAs<ipc::SharedMemory>();
        if (!extra || extra->size() < extraSize) return kNoSpace;
        auto mapped = extra->map(ipc::SharedMemory::Access::ReadOnly);
        if (!mapped) return kNoSpace;
        extraMapping = std::move(*mapped);
    }

    // The originals belong to the message, which goes away after this call, so the ports get
    // descriptors of their own.
    auto memoryFdCopy = memoryFd->duplicate();
    auto ioFdCopy = ioFd->duplicate();
    if (!memoryFdCopy || !ioFdCopy) return kFailure;
    // What comes on a side asks only for drains of the client's own buffer, whoever sent it:
    // no sender is looked at there, so none is recorded (the kernel's record of each message
    // cost more than the drain it asks for). The registration alone is checked.
    constexpr auto kUnrecorded = ipc::ReceivePort::Sender::Unrecorded;
    auto memoryPort = ipc::ReceivePort::adopt(std::move(*memoryFdCopy), "com.tamsor.firehose.peer", kUnrecorded);
    auto ioPort = ipc::ReceivePort::adopt(std::move(*ioFdCopy), "com.tamsor.firehose.peer", kUnrecorded);
    if (!memoryPort || !ioPort) return kFailure;

    Client client(new FirehoseClientObject);
    client->mapping_ = std::move(*mapping);
    client->memorySent_ = client->memoryFlushed_ = load<std::uint64_t>(client->buffer() + fh::header::kMemoryFlushedAtStart);
    client->ioSent_ = client->ioFlushed_ = load<std::uint64_t>(client->buffer() + fh::header::kIoFlushedAtStart);
    // An audit pid of 0 is stored as -1, because 0 is reserved for the kernel client.
    client->pid_ = m.audit.pid() == 0 ? -1 : m.audit.pid();
    client->pidVersion_ = static_cast<std::int32_t>(m.audit.pidVersion());
    client->euid_ = m.audit.euid();
    client->ports_ = {std::move(*memoryPort), std::move(*ioPort)};
    // Shares ownership of the right, as the plain `notify` pointer would not outlive the message.
    // The unchecked cast relies on sendRightIn having accepted the same item above.
    client->notification_ = std::static_pointer_cast<const ipc::SendRight>(notifyItem->opaqueRef());
    client->handler_ = handler_;
    // extraMapping lives only until this function returns, so the handler has to use or copy the
    // extra region while it handles kEventConnected.
    resume(client, ConnectionInformation{1, extraMapping.data(), static_cast<std::uint32_t>(extraMapping.size())});
    return ipc::RoutineTable::kMigNoReply;
}

// The ports are activated last, so the handler hears of a client before its first chunk. The
// kernel has no ports and needs only its source activated.
void FirehoseServer::resume(const Client& client, const ConnectionInformation& information) {
    listLock_.with([&] { clients_.push_back(client); });
    handler_(*client, kEventConnected, &information);
    if (client == kernel_) return kernelSource_.activate();
    // The client owns the ports, so handlers holding it strongly would keep it alive for good.
    std::weak_ptr<FirehoseClientObject> weak = client;
    for (int side : {fh::kMemorySide, fh::kIoSide}) {
        ipc::ReceivePort& port = client->ports_[static_cast<std::size_t>(side)];
        port.setHandler(side == fh::kIoSide ? ioQueue_ : memoryQueue_, [this, weak, side](ipc::MachMessage message) {
            if (auto c = weak.lock()) handlePeer(c, side, std::move(message));
        });
    }
    // Every sender gone (the process ended) shows on the memory side.
    client->ports_[fh::kMemorySide].setNoSendersHandler([this, weak] {
        if (auto c = weak.lock()) cancelClient(c);
    });
    for (ipc::ReceivePort& port : client->ports_) port.activate();
}

// Runs on the side's own queue. A push only queues a drain, which may serve several pushes at
// once; a push-and-wait is drained here, and the drain sends the reply. A push to a corrupted
// client is still answered with 0 but wakes nothing.
void FirehoseServer::handlePeer(const Client& client, int side, ipc::MachMessage m) {
    switch (m.id) {
    case fh::kPush:
        // The stated size includes the 24-byte Mach header, the body does not.
        if (m.header.size != fh::kPushSize || m.body.size() != fh::kPushSize - 24) return answer(m, ipc::kMigBadArguments);
        if (!client->corrupted_) wakeUp(client, side);
        return answer(m, 0);
    case fh::kPushAndWait:
        if (m.header.size != fh::kPushAndWaitSize || !m.body.empty()) return answer(m, ipc::kMigBadArguments);
        if (client->corrupted_) corrupt(client, m.replyPort, side);
        else drainOne(client, m.replyPort, side);
        return;
    case fh::kPreferences: {
        if (m.header.size != fh::kPreferencesSize || !m.body.empty()) return answer(m, ipc::kMigBadArguments);
        // The published entry (copy-send; null when none) and its size.
        ipc::MachMessage reply;
        reply.body.assign(8, 0);
        preferencesLock_.with([&] {
            if (!preferencesEntry_) return reply.items.push_back(common::Value());
            fh::store<std::uint64_t>(reply.body.data(), preferencesEntry_->size());
            reply.items.push_back(ipc::SharedMemory::value(preferencesEntry_));
        });
        return answer(m, 0, std::move(reply));
    }
    case fh::kRegister: return answer(m, ipc::kMigBadArguments);
    default: return;  // destroyed
    }
}

// Only the caller that sets the queued bit appends the client, so a side has one entry waiting
// however many pushes arrive. A failed swap reloads the state, and the test is made again.
void FirehoseServer::wakeUp(const Client& client, int side) {
    std::uint16_t state = client->state_.load();
    do {
        if (state & (cancelled(side) | queued(side))) return;
    } while (!client->state_.compare_exchange_weak(state, state | queued(side)));
    pushWakeUp(client, side);
}

// Quarantined clients wait in lists of their own, at side + 2. Only the push that turns `fired` on
// schedules a queueDrain; later ones rely on the run already due.
void FirehoseServer::pushWakeUp(const Client& client, int side) {
    const int index = side + (client->quarantined_ ? 2 : 0);
    WakeUpQueue& q = wakeUps_[static_cast<std::size_t>(index)];
    const bool fire = q.lock.with([&] {
        q.clients.push_back(client);
        return !std::exchange(q.fired, true);
    });
    if (fire) queue(side == fh::kIoSide ? 1 : 2).async([this, index] { queueDrain(index); });
}

// Serves 4 clients a run, or 1 if quarantined, and then queues itself again so that other work on
// the serial queue gets a turn: 6 waiting clients take a run of 4 and one of 2.
void FirehoseServer::queueDrain(int index) {
    WakeUpQueue& q = wakeUps_[static_cast<std::size_t>(index)];
    const int side = index % 2, batch = index >= 2 ? 1 : 4;
    for (int served = 0;;) {
        Client client = q.lock.with([&] {
            Client next;
            // Cleared only when the list is empty, under the lock pushWakeUp takes. A client added
            // just before is therefore found here, and one added just after schedules a new run.
            if (q.clients.empty()) q.fired = false;
            else next = std::move(q.clients.front()), q.clients.pop_front();
            return next;
        });
        if (!client) return;
        drainQueued(client, side);
        if (++served == batch) {
            queue(side == fh::kIoSide ? 1 : 2).async([this, index] { queueDrain(index); });
            return;
        }
    }
}

// The queued bit is cleared before the drain, so a push arriving meanwhile queues the client
// again. Cancelling turns into cancelled here: state 0x122 (side 0 cancelled, side 1 queued and
// cancelling) becomes 0x300. The one call that completes the pair schedules death, which picks up
// the chunks left undrained.
void FirehoseServer::drainQueued(const Client& client, int side) {
    std::uint16_t state = client->state_.load(), next;
    do {
        next = state & static_cast<std::uint16_t>(~(queued(side) | cancelling(side)));
        if (state & cancelling(side)) next |= cancelled(side);
    } while (!client->state_.compare_exchange_weak(state, next));
    const std::uint16_t both = cancelled(0) | cancelled(1);
    if ((next & both) == both && (state & both) != both) {
        ioQueue_.async([this, client] { death(client); });
        return;
    }
    if (!(next & cancelled(side))) drainOne(client, nullptr, side);
}

// Delivers chunks from the flushed position up to the ring's head, about 4 at a time unless a
// snapshot is due, then advances the position and reports it. The report goes to `reply` if given,
// to the kernel device for the kernel, and otherwise out as a notification.
void FirehoseServer::drainOne(const Client& client, const std::shared_ptr<const ipc::SendRight>& reply, int side) {
    FirehoseClientObject& c = *client;
    if (c.corrupted_) return corrupt(client, reply, side);
    const bool io = side == fh::kIoSide;
    const std::uint8_t* base = c.buffer();
    const std::uint16_t* ring = reinterpret_cast<const std::uint16_t*>(base + (io ? fh::header::kIoRing : fh::header::kMemoryRing));
    // The client moves the head while this runs, so it is read atomically, and the acquire load
    // orders the reads of ring and chunks after it.
    const auto head = std::atomic_ref<const std::uint16_t>(
        *reinterpret_cast<const std::uint16_t*>(base + (io ? fh::header::kIoHead : fh::header::kMemoryHead)));
    const std::uint16_t acknowledged = load<std::uint16_t>(base + (io ? fh::header::kIoAcknowledged : fh::header::kMemoryAcknowledged));
    std::atomic<std::uint64_t>& flushed = io ? c.ioFlushed_ : c.memoryFlushed_;
    std::atomic<std::uint64_t>& sent = io ? c.ioSent_ : c.memorySent_;
    const std::uint64_t sentAtStart = sent.load();
    const int event = io ? kEventIoChunk : kEventMemoryChunk;
    const std::shared_ptr<Snapshot> snapshot = snapshotFor(c, side);

    unsigned count = 0;
    // Ring positions are 16 bits wide and wrap, so they are compared by their 16-bit difference.
    // Starting at the flushed position makes the first pass read the head.
    std::uint16_t limit = static_cast<std::uint16_t>(flushed.load());
    for (;;) {
        const auto p = static_cast<std::uint16_t>(flushed.load() + count);
        if (p == limit) {
            limit = head.load(std::memory_order_acquire);
            if (p == limit) break;
            // The head may be at most 63 past the position last told. With 100 told, a head of 163
            // passes; 164 gives 64 and 99 gives 65535, and both count as corruption.
            if (static_cast<std::uint16_t>(limit - static_cast<std::uint16_t>(sentAtStart)) & 0xffc0)
                return corrupt(client, reply, side);
        }
        const std::uint8_t n = ring[p & fh::kRingMask] & fh::kRingMask;
        ++count;
        // A slot naming chunk 0, the header's, is used up but not delivered.
        if (n != 0) {
            const std::uint8_t* chunk = base + std::size_t(n) * fh::kChunkSize;
            auto deliver = [&] {
                handler_(c, event, chunk);
                if (snapshot) snapshot->handler(&c, event, chunk);
            };
            if (chunk[fh::chunk::kStream] == fh::kStreamMetadata) c.metadataLock_.with(deliver);
            else deliver();
        }
        // A snapshot takes everything flushed in one drain.
        if (count >= 4 && !snapshot) break;
    }
    // Moved only after the handlers have returned, so the position told to the client does not
    // cover a chunk still being read. snapshotRemaining below needs the new value to leave out
    // what was just delivered.
    flushed.fetch_add(count);
    if (snapshot) {
        snapshotRemaining(c, side, *snapshot);
        leaveSnapshot(c, side);
    }

    const bool isKernel = client == kernel_;
    // An unasked notification goes out only when the client's header shows the last told position
    // as acknowledged. Otherwise the news waits for a later drain.
    const bool tell = isKernel || reply || acknowledged == static_cast<std::uint16_t>(sentAtStart);
    if (tell && (count != 0 || reply || isKernel)) {
        const std::uint64_t memory = c.memoryFlushed_.load(), ioPosition = c.ioFlushed_.load();
        // The other side's drain may be raising the same two fields, so a value is stored only if
        // it is larger than the one present.
        for (auto [field, value] : {std::pair{&c.memorySent_, memory}, std::pair{&c.ioSent_, ioPosition}}) {
            std::uint64_t old = field->load();
            while (old < value && !field->compare_exchange_weak(old, value)) {
            }
        }
        const fh::PushPositions positions{memory, ioPosition, c.quarantined_ ? 1u : 0u};
        const std::int32_t result = isKernel ? kernelFlushed()
                                    : reply ? reply->send(fh::encodePushReply(positions), std::chrono::milliseconds(0))
                                          : c.notification_->send(fh::encodePushNotification(positions), std::chrono::milliseconds(0));
        if (result != ipc::kMachSuccess && result != ipc::kMachSendInvalidDestination && result != ipc::kMachSendTimedOut)
            softFailure("push answer", result);
    }
    // The budget was used up, so more may be waiting; if not, the extra drain finds nothing and
    // ends.
    if (count == 4) wakeUp(client, side);
    // The kernel's buffer is polled whenever a process's drain yields chunks.
    if (count != 0 && kernel_ && !isKernel) drainOne(kernel_, nullptr, side);
}

// The snapshot is left first, or its group would wait for a side that is no longer drained. A
// waiting client gets all-ones positions. Only this side is cancelled; the other follows when its
// own drain meets corrupted_ or when cancelClient runs.
void FirehoseServer::corrupt(const Client& client, const std::shared_ptr<const ipc::SendRight>& reply, int side) {
    leaveSnapshot(*client, side);
    client->corrupted_ = true;
    if (reply) reply->send(fh::encodePushReply({~0ull, ~0ull, 0}), std::chrono::milliseconds(0));
    markCancelling(client, side);
}

// Cancellation goes through the wake-up list like a push, so drainQueued acts on it between
// drains. A side already queued needs no second entry, as the waiting one will see the new bit.
void FirehoseServer::markCancelling(const Client& client, int side) {
    std::uint16_t state = client->state_.load();
    do {
        if (state & (cancelling(side) | cancelled(side))) return;
    } while (!client->state_.compare_exchange_weak(state, state | queued(side) | cancelling(side)));
    if (!(state & queued(side))) pushWakeUp(client, side);
}

void FirehoseServer::cancelClient(const Client& client) {
    for (ipc::ReceivePort& port : client->ports_) port.cancel();
    markCancelling(client, fh::kMemorySide);
    markCancelling(client, fh::kIoSide);
}

// The check-in port is closed before the list is copied, and the copy lets the cancels run without
// the list lock. The kernel, pid 0, is passed over.
void FirehoseServer::cancelClients() {
    checkIn_.cancel();
    std::vector<Client> all = listLock_.with([&] { return clients_; });
    for (const Client& c : all)
        if (c->pid_ != 0) cancelClient(c);
}

// The chunks a client filled but never flushed are still written.
void FirehoseServer::death(const Client& client) {
    FirehoseClientObject& c = *client;
    if (c.corrupted_) return finalize(client);
    const std::uint8_t* base = c.buffer();
    // Starts from the allocated chunks and strikes out those between tail and flushed, which were
    // delivered but are still marked allocated. With tail 10 and flushed 12, the chunks named in
    // slots 10 and 11 go. Chunks pushed but not yet drained stay in.
    std::uint64_t pending = load<std::uint64_t>(base + fh::header::kAllocatedBitmap) & ~1ull;
    for (int side : {fh::kMemorySide, fh::kIoSide}) {
        const bool io = side == fh::kIoSide;
        const auto flushed = static_cast<std::uint16_t>((io ? c.ioFlushed_ : c.memoryFlushed_).load());
        const std::uint16_t tail = load<std::uint16_t>(base + (io ? fh::header::kIoTail : fh::header::kMemoryTail));
        if (static_cast<std::uint16_t>(flushed - tail) & 0xffc0) {
            c.corrupted_ = true;
            return finalize(client);
        }
        const std::uint16_t* ring = reinterpret_cast<const std::uint16_t*>(base + (io ? fh::header::kIoRing : fh::header::kMemoryRing));
        for (std::uint16_t p = tail; p != flushed; ++p) pending &= ~(1ull << (ring[p & fh::kRingMask] & fh::kRingMask));
    }
    std::vector<const std::uint8_t*> memoryChunks;
    for (std::size_t n = 1; n < fh::kChunkCount; ++n) {
        if (!(pending & (1ull << n))) continue;
        const std::uint8_t* chunk = base + n * fh::kChunkSize;
        if (!fh::holdsRecords(chunk)) continue;
        // death runs on the io queue, so io chunks are delivered at once. Memory chunks are
        // gathered for the memory queue, which keeps each kind of event on its side's queue.
        if (chunk[fh::chunk::kFlags] & fh::chunk::kFlagIo) {
            handler_(c, kEventIoChunk, chunk);
            if (auto snapshot = snapshotFor(c, fh::kIoSide)) snapshot->handler(&c, kEventIoChunk, chunk);
        } else {
            memoryChunks.push_back(chunk);
        }
    }
    if (memoryChunks.empty()) return finalize(client);
    // The captured client keeps the buffer mapped and so the gathered pointers valid. finalize
    // goes back to the io queue, where the direct calls above run too.
    memoryQueue_.async([this, client, memoryChunks] {
        const auto snapshot = snapshotFor(*client, fh::kMemorySide);
        for (const std::uint8_t* chunk : memoryChunks) {
            auto deliver = [&] {
                handler_(*client, kEventMemoryChunk, chunk);
                if (snapshot) snapshot->handler(client.get(), kEventMemoryChunk, chunk);
            };
            if (chunk[fh::chunk::kStream] == fh::kStreamMetadata) client->metadataLock_.with(deliver);
            else deliver();
        }
        ioQueue_.async([this, client] { finalize(client); });
    });
}

// The group holds the two marking blocks and one entry for each marked side of a client. When the
// last has left, completion is reported on the io queue and the gate opens for the next snapshot.
void FirehoseServer::snapshot(SnapshotHandler handler) {
    auto s = std::make_shared<Snapshot>();
    s->handler = std::move(handler);
    snapshotGate_.async([this, s] {
        // The next snapshot waits at the gate until this one completes.
        snapshotGate_.suspend();
        snapshotLock_.with([&] { snapshot_ = s; });
        s->group.async(memoryQueue_, [this, s] {
            s->handler(nullptr, kSnapshotMemoryStart, nullptr);
            markClients(*s, fh::kMemorySide);
        });
        s->group.async(ioQueue_, [this, s] {
            s->handler(nullptr, kSnapshotIoStart, nullptr);
            markClients(*s, fh::kIoSide);
            // markClients sets the kernel's bits without waking it, so both sides are woken here.
            if (kernel_) {
                wakeUp(kernel_, fh::kMemorySide);
                wakeUp(kernel_, fh::kIoSide);
            }
        });
        s->group.notify(ioQueue_, [this, s] {
            s->handler(nullptr, kSnapshotComplete, nullptr);
            snapshotLock_.with([&] { snapshot_.reset(); });
            snapshotGate_.resume();
        });
    });
}

// Runs on the side's own serial queue, so a drain that would leave the group cannot start before
// the group has been entered for the clients marked here. Corrupted clients and cancelled sides
// are not waited for.
void FirehoseServer::markClients(Snapshot& s, int side) {
    const auto bit = static_cast<std::uint8_t>(1u << side);
    int marked = 0;
    listLock_.with([&] {
        for (const Client& c : clients_) {
            if (c->corrupted_) continue;
            if (c != kernel_) {
                if (c->state_.load() & cancelled(side)) continue;
                wakeUp(c, side);
            }
            c->needsSnapshot_.fetch_or(bit);
            ++marked;
        }
    });
    for (int i = 0; i < marked; ++i) s.group.enter();
}

std::shared_ptr<FirehoseServer::Snapshot> FirehoseServer::snapshotFor(const FirehoseClientObject& c, int side) const {
    // The bit is tested without the lock, so a drain outside a snapshot pays for one load only.
    // The returned reference keeps the snapshot alive while it is used.
    if (!(c.needsSnapshot_.load() & (1u << side))) return nullptr;
    return snapshotLock_.with([&] { return snapshot_; });
}

void FirehoseServer::leaveSnapshot(FirehoseClientObject& c, int side) {
    const auto bit = static_cast<std::uint8_t>(1u << side);
    // The drain, corrupt and finalize may all come here, but only the one that finds the bit set
    // leaves the group, so enters and leaves stay balanced.
    if (!(c.needsSnapshot_.fetch_and(static_cast<std::uint8_t>(~bit)) & bit)) return;
    if (auto s = snapshotLock_.with([&] { return snapshot_; })) s->group.leave();
}

// The side's chunks the client still fills or has not flushed yet.
void FirehoseServer::snapshotRemaining(FirehoseClientObject& c, int side, Snapshot& s) {
    const bool io = side == fh::kIoSide;
    const std::uint8_t* base = c.buffer();
    const auto flushed = static_cast<std::uint16_t>((io ? c.ioFlushed_ : c.memoryFlushed_).load());
    const std::uint16_t tail = load<std::uint16_t>(base + (io ? fh::header::kIoTail : fh::header::kMemoryTail));
    // Tail comes from the client's buffer; a distance of 64 or more from the flushed position
    // marks the client corrupted.
    if (static_cast<std::uint16_t>(flushed - tail) & 0xffc0) {
        c.corrupted_ = true;
        return;
    }
    // The same reckoning as in death, but the chunks go to the snapshot's handler alone: they are
    // still the client's, and handler_ gets them from a later drain or from death.
    std::uint64_t pending = load<std::uint64_t>(base + fh::header::kAllocatedBitmap) & ~1ull;
    const std::uint16_t* ring = reinterpret_cast<const std::uint16_t*>(base + (io ? fh::header::kIoRing : fh::header::kMemoryRing));
    for (std::uint16_t p = tail; p != flushed; ++p) pending &= ~(1ull << (ring[p & fh::kRingMask] & fh::kRingMask));
    for (std::size_t n = 1; n < fh::kChunkCount; ++n) {
        if (!(pending & (1ull << n))) continue;
        const std::uint8_t* chunk = base + n * fh::kChunkSize;
        if (fh::holdsRecords(chunk) && ((chunk[fh::chunk::kFlags] & fh::chunk::kFlagIo) != 0) == io)
            s.handler(&c, io ? kEventIoChunk : kEventMemoryChunk, chunk);
    }
}

// Builds the region on the memory queue and then replaces entry and mapping together, under the
// lock handlePeer reads with. An empty mapping or a failed copy publishes no entry instead of
// leaving the old one. `done` runs after the change.
void FirehoseServer::publishPreferences(platform::traceruntime::FileMapping cache, std::function<void()> done) {
    // Held by a shared pointer so that the block can be copied.
    auto moved = std::make_shared<platform::traceruntime::FileMapping>(std::move(cache));
    memoryQueue_.async([this, moved, done = std::move(done)] {
        std::shared_ptr<const ipc::SharedMemory> entry;
        if (*moved) {
            // The clients' read-only copy: a sealed region they map, never the daemon's file.
            auto memory = ipc::SharedMemory::create(moved->size(), "logging-preferences");
            common::Result<ipc::MemoryMapping> mapped = common::fail(common::PlatformError::Invalid, "no region");
            if (memory) mapped = (*memory)->map(ipc::SharedMemory::Access::ReadWrite);
            else mapped = common::fail(memory.error());
            if (!mapped) {
                logStatus(kLogNotice, "firehose: preferences entry: %s", mapped.error().localizedDescription().c_str());
            } else {
                std::memcpy(mapped->data(), moved->data(), moved->size());
                entry = *memory;
            }
        }
        preferencesLock_.with([&] {
            preferencesEntry_ = std::move(entry);
            preferencesMapping_ = std::move(*moved);
        });
        if (done) done();
    });
}

// Comes last for a client, on the io queue. Leaving the snapshot here covers a side that was
// marked but cancelled before its drain. Corruption is reported before kEventDied, and erasing the
// client from the list drops the server's lasting reference, so that kEventFinalized can follow.
void FirehoseServer::finalize(const Client& client) {
    leaveSnapshot(*client, fh::kMemorySide);
    leaveSnapshot(*client, fh::kIoSide);
    if (client->corrupted_) handler_(*client, kEventCorrupted, client->buffer());
    handler_(*client, kEventDied, nullptr);
    listLock_.with([&] { std::erase(clients_, client); });
    for (ipc::ReceivePort& port : client->ports_) port.cancel();
}

}  // namespace scrivd

#include "platform/firehose/FirehoseClient.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "common/core/Time.h"
#include "platform/dispatch/Queue.h"
#include "platform/firehose/FirehoseMessages.h"
#include "platform/ipc/MachPort.h"
#include "platform/ipc/Peer.h"
#include "platform/procinfo/ProcessImage.h"

namespace platform::firehose {

using common::Result;

namespace {

constexpr auto kPushAndWaitTimeout = std::chrono::seconds(5);
constexpr std::uint64_t kMaxDelta = (1ull << 48) - 1;
// Flushed chunks not yet taken back on a side after which the client asks for the daemon's
// positions ahead of need: the answer comes while the rest of the buffer is being filled.
constexpr std::uint16_t kAskAhead = 16;
// How long a writer out of chunks looks for the daemon's answers before it sleeps until one
// comes: about the daemon's drain of a few chunks and its answer.
constexpr auto kSpinForAnswers = std::chrono::microseconds(50);

std::uint64_t threadId() {
    thread_local const auto tid = static_cast<std::uint64_t>(::syscall(SYS_gettid));
    return tid;
}

}  // namespace

struct FirehoseClient::State {
    std::shared_ptr<const ipc::SharedMemory> memory;
    ipc::MemoryMapping mapping;
    std::array<std::shared_ptr<const ipc::SendRight>, 2> sides;
    ipc::ReceivePort notifications;
    // Where push-and-wait answers come, one request at a time; the waiting thread takes each.
    ipc::ReceivePort replies;
    std::shared_ptr<const ipc::SendRight> replyRight;
    // Where the answers to asking ahead come: taken back like notifications, by the queue or by
    // a writer out of chunks (takeAnswers); other writers out of chunks wait for that
    // (`reclaimed`).
    std::array<ipc::ReceivePort, 2> aheadReplies;
    std::array<std::shared_ptr<const ipc::SendRight>, 2> aheadRights;
    std::condition_variable reclaimed;
    std::mutex waitMutex;
    Queue queue = Queue::serial("com.tamsor.firehose.client");

    mutable std::mutex mutex;
    std::array<std::uint8_t, 5> current{};  // chunk number per stream, 0 none
    std::array<bool, 2> pushPending{};
    std::array<bool, 2> askedAhead{};  // an ahead request's answer is on its way
    bool answersLent = false;          // a writer takes the answers itself (takeAnswers)
    std::atomic<int> sleepingWriters{0};
    std::atomic<bool> answeredCorrupted{false};
    Positions positions;
    std::atomic<std::uint64_t> dropped{0};
    std::atomic<bool> gone{false};

    std::uint8_t* base() const { return mapping.data(); }
    std::uint8_t* chunkAt(std::uint8_t n) const { return base() + std::size_t(n) * kChunkSize; }
    std::atomic_ref<std::uint64_t> allocated() const {
        return std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(base() + header::kAllocatedBitmap));
    }
    std::atomic_ref<std::uint16_t> head(Side side) const {
        return std::atomic_ref<std::uint16_t>(
            *reinterpret_cast<std::uint16_t*>(base() + (side == kIoSide ? header::kIoHead : header::kMemoryHead)));
    }
    std::uint16_t& tail(Side side) const {
        return *reinterpret_cast<std::uint16_t*>(base() + (side == kIoSide ? header::kIoTail : header::kMemoryTail));
    }
    std::atomic_ref<std::uint16_t> acknowledged(Side side) const {
        return std::atomic_ref<std::uint16_t>(*reinterpret_cast<std::uint16_t*>(
            base() + (side == kIoSide ? header::kIoAcknowledged : header::kMemoryAcknowledged)));
    }
    std::uint16_t* ring(Side side) const {
        return reinterpret_cast<std::uint16_t*>(base() + (side == kIoSide ? header::kIoRing : header::kMemoryRing));
    }

    bool hasFreeChunkLocked() const { return (allocated().load(std::memory_order_acquire) | 1) != ~0ull; }

    // Under the mutex. 0 when every chunk is in use.
    std::uint8_t allocateChunk(Stream stream) {
        const std::uint64_t used = allocated().load(std::memory_order_acquire) | 1;
        if (used == ~0ull) return 0;
        const auto n = static_cast<std::uint8_t>(__builtin_ctzll(~used));
        std::uint8_t* c = chunkAt(n);
        std::memset(c, 0, kChunkSize);
        store<std::uint16_t>(c + chunk::kPublicEnd, chunk::kFirstTracepoint);
        store<std::uint16_t>(c + chunk::kPrivateStart, kChunkSize);
        c[chunk::kStream] = stream;
        c[chunk::kFlags] = static_cast<std::uint8_t>((stream == kStreamMemory ? 0 : chunk::kFlagIo) |
                                                     (positions.quarantined ? chunk::kFlagQuarantined : 0));
        store<std::uint64_t>(c + chunk::kBaseTimestamp, common::continuousNanos());
        allocated().fetch_or(1ull << n, std::memory_order_release);
        if (stream == kStreamMetadata) {
            std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(base() + header::kMetadataBitmap))
                .fetch_or(1ull << n, std::memory_order_release);
        }
        return n;
    }

    // What a flush asks of the daemon: nothing, a push, or (with many chunks flushed and not
    // taken back) a push and wait whose answer is taken back when it comes.
    struct Request {
        Side side = kIoSide;
        bool ahead = false;
    };

    // Under the mutex: puts the stream's chunk in its side's ring; what to send, if anything.
    std::optional<Request> flushLocked(Stream stream) {
        const std::uint8_t n = current[stream];
        if (n == 0) return std::nullopt;
        current[stream] = 0;
        const Side side = stream == kStreamMemory ? kMemorySide : kIoSide;
        chunkAt(n)[chunk::kFlags] |= chunk::kFlagFull;
        const std::uint16_t h = head(side).load(std::memory_order_relaxed);
        ring(side)[h & kRingMask] = n;
        head(side).store(static_cast<std::uint16_t>(h + 1), std::memory_order_release);
        // The daemon tells of its drains only while the last one told is acknowledged, and not
        // at all when a push finds nothing new: asked, it always answers.
        if (static_cast<std::uint16_t>(h + 1 - tail(side)) >= kAskAhead && !askedAhead[side]) {
            askedAhead[side] = pushPending[side] = true;
            return Request{side, true};
        }
        if (pushPending[side]) return std::nullopt;
        pushPending[side] = true;
        return Request{side, false};
    }

    // Under the mutex: asks ahead on every side that has chunks out, unless an answer is due.
    std::array<bool, 2> askAheadLocked() {
        std::array<bool, 2> ask{};
        for (Side side : {kMemorySide, kIoSide}) {
            if (askedAhead[side] || head(side).load(std::memory_order_relaxed) == tail(side)) continue;
            ask[side] = askedAhead[side] = pushPending[side] = true;
        }
        return ask;
    }

    void send(const Request& request) {
        if (request.ahead) askAhead(request.side, false);
        else push(request.side);
    }

    // A writer out of chunks waits while the side's queue is full (as long as it waits for an
    // answer); asking ahead never holds up a writer that still has chunks.
    void askAhead(Side side, bool outOfChunks) {
        if (gone) return;
        auto once = aheadRights[side]->makeSendOnce();
        std::int32_t sent = ipc::kMachSendInvalidDestination;
        if (once) {
            ipc::MachMessage request = encodeSimple(kPushAndWait, kPushAndWaitSize);
            request.replyPort = *once;
            const auto wait = outOfChunks ? std::chrono::milliseconds(kPushAndWaitTimeout) : std::chrono::milliseconds(0);
            sent = sides[side]->send(request, wait);
        }
        if (sent == ipc::kMachSendInvalidDestination) gone = true;
        if (sent != ipc::kMachSuccess) {
            std::lock_guard lock(mutex);
            askedAhead[side] = pushPending[side] = false;
            reclaimed.notify_all();
        }
    }

    // The next reply on the reply port, or none when the daemon did not answer in time.
    std::optional<ipc::MachMessage> takeAnswer() {
        auto reply = replies.receive(kPushAndWaitTimeout);
        if (!reply) return std::nullopt;
        return std::move(*reply);
    }

    void push(Side side) {
        if (gone) return;
        const std::int32_t sent = sides[side]->send(encodeSimple(kPush, kPushSize), std::chrono::milliseconds(0));
        if (sent == ipc::kMachSendInvalidDestination) gone = true;
        if (sent != ipc::kMachSuccess) {
            std::lock_guard lock(mutex);
            pushPending[side] = false;
        }
    }

    // Takes back the chunks the daemon drained, and pushes again what came after (asking ahead
    // instead when many are still out, as the writer's next flush would). Answers can arrive
    // out of order (notifications from both drain queues, replies): an older position than one
    // already seen changes nothing. `answered` is the side whose ahead request this answers.
    // Writers out of chunks are woken once, after the mutex is let go, to find the chunks back.
    void reclaim(const std::optional<PushPositions>& p, std::optional<Side> answered = std::nullopt) {
        const bool corrupted = p && p->memory == ~0ull && p->io == ~0ull;  // the daemon found the buffer corrupted
        std::array<std::optional<Request>, 2> again{};
        {
            std::lock_guard lock(mutex);
            if (answered) {
                askedAhead[*answered] = false;
                if (corrupted) answeredCorrupted = true;  // every later write is dropped
            }
            if (p && !corrupted) again = takeBackLocked(*p);
        }
        reclaimed.notify_all();
        for (Side side : {kMemorySide, kIoSide})
            if (again[side]) send(*again[side]);
    }

    // A writer out of chunks takes the daemon's answers itself, off the ports' queue: what the
    // daemon sends then wakes this thread alone (or none, while it looks), and the chunks come
    // back as the answer does, not after two hand-offs. Until a chunk is free, the daemon is
    // gone or it found the buffer corrupted, or the deadline.
    void takeAnswers(std::chrono::steady_clock::time_point deadline) {
        const std::array<const ipc::ReceivePort*, 3> ports{&notifications, &aheadReplies[0], &aheadReplies[1]};
        for (const ipc::ReceivePort* port : ports) port->lend();
        const auto spinUntil = std::chrono::steady_clock::now() + kSpinForAnswers;
        bool done = false;
        for (;;) {
            if (auto message = notifications.takeReady())
                if (auto positions = decodePositions(*message)) reclaim(positions);
            for (Side side : {kMemorySide, kIoSide})
                if (auto message = aheadReplies[side].takeReady()) reclaim(decodePositions(*message), side);
            done = gone || answeredCorrupted || (allocated().load(std::memory_order_acquire) | 1) != ~0ull;
            const auto now = std::chrono::steady_clock::now();
            if (done || now >= deadline) break;
            if (now >= spinUntil)
                ipc::ReceivePort::waitReady(ports, std::chrono::ceil<std::chrono::microseconds>(deadline - now));
        }
        // Given back a moment later, so the next time the writer runs out costs no system call;
        // at once when it gives up or other writers sleep, so the queue takes what comes then.
        const bool now = !done || sleepingWriters.load() != 0;
        for (const ipc::ReceivePort* port : ports) port->giveBack(now);
    }

    std::array<std::optional<Request>, 2> takeBackLocked(const PushPositions& p) {
        std::array<std::optional<Request>, 2> again{};
        const std::uint64_t flushed[2] = {p.memory, p.io};
        std::uint64_t* known[2] = {&positions.memory, &positions.io};
        for (Side side : {kMemorySide, kIoSide}) {
            if (flushed[side] > *known[side]) {
                const auto to = static_cast<std::uint16_t>(flushed[side]);
                for (std::uint16_t at = tail(side); at != to; ++at) {
                    const std::uint8_t n = ring(side)[at & kRingMask] & kRingMask;
                    if (n == 0) continue;
                    const std::uint64_t bit = 1ull << n;
                    std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(base() + header::kMetadataBitmap))
                        .fetch_and(~bit, std::memory_order_release);
                    allocated().fetch_and(~bit, std::memory_order_release);
                }
                tail(side) = to;
                *known[side] = flushed[side];
            }
            const auto to = static_cast<std::uint16_t>(*known[side]);
            acknowledged(side).store(to, std::memory_order_release);
            pushPending[side] = askedAhead[side] || head(side).load(std::memory_order_relaxed) != to;
            if (pushPending[side] && !askedAhead[side]) {
                const bool many = static_cast<std::uint16_t>(head(side).load(std::memory_order_relaxed) - tail(side)) >= kAskAhead;
                askedAhead[side] = many;
                again[side] = Request{side, many};
            }
        }
        positions.quarantined = p.quarantined != 0;
        return again;
    }
};

FirehoseClient::FirehoseClient(std::unique_ptr<State> state) : state_(std::move(state)) {}

FirehoseClient::~FirehoseClient() {
    state_->notifications.cancel();
    state_->replies.cancel();
    for (auto& port : state_->aheadReplies) port.cancel();
}

Result<std::shared_ptr<FirehoseClient>> FirehoseClient::connect(const Options& options) {
    TRY_ASSIGN(auto service, ipc::SendRight::lookUp(options.service));
    auto state = std::make_unique<State>();
    TRY_ASSIGN(state->memory, ipc::SharedMemory::create(kBufferSize, "firehose"));
    TRY_ASSIGN(state->mapping, state->memory->map(ipc::SharedMemory::Access::ReadWrite));
    std::uint8_t* base = state->base();
    const auto image = procinfo::readProcessImage(::getpid());
    base[header::kMetadataArea + header::kMetadataFlags] = image.is64Bit.value_or(true) ? 0 : 1;
    if (image.uuid) std::memcpy(base + header::kMetadataArea + header::kMetadataMainUuid, image.uuid->data(), 16);
    if (auto self = ipc::Peer::self()) store<std::uint64_t>(base + header::kProcId, self->uniqueProcessId());

    TRY_ASSIGN(auto memorySide, ipc::makeMovablePort());
    TRY_ASSIGN(auto ioSide, ipc::makeMovablePort());
    state->sides = {memorySide.sendRight, ioSide.sendRight};
    // The daemon's answers are taken at their word (nothing here asks who sent them).
    constexpr auto kAnswers = ipc::ReceivePort::Sender::Unrecorded;
    TRY_ASSIGN(state->notifications, ipc::ReceivePort::create("com.tamsor.firehose.notifications", kAnswers));
    TRY_ASSIGN(auto notify, state->notifications.makeSendRight());

    RegisterRequest request;
    request.buffer = state->memory;
    request.memoryReceive = std::move(memorySide.receiveEnd);
    request.ioReceive = std::move(ioSide.receiveEnd);
    request.notification = notify;
    if (!options.extraInformation.empty()) {
        TRY_ASSIGN(auto extra, ipc::SharedMemory::create(options.extraInformation.size(), "firehose-extra"));
        TRY_ASSIGN(auto extraMap, extra->map(ipc::SharedMemory::Access::ReadWrite));
        std::memcpy(extraMap.data(), options.extraInformation.data(), options.extraInformation.size());
        request.extra = extra;
        request.extraSize = options.extraInformation.size();
    }
    auto client = std::make_shared<FirehoseClient>(std::move(state));
    State* s = client->state_.get();
    std::weak_ptr<FirehoseClient> weak = client;
    s->notifications.setHandler(s->queue, [weak](ipc::MachMessage message) {
        auto self = weak.lock();
        if (!self) return;
        if (auto positions = decodePositions(message)) self->state_->reclaim(positions);
    });
    s->notifications.activate();
    TRY_ASSIGN(s->replies, ipc::ReceivePort::create("com.tamsor.firehose.reply", kAnswers));
    TRY_ASSIGN(s->replyRight, s->replies.makeSendRight());
    for (Side side : {kMemorySide, kIoSide}) {
        TRY_ASSIGN(s->aheadReplies[side], ipc::ReceivePort::create("com.tamsor.firehose.ahead", kAnswers));
        TRY_ASSIGN(s->aheadRights[side], s->aheadReplies[side].makeSendRight());
        s->aheadReplies[side].setHandler(s->queue, [weak, side](ipc::MachMessage message) {
            if (auto self = weak.lock()) self->state_->reclaim(decodePositions(message), side);
        });
        s->aheadReplies[side].activate();
    }
    const std::int32_t sent = service->send(encodeRegister(std::move(request)));
    if (sent != ipc::kMachSuccess)
        return common::fail(common::PlatformError::NotFound, "the log daemon took no registration: " + ipc::machErrorString(sent));
    return client;
}

bool FirehoseClient::write(Stream stream, std::uint8_t nameSpace, std::uint8_t type, std::uint16_t flags,
                           std::uint32_t code, std::span<const std::uint8_t> data) {
    State& s = *state_;
    const std::size_t need = (kTracepointHead + data.size() + 7) & ~std::size_t(7);
    if (stream > kStreamSignpost || need > kChunkSize - chunk::kFirstTracepoint || data.size() > 0xffff) {
        ++s.dropped;
        return false;
    }
    std::optional<State::Request> toSend;
    {
        std::unique_lock lock(s.mutex);
        std::uint64_t now = 0;
        std::optional<std::chrono::steady_clock::time_point> deadline;
        for (;;) {
            std::uint8_t n = s.current[stream];
            now = common::continuousNanos();
            if (n) {
                std::uint8_t* c = s.chunkAt(n);
                const std::size_t end = load<std::uint16_t>(c + chunk::kPublicEnd);
                const std::uint64_t base = load<std::uint64_t>(c + chunk::kBaseTimestamp);
                if (end + need <= load<std::uint16_t>(c + chunk::kPrivateStart) && now >= base && now - base <= kMaxDelta) break;
                if (auto request = s.flushLocked(stream)) {
                    lock.unlock();
                    s.send(*request);
                    lock.lock();
                }
                continue;
            }
            if ((s.current[stream] = s.allocateChunk(stream))) continue;
            if (s.gone || s.answeredCorrupted || (deadline && std::chrono::steady_clock::now() >= *deadline)) {
                ++s.dropped;
                return false;
            }
            // Every chunk is flushed or being filled: ask where the daemon's drains are (unless an
            // answer is due) and wait until it gives chunks back; the writer goes on with the
            // first one, whatever else is still being drained.
            if (!deadline) deadline = std::chrono::steady_clock::now() + kPushAndWaitTimeout;
            const auto ask = s.askAheadLocked();
            const bool takes = !std::exchange(s.answersLent, true);  // one writer takes them
            lock.unlock();
            for (Side side : {kMemorySide, kIoSide})
                if (ask[side]) s.askAhead(side, true);
            if (takes) s.takeAnswers(*deadline);
            lock.lock();
            if (takes) {
                s.answersLent = false;
                continue;
            }
            ScopedBlockingWait blocked;
            ++s.sleepingWriters;
            s.reclaimed.wait_until(lock, *deadline, [&] { return s.gone || s.answeredCorrupted || s.hasFreeChunkLocked(); });
            --s.sleepingWriters;
        }
        std::uint8_t* c = s.chunkAt(s.current[stream]);
        const std::size_t end = load<std::uint16_t>(c + chunk::kPublicEnd);
        std::uint8_t* t = c + end;
        t[0] = nameSpace;
        t[1] = type;
        store<std::uint16_t>(t + 2, flags);
        store<std::uint32_t>(t + 4, code);
        store<std::uint64_t>(t + 8, threadId());
        const std::uint64_t delta = now - load<std::uint64_t>(c + chunk::kBaseTimestamp);
        store<std::uint32_t>(t + 16, static_cast<std::uint32_t>(delta));
        store<std::uint16_t>(t + 20, static_cast<std::uint16_t>(delta >> 32));
        store<std::uint16_t>(t + 22, static_cast<std::uint16_t>(data.size()));
        if (!data.empty()) std::memcpy(t + kTracepointHead, data.data(), data.size());
        std::atomic_ref<std::uint16_t>(*reinterpret_cast<std::uint16_t*>(c + chunk::kPublicEnd))
            .store(static_cast<std::uint16_t>(end + need), std::memory_order_release);
        if (end + need + kTracepointHead > kChunkSize) toSend = s.flushLocked(stream);
    }
    if (toSend) s.send(*toSend);
    return true;
}

bool FirehoseClient::writeLog(Stream stream, std::uint8_t level, std::string_view text) {
    common::Bytes data(4 + text.size());
    std::memcpy(data.data() + 4, text.data(), text.size());
    return write(stream, kNamespaceLog, level, kLocationMainExecutable, 0, data);
}

void FirehoseClient::flush(Stream stream) {
    std::optional<State::Request> request;
    {
        std::lock_guard lock(state_->mutex);
        request = state_->flushLocked(stream);
    }
    if (request) state_->send(*request);
}

void FirehoseClient::flushAll() {
    for (std::uint8_t st = 0; st < 5; ++st) flush(static_cast<Stream>(st));
}

bool FirehoseClient::pushAndWait() {
    State& s = *state_;
    std::lock_guard waiting(s.waitMutex);  // one request in flight: its answer is the next reply
    std::array<bool, 2> outstanding{};
    {
        std::lock_guard lock(s.mutex);
        for (std::uint8_t st = 0; st < 5; ++st) s.flushLocked(static_cast<Stream>(st));
        const std::uint64_t known[2] = {s.positions.memory, s.positions.io};
        for (Side side : {kMemorySide, kIoSide})
            outstanding[side] = s.head(side).load(std::memory_order_relaxed) != static_cast<std::uint16_t>(known[side]);
    }
    // A side with nothing flushed since the last answer needs no round trip, unless neither has.
    if (!outstanding[kMemorySide] && !outstanding[kIoSide]) outstanding[kIoSide] = true;
    for (Side side : {kMemorySide, kIoSide}) {
        if (!outstanding[side]) continue;
        auto once = s.replyRight->makeSendOnce();
        if (!once) return false;
        ipc::MachMessage request = encodeSimple(kPushAndWait, kPushAndWaitSize);
        request.replyPort = *once;
        const std::int32_t sent = s.sides[side]->send(request);
        if (sent == ipc::kMachSendInvalidDestination) s.gone = true;
        if (sent != ipc::kMachSuccess) return false;
        const auto reply = s.takeAnswer();
        const std::optional<PushPositions> answer = reply ? decodePositions(*reply) : std::nullopt;
        if (!answer || (answer->memory == ~0ull && answer->io == ~0ull)) return false;
        s.reclaim(*answer);
    }
    return true;
}

std::optional<common::Bytes> FirehoseClient::preferences() {
    State& s = *state_;
    std::lock_guard waiting(s.waitMutex);
    auto once = s.replyRight->makeSendOnce();
    if (!once) return std::nullopt;
    ipc::MachMessage request = encodeSimple(kPreferences, kPreferencesSize);
    request.replyPort = *once;
    if (s.sides[kMemorySide]->send(request) != ipc::kMachSuccess) return std::nullopt;
    const auto reply = s.takeAnswer();
    // Return code, then the size; the entry is the one item (null when none is published).
    if (!reply || reply->id != kPreferences + 100 || reply->body.size() < 12 || load<std::int32_t>(reply->body.data()) != 0)
        return std::nullopt;
    const std::uint64_t size = load<std::uint64_t>(reply->body.data() + 4);
    const auto* entry = reply->items.empty() ? nullptr : reply->items[0].opaqueAs<ipc::SharedMemory>();
    if (!entry || size == 0) return common::Bytes{};
    auto mapping = entry->map(ipc::SharedMemory::Access::ReadOnly);
    if (!mapping) return std::nullopt;
    const std::size_t length = std::min<std::size_t>(size, mapping->size());
    return common::Bytes(mapping->data(), mapping->data() + length);
}

FirehoseClient::Positions FirehoseClient::flushed() const {
    std::lock_guard lock(state_->mutex);
    return state_->positions;
}

std::uint64_t FirehoseClient::dropped() const { return state_->dropped.load(); }

std::uint8_t* FirehoseClient::bufferForTesting() const { return state_->base(); }

std::shared_ptr<const ipc::SendRight> FirehoseClient::sideForTesting(Side side) const { return state_->sides[side]; }

}  // namespace platform::firehose

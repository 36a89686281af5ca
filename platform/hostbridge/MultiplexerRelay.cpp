/*
 * Forwards bytes between two non-blocking sockets in both directions on one serial queue. A read
 * event moves one chunk straight to the other socket; whatever that socket does not take is
 * parked, reading in that direction is suspended, and a write source drains the rest before
 * reading resumes. The shared state's set keeps running pairs alive, while event handlers and
 * pairs hold only weak references. The first close or hard error in either direction ends the
 * whole pair.
 */
#include "platform/hostbridge/MultiplexerRelay.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <set>

#include "platform/dispatch/QueueChecker.h"
#include "platform/dispatch/Source.h"

namespace platform::hostbridge {

namespace {
constexpr std::size_t kChunk = 64 * 1024;

void makeNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}
}  // namespace

struct MultiplexerRelay::State {
    // The checker is built from the member, not from q, which has already been moved from; this
    // relies on queue being declared before checker.
    explicit State(Queue q) : queue(std::move(q)), checker(queue) {}
    Queue queue;
    QueueChecker checker;
    std::set<std::shared_ptr<Pair>> pairs;
};

// One direction of a pair: reads from `from`; what `to` did not take at once waits in `pending`
// (the read source suspended) until `to` is writable.
struct Direction {
    int from = -1, to = -1;
    Source reader, writer;  // the writer exists only while something waits
    common::Bytes pending;
    std::size_t sent = 0;
};

struct MultiplexerRelay::Pair : std::enable_shared_from_this<Pair> {
    common::UniqueFd host, device;
    Direction up, down;  // host -> device, device -> host
    common::OnceCallback<void()> closed;
    std::weak_ptr<State> owner;
    bool ended = false;

    void start(const std::shared_ptr<State>& state) {
        owner = state;
        up.from = host.get(), up.to = device.get();
        down.from = device.get(), down.to = host.get();
        for (Direction* d : {&up, &down}) {
            d->reader = Source::read(common::BorrowedFd(d->from), state->queue);
            // A strong capture would form a cycle, since the pair owns the source that owns this
            // handler. The raw d stays valid while self is held because both directions are
            // members of the pair.
            d->reader.setEventHandler([weak = weak_from_this(), d] {
                if (auto self = weak.lock()) self->readable(*d);
            });
            d->reader.activate();
        }
    }

    void readable(Direction& d) {
        std::uint8_t chunk[kChunk];
        const ssize_t n = ::recv(d.from, chunk, sizeof chunk, 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        if (n <= 0) return end();
        ssize_t w = ::send(d.to, chunk, static_cast<std::size_t>(n), MSG_NOSIGNAL);
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) w = 0;
        if (w < 0) return end();
        // A short send falls through: with n = 65536 and w = 50000, the last 15536 bytes go to
        // pending. A send that would block counts as w = 0 and parks the whole chunk.
        if (w == n) return;
        // The receiving end is full: keep the rest and stop reading this way until it is out.
        d.pending.assign(chunk + w, chunk + n);
        d.sent = 0;
        d.reader.suspend();
        auto state = owner.lock();
        if (!state) return end();
        d.writer = Source::write(common::BorrowedFd(d.to), state->queue);
        d.writer.setEventHandler([weak = weak_from_this(), &d] {
            if (auto self = weak.lock()) self->writable(d);
        });
        d.writer.activate();
    }

    void writable(Direction& d) {
        while (d.sent < d.pending.size()) {
            const ssize_t w = ::send(d.to, d.pending.data() + d.sent, d.pending.size() - d.sent, MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR) continue;
            // The writer stays armed, and sent marks where the next call continues.
            if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (w <= 0) return end();
            d.sent += static_cast<std::size_t>(w);
        }
        d.pending.clear();
        d.writer.cancel();
        d.writer = Source();
        // Balances the one suspend in readable(). Reading must not restart earlier, because the
        // next short send overwrites pending.
        d.reader.resume();
    }

    void end() {
        if (ended) return;
        ended = true;
        for (Direction* d : {&up, &down}) {
            d->reader.cancel();
            if (d->writer) d->writer.cancel();
        }
        // The sources watch duplicates, which go with their cancellation; closing ours ends the
        // connection for both peers.
        host.reset();
        device.reset();
        // Erasing from the set may drop the last other owner, and closed is still needed after
        // that.
        auto self = shared_from_this();
        if (auto state = owner.lock()) state->pairs.erase(self);
        if (closed) std::move(closed)();
    }
};

MultiplexerRelay::MultiplexerRelay(Queue queue) : state_(std::make_shared<State>(std::move(queue))) {}

MultiplexerRelay::~MultiplexerRelay() = default;

void MultiplexerRelay::relay(common::UniqueFd host, common::UniqueFd device, common::OnceCallback<void()> closed) {
    state_->checker.assertCurrent();
    makeNonBlocking(host.get());
    makeNonBlocking(device.get());
    auto pair = std::make_shared<Pair>();
    pair->host = std::move(host);
    pair->device = std::move(device);
    pair->closed = std::move(closed);
    // The handlers hold weak references only, so without this entry the pair would be destroyed
    // when relay() returns.
    state_->pairs.insert(pair);
    pair->start(state_);
}

std::size_t MultiplexerRelay::active() const {
    state_->checker.assertCurrent();
    return state_->pairs.size();
}

}  // namespace platform::hostbridge

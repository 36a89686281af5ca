/*
 * Carries a request's one-time right to answer from the received message to the reply made from
 * it. Copies of a message share one counted state, and the first createReply() among them claims
 * it. The resulting Reply then owns one transaction, which ends exactly once, through send() or
 * abandon(), with holdsTransaction_ telling whether that is still due.
 */
#include "platform/ipc/Message.h"

#include "platform/ipc/ConnectionCore.h"
#include "platform/ipc/Transaction.h"

namespace platform::ipc {

Message::Message(common::Value body, Peer peer, std::shared_ptr<detail::ConnectionCore> core,
                 std::optional<std::uint64_t> replySerial, std::uint64_t generation)
    : body_(std::move(body)), peer_(std::move(peer)), core_(std::move(core)) {
    if (replySerial) replyState_ = core_->takeReplyState(*replySerial, generation);
}

Message::Message(const Message& o) : body_(o.body_), peer_(o.peer_), core_(o.core_), replyState_(o.replyState_) {
    // Relaxed is enough: the source's own hold keeps the state from being handed back meanwhile.
    if (replyState_) replyState_->holders.fetch_add(1, std::memory_order_relaxed);
}

Message& Message::operator=(const Message& o) {
    if (this != &o) *this = Message(o);
    return *this;
}

Message& Message::operator=(Message&& o) noexcept {
    if (this != &o) {
        dropReplyState();  // while core_ still holds the connection it goes back to
        body_ = std::move(o.body_);
        peer_ = std::move(o.peer_);
        core_ = std::move(o.core_);
        replyState_ = std::exchange(o.replyState_, nullptr);
    }
    return *this;
}

void Message::dropReplyState() noexcept {
    ReplyState* state = std::exchange(replyState_, nullptr);
    // With two copies, the first drop reads 2 and leaves the state alone; the second reads 1 and
    // returns it. Acquire-release ordering makes the other holders' earlier use visible before the
    // connection gets it back.
    if (state && state->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) core_->keepReplyState(state);
}

Connection Message::connection() const { return Connection(core_); }

std::optional<Reply> Message::createReply() const {
    // The atomic exchange decides between copies on different threads: the first sees false and
    // gets the Reply, later ones see true.
    if (!replyState_ || replyState_->taken.exchange(true)) return std::nullopt;
    return Reply(core_, replyState_->serial, replyState_->generation);
}

Reply::Reply(std::shared_ptr<detail::ConnectionCore> core, std::uint64_t serial, std::uint64_t generation)
    : core_(std::move(core)), serial_(serial), generation_(generation), holdsTransaction_(true) {
    beginTransaction();
}

Reply::Reply(Reply&& o) noexcept
    : core_(std::move(o.core_)), serial_(o.serial_), generation_(o.generation_), body_(std::move(o.body_)),
      holdsTransaction_(std::exchange(o.holdsTransaction_, false)) {}

Reply& Reply::operator=(Reply&& o) noexcept {
    if (this != &o) {
        // The request this object still owed is answered as unsent before its serial is
        // overwritten.
        abandon();
        core_ = std::move(o.core_);
        serial_ = o.serial_;
        generation_ = o.generation_;
        body_ = std::move(o.body_);
        holdsTransaction_ = std::exchange(o.holdsTransaction_, false);
    }
    return *this;
}

Reply::~Reply() { abandon(); }

void Reply::abandon() {
    if (!holdsTransaction_) return;
    holdsTransaction_ = false;
    core_->sendNoReply(serial_, generation_);
    endTransaction();
}

void Reply::send() && {
    if (!holdsTransaction_) return;
    // Cleared first, so the destructor's abandon() does not answer again.
    holdsTransaction_ = false;
    core_->sendReply(serial_, generation_, body_);
    endTransaction();
}

}  // namespace platform::ipc

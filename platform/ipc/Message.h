#pragma once
// A dictionary message received on a connection, and the reply one may make from it.
//
// A message that expects a reply hands out exactly one Reply (createReply() yields it once,
// then nothing). The Reply may be filled and sent later from any queue; dropped unsent, it
// tells the sender so (the sender's reply handler gets a Cancelled error), so a peer never
// waits forever. While a Reply is outstanding it holds a transaction, so a daemon that exits
// when clean waits for it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "common/value/Value.h"
#include "platform/ipc/Peer.h"

namespace platform::ipc {

class Connection;
namespace detail {
class ConnectionCore;
}

class Reply {
public:
    Reply(Reply&&) noexcept;
    Reply& operator=(Reply&&) noexcept;
    ~Reply();

    common::Value& body() { return body_; }
    // Sends the reply; the sender's handler runs with it. Errors of the transport (the sender
    // went away) are not the replier's concern and are dropped.
    void send() &&;

private:
    friend class Message;
    Reply(std::shared_ptr<detail::ConnectionCore> core, std::uint64_t serial, std::uint64_t generation);
    void abandon();
    std::shared_ptr<detail::ConnectionCore> core_;
    std::uint64_t serial_ = 0;
    std::uint64_t generation_ = 0;  // the socket the request came on; a reply never outlives it
    common::Value body_ = common::Value(common::Dictionary{});
    bool holdsTransaction_ = false;
};

class Message {
public:
    Message(const Message& other);
    Message(Message&& other) noexcept
        : body_(std::move(other.body_)), peer_(std::move(other.peer_)), core_(std::move(other.core_)),
          replyState_(std::exchange(other.replyState_, nullptr)) {}
    Message& operator=(const Message& other);
    Message& operator=(Message&& other) noexcept;
    ~Message() {
        if (replyState_) dropReplyState();
    }

    const common::Value& body() const { return body_; }
    common::Value& body() { return body_; }
    // Shorthands for the body's keys.
    const common::Value* find(std::string_view key) const { return body_.find(key); }

    // The sender's identity, from the connection's socket.
    const Peer& peer() const { return peer_; }
    // The connection the message arrived on (for server-to-client messages and entitlement checks).
    Connection connection() const;
    bool expectsReply() const { return replyState_ && !replyState_->taken; }
    // The reply to this request, once; none when the sender expects no reply or it was taken.
    std::optional<Reply> createReply() const;

private:
    friend class detail::ConnectionCore;
    // Shared by copies of the message, so the reply can be made only once among them. Counted
    // here rather than by a shared_ptr: the last copy dropped leaves it to the connection for
    // its next request, which then allocates none.
    struct ReplyState {
        std::uint64_t serial = 0;
        std::uint64_t generation = 0;
        std::atomic<bool> taken = false;
        std::atomic<int> holders = 1;
    };
    Message(common::Value body, Peer peer, std::shared_ptr<detail::ConnectionCore> core,
            std::optional<std::uint64_t> replySerial, std::uint64_t generation = 0);
    void dropReplyState() noexcept;

    common::Value body_;
    Peer peer_;
    std::shared_ptr<detail::ConnectionCore> core_;
    ReplyState* replyState_ = nullptr;
};

}  // namespace platform::ipc

#pragma once
// The shared state behind Connection handles, Messages and Replies. The socket is read on the
// connection's queue, and events run there straight from the read; a thread waiting for a
// synchronous reply reads the socket itself instead, so a busy or blocked queue cannot starve
// the wait. Either reader puts events into one inbox, drained in order on the queue. A mutex
// guards the state; sends go out without it (the kernel keeps each packet whole).
//
// One reader at a time holds readMutex_. A synchronous waiter that holds it sleeps in the
// receive itself (the socket is blocking; every other read passes a don't-wait flag); other
// waiters sleep on their wake descriptors, which a reply taken for them or a reader letting go
// signals.

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/Source.h"
#include "platform/ipc/Connection.h"

namespace platform::ipc::detail {

class ConnectionCore : public std::enable_shared_from_this<ConnectionCore> {
public:
    enum class Kind { Service, Endpoint, Peer };

    ConnectionCore(Kind kind, std::string serviceName, ServiceTrust trust);
    ~ConnectionCore();

    static std::shared_ptr<ConnectionCore> forEndpoint(common::UniqueFd connector);
    static common::Result<std::shared_ptr<ConnectionCore>> forPeer(MessageSocket socket);

    void setTargetQueue(Queue queue);
    void setEventHandler(EventHandler handler);
    void activate();
    void cancel();

    // Messages are only encoded here: the caller's handle keeps them.
    void send(const common::Value& message);
    void sendWithReply(const common::Value& message, Queue queue, ReplyHandler handler);
    common::Result<Message> sendWithReplySync(const common::Value& message);
    // Replies go out only on the socket the request came on: after a reconnection the new
    // peer never asked.
    void sendReply(std::uint64_t serial, std::uint64_t generation, const common::Value& body);
    void sendNoReply(std::uint64_t serial, std::uint64_t generation);
    void barrier(common::OnceCallback<void()> block);

    // The reply state of a request just received: the one its last message left, if any.
    Message::ReplyState* takeReplyState(std::uint64_t serial, std::uint64_t generation);
    void keepReplyState(Message::ReplyState* state) noexcept;

    // Tells the handler of an active connection that the process is about to be ended.
    void deliverTerminationImminent();
    // An accepted peer that has not become invalid.
    bool isOpenPeer();
    std::optional<Peer> peer();
    const Queue& queue() const { return queue_; }
    const std::string& serviceName() const { return serviceName_; }

private:
    struct SyncWait;
    // A request whose reply runs on a queue; synchronous waits are in syncWaits_.
    struct Pending {
        std::uint64_t generation;
        Queue queue;
        ReplyHandler handler;
    };
    enum class State { Idle, Connected, Disconnected, Invalid };

    // Under mutex_: a socket to send on, connecting first when a service connection is idle.
    common::Result<std::shared_ptr<MessageSocket>> socketLocked();
    common::Result<void> connectLocked();
    void startReadingLocked(MessageSocket socket);
    void failRequest(std::uint8_t kind, std::uint64_t serial, const common::Error& error);
    void addPendingLocked(std::uint64_t serial, Pending pending);
    void transmit(std::uint8_t kind, std::uint64_t serial, const common::Value* body,
                  std::optional<std::uint64_t> replyGeneration = std::nullopt);
    enum class ReadOutcome { Packet, Empty, Busy, Ended };
    // An event the queue's own reader runs right after its read, without the inbox: taken so
    // only while no earlier event waits there.
    struct Direct {
        std::optional<Message> message;
        std::shared_ptr<const EventHandler> handler;
        bool queued = false;  // the event went into the inbox instead, which the reader drains
    };
    // Reads and handles the next packet, if one waits; Busy at once while another thread reads
    // (that reader takes what is waiting). On the connection's queue only.
    ReadOutcome readOne(const std::shared_ptr<MessageSocket>& socket, std::uint64_t generation, Direct& direct);
    // The same with readMutex_ held in `reading`, released on return; a synchronous `wait`
    // sleeps in the receive for the next packet. Events go to the inbox unless `direct` takes
    // them.
    ReadOutcome readHeld(std::unique_lock<std::mutex>& reading, const std::shared_ptr<MessageSocket>& socket,
                         std::uint64_t generation, SyncWait* wait, Direct* direct = nullptr);
    // Lets go of readMutex_ and wakes the synchronous waiters besides the caller, so one of
    // them takes over the reading.
    void releaseReading(std::unique_lock<std::mutex>& reading, bool callerWaits);
    common::Result<void> handlePacket(Packet& packet, std::uint64_t generation, Direct* direct);
    // Runs the inbox's events; on the connection's queue only.
    void drainInbox();
    // Ends the current socket: pending replies and the handler hear `error`.
    void disconnect(std::uint64_t generation, common::Error error, bool final);
    void deliver(common::Result<Message> event);
    static void runReply(Pending pending, common::Result<Message> result);

    const Kind kind_;
    const std::string serviceName_;
    const ServiceTrust trust_;
    common::UniqueFd connector_;  // endpoint connections
    Queue queue_;
    // Held while reading the socket, so packets are taken and queued in arrival order.
    std::mutex readMutex_;

    std::mutex mutex_;
    State state_ = State::Idle;
    bool activated_ = false;
    std::shared_ptr<const EventHandler> handler_;  // shared, so each event takes it without a copy
    std::shared_ptr<MessageSocket> socket_;
    Source readSource_;
    std::optional<Peer> peer_;
    std::uint64_t generation_ = 0;
    std::atomic<std::uint64_t> nextSerial_{1};
    std::map<std::uint64_t, Pending> pending_;
    // The node of the last reply taken, kept for the next request: most connections have one
    // request out at a time, which then costs no allocation.
    std::map<std::uint64_t, Pending>::node_type spareNode_;
    std::deque<common::Result<Message>> inbox_;
    // The reply state of the last request message dropped: most peers ask one thing at a time.
    std::atomic<Message::ReplyState*> spareReplyState_{nullptr};
    // A thread's wake-up for its synchronous waits: a counter descriptor it sleeps on, and
    // whether anyone signalled it since it last cleared it (so a wait that was never signalled
    // costs no call to clear it).
    struct SyncWake {
        common::UniqueFd fd;
        std::atomic<bool> signalled{false};
        void signal();
        void sleep();  // until signalled, then cleared
        void clear();
    };
    // A thread in sendWithReplySync(). Its reply is set once, mostly by its own read; another
    // thread that takes it sets it under `mutex` and signals before letting go, so the wait
    // ends only after that thread is done with it.
    struct SyncWait {
        SyncWait(SyncWake* w, std::uint64_t s) : wake(w), serial(s) {}
        SyncWake* const wake;
        const std::uint64_t serial;
        std::uint64_t generation = 0;  // of the socket the request went out on
        bool replyTaken = false;       // under mutex_: a reader or a disconnection claimed the reply
        Source source;                 // lent for the wait
        std::mutex mutex;
        std::optional<common::Result<Message>> result;
        std::atomic<bool> ready{false};
        bool setHere = false;  // by the waiting thread, which then need not wait for another to let go
        // Among syncWaits_; the waiting thread's read of its own reply ends that at once.
        bool registered = true;
        bool resumeSource = false;  // a reply that runs on a queue was due as the wait ended
        const std::thread::id thread = std::this_thread::get_id();
        void set(common::Result<Message> reply);
    };
    // The threads in sendWithReplySync(), whose replies are looked for here before pending_
    // (a few at most, and most replies are theirs), and how many there are (read without the
    // mutex by every reader letting go).
    std::vector<SyncWait*> syncWaits_;
    std::atomic<int> syncWaiters_{0};
    // Under mutex_: the wait whose reply `serial` is, unclaimed, which this claims.
    SyncWait* claimSyncReplyLocked(std::uint64_t serial);
    // Under mutex_: the wait leaves the waiters and gives the source back.
    void endSyncWaitLocked(SyncWait& wait);
};

}  // namespace platform::ipc::detail

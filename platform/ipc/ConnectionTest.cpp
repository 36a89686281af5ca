#include "platform/ipc/Connection.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "common/fs/StateFile.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/ipc/FileDescriptor.h"
#include "platform/ipc/IpcTestSupport.h"
#include "platform/ipc/Listener.h"

namespace platform::ipc {
namespace {

using common::PlatformError;
using common::Result;
using common::Value;
using testing::Future;

constexpr const char* kService = "com.example.ipc.test";

Value request(const char* op) {
    Value v;
    v.set("op", op);
    return v;
}

// The test plays the launch service: it holds the service's socket and starts the server
// program with it, so a killed server comes back behind the same name.
class ConnectionTest : public testing::DeviceRootFixture {
protected:
    void SetUp() override {
        DeviceRootFixture::SetUp();
        auto path = serviceSocketPath(kService);
        ASSERT_TRUE(path);
        ASSERT_TRUE(common::fs::makeDirectories(path->parent_path()));
        listening_.reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        ASSERT_TRUE(withUnixAddress(path->string(), [&](const sockaddr* a, socklen_t n) {
            return ::bind(listening_.get(), a, n);
        }));
        ASSERT_EQ(::listen(listening_.get(), 16), 0);
    }

    pid_t startServer() { return spawnPeer(IPC_TEST_PEER, {"server", kService}, listening_.get(), kService); }

    // A connection whose events land in `events_` (in order).
    Connection connect() {
        Connection c = Connection::toService(kService);
        c.setEventHandler([events = events_](Result<Message> event) { events->push(std::move(event)); });
        c.activate();
        return c;
    }

    Result<Message> waitForEvent() { return events_->next(); }

    // Shared with the handlers, which may hear a last event after the test is over.
    struct EventLog {
        void push(Result<Message> event) {
            std::lock_guard lock(mutex);
            events.push_back(std::move(event));
            changed.notify_all();
        }
        Result<Message> next() {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return !events.empty(); });
            auto e = std::move(events.front());
            events.erase(events.begin());
            return e;
        }
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<Result<Message>> events;
    };

    common::UniqueFd listening_;
    std::shared_ptr<EventLog> events_ = std::make_shared<EventLog>();
};

TEST_F(ConnectionTest, MessagesArriveInOrderAndRepliesCarryTheirBody) {
    startServer();
    Connection c = connect();
    for (int i = 0; i < 200; ++i) {
        Value v = request("record");
        v.set("seq", i);
        c.send(v);
    }
    auto history = c.sendWithReplySync(request("history"));
    ASSERT_TRUE(history) << history.error().description();
    const common::Array* seqs = history->body().arrayAt("seqs");
    ASSERT_NE(seqs, nullptr);
    ASSERT_EQ(seqs->size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ((*seqs)[i].asInt64(), i);

    Value echo = request("echo");
    echo.set("payload", common::Array{Value(1.5), Value("two"), Value::uint64(3)});
    auto back = c.sendWithReplySync(echo);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->body(), echo);
    EXPECT_GT(back->peer().pid(), 0);
}

TEST_F(ConnectionTest, ReplyHandlerRunsOnItsQueue) {
    startServer();
    Connection c = connect();
    Queue replies = Queue::serial("test.replies");
    Future<bool> onQueue;
    c.sendWithReply(request("echo"), replies, [&](Result<Message> reply) { onQueue.set(reply && replies.isCurrent()); });
    EXPECT_TRUE(onQueue.take());
}

TEST_F(ConnectionTest, ServerDyingMidRequestInterruptsOnceAndTheNextSendRestartsIt) {
    pid_t server = startServer();
    Connection c = connect();
    ASSERT_TRUE(c.sendWithReplySync(request("echo")));

    std::atomic<int> replies = 0;
    Future<Result<Message>> reply;
    c.sendWithReply(request("die"), Queue::serial("test.replies"), [&](Result<Message> r) {
        ++replies;
        reply.set(std::move(r));
    });
    auto failed = reply.take();
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is(PlatformError::Interrupted)) << failed.error().description();
    auto event = waitForEvent();
    ASSERT_FALSE(event);
    EXPECT_TRUE(event.error().is(PlatformError::Interrupted));
    waitForExit(server);

    startServer();  // what the launch service does on the next connection
    auto again = c.sendWithReplySync(request("echo"));
    ASSERT_TRUE(again) << again.error().description();
    EXPECT_EQ(replies.load(), 1);
}

// A reply to a request of a server that has since been restarted must not reach the new one.
TEST_F(ConnectionTest, RepliesToAFormerServerAreDropped) {
    pid_t server = startServer();
    Connection c = connect();
    ASSERT_TRUE(c.sendWithReplySync(request("question")));
    auto question = waitForEvent();
    ASSERT_TRUE(question);
    ASSERT_TRUE(question->expectsReply());
    kill(server);
    auto interrupted = waitForEvent();
    ASSERT_FALSE(interrupted);
    startServer();
    ASSERT_TRUE(c.sendWithReplySync(request("echo")));
    std::move(*question->createReply()).send();
    auto after = c.sendWithReplySync(request("echo"));
    EXPECT_TRUE(after) << after.error().description();
}

TEST_F(ConnectionTest, MissingServiceAndCancelAreInvalid) {
    struct Case {
        const char* what;
        const char* service;
        bool cancel;
    };
    startServer();
    const Case cases[] = {{"no such service", "com.example.ipc.none", false}, {"cancelled", kService, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Connection connection = Connection::toService(c.service);
        auto event = std::make_shared<Future<Result<Message>>>();
        connection.setEventHandler([event](Result<Message> e) { event->set(std::move(e)); });
        connection.activate();
        if (c.cancel) connection.cancel();
        auto reply = connection.sendWithReplySync(request("echo"));
        ASSERT_FALSE(reply);
        EXPECT_TRUE(reply.error().is(PlatformError::Invalid)) << reply.error().description();
        auto e = event->take();
        ASSERT_FALSE(e);
        EXPECT_TRUE(e.error().is(PlatformError::Invalid));
    }
}

TEST_F(ConnectionTest, RequestWithoutAWireFormFailsItsOwnHandler) {
    startServer();
    Connection c = connect();
    Value v = request("echo");
    v.set("uid", common::Uid{1});
    auto reply = c.sendWithReplySync(v);
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().is(PlatformError::Unsupported)) << reply.error().description();
    EXPECT_TRUE(c.sendWithReplySync(request("echo")));
}

TEST_F(ConnectionTest, DescriptorsReachTheOtherProcess) {
    startServer();
    Connection c = connect();
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    common::UniqueFd readEnd(fds[0]);
    Value v = request("write-to");
    v.set("fd", FileDescriptor::value(common::UniqueFd(fds[1])));
    auto reply = c.sendWithReplySync(v);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body().boolAt("ok"), true);
    char buffer[6] = {};
    ASSERT_EQ(::read(readEnd.get(), buffer, 5), 5);
    EXPECT_STREQ(buffer, "hello");
}

TEST_F(ConnectionTest, LargeMessagesTravelOutOfLine) {
    startServer();
    Connection c = connect();
    common::Bytes big(3 * 1024 * 1024 + 7);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 31);
    Value v = request("echo");
    v.set("big", big);
    auto reply = c.sendWithReplySync(v);
    ASSERT_TRUE(reply) << reply.error().description();
    ASSERT_NE(reply->body().dataAt("big"), nullptr);
    EXPECT_EQ(*reply->body().dataAt("big"), big);
}

TEST_F(ConnectionTest, AnonymousEndpointTravelsInAMessageAndServerMessagesReachTheClient) {
    startServer();
    Connection c = connect();
    auto reply = c.sendWithReplySync(request("endpoint"));
    ASSERT_TRUE(reply);
    const Endpoint* endpoint = endpointIn(*reply->find("endpoint"));
    ASSERT_NE(endpoint, nullptr);

    Connection anonymous = Connection::toEndpoint(*endpoint);
    auto pushed = std::make_shared<Future<Result<Message>>>();
    anonymous.setEventHandler([pushed](Result<Message> e) { pushed->set(std::move(e)); });
    anonymous.activate();
    auto subscribed = anonymous.sendWithReplySync(request("subscribe"));
    ASSERT_TRUE(subscribed) << subscribed.error().description();
    auto event = pushed->take();
    ASSERT_TRUE(event);
    EXPECT_EQ(*event->body().stringAt("event"), "ping");
    EXPECT_FALSE(event->expectsReply());
}

TEST_F(ConnectionTest, ManyConcurrentRequestsEachGetTheirOwnReply) {
    startServer();
    Connection c = connect();
    constexpr int kRequests = 100;
    std::vector<Future<Result<Message>>> replies(kRequests);
    Queue q = Queue::concurrent("test.replies");
    for (int i = 0; i < kRequests; ++i) {
        Value v = request("echo");
        v.set("n", i);
        c.sendWithReply(v, q, [&replies, i](Result<Message> r) { replies[i].set(std::move(r)); });
    }
    for (int i = 0; i < kRequests; ++i) {
        auto r = replies[i].take();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->body().int64At("n"), i);
    }
}

// In one process: the reply can be made only once, and one dropped unsent tells the sender.
TEST_F(ConnectionTest, RepliesAreMadeOnceAndDroppedOnesCancel) {
    auto listener = Listener::anonymous();
    ASSERT_TRUE(listener);
    Queue serverQueue = Queue::serial("test.server");
    std::vector<Connection> peers;
    listener->setConnectionHandler(serverQueue, [&](Connection peer) {
        peers.push_back(peer);
        peer.setTargetQueue(serverQueue);
        peer.setEventHandler([](Result<Message> event) {
            if (!event) return;
            auto first = event->createReply();
            auto second = event->createReply();
            EXPECT_TRUE(first.has_value());
            EXPECT_FALSE(second.has_value());
            if (event->body().stringAt("op") && *event->body().stringAt("op") == "answer") std::move(*first).send();
        });
        peer.activate();
    });
    listener->activate();
    Connection c = Connection::toEndpoint(*listener->endpoint());
    c.setEventHandler([](Result<Message>) {});
    c.activate();
    EXPECT_TRUE(c.sendWithReplySync(request("answer")));
    auto dropped = c.sendWithReplySync(request("drop"));
    ASSERT_FALSE(dropped);
    EXPECT_TRUE(dropped.error().is(PlatformError::Cancelled));
    c.cancel();
    listener->cancel();
}

// In one process, a server that keeps every request and answers when the test says.
struct HeldRequests {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Message> requests;

    Message waitFor(std::size_t count) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return requests.size() >= count; });
        return requests[count - 1];
    }
    void keep(Message request) {
        std::lock_guard lock(mutex);
        requests.push_back(std::move(request));
        changed.notify_all();
    }
};

// Threads waiting on one connection at once: one sleeps in the receive, the others wait for
// their turn; each gets its own reply whoever reads it, a reader whose reply came hands the
// reading over, and a cancel ends a wait sleeping in its receive.
TEST_F(ConnectionTest, SynchronousWaitsOfManyThreadsShareOneConnection) {
    auto listener = Listener::anonymous();
    ASSERT_TRUE(listener);
    Queue serverQueue = Queue::serial("test.server");
    auto held = std::make_shared<HeldRequests>();
    listener->setConnectionHandler(serverQueue, [held](Connection peer) {
        peer.setEventHandler([held](Result<Message> event) {
            if (event) held->keep(std::move(*event));
        });
        peer.activate();
    });
    listener->activate();
    Connection c = Connection::toEndpoint(*listener->endpoint());
    c.setEventHandler([](Result<Message>) {});
    c.activate();
    auto answer = [](const Message& m) {
        auto reply = m.createReply();
        reply->body() = m.body();
        std::move(*reply).send();
    };
    std::size_t seen = 0;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        // The first reply goes to whichever request came first, so either thread may be the
        // one reading when it comes.
        Future<Result<Message>> first, second;
        std::thread a([&] { first.set(c.sendWithReplySync(request("a"))); });
        std::thread b([&] { second.set(c.sendWithReplySync(request("b"))); });
        Message one = held->waitFor(++seen);
        Message two = held->waitFor(++seen);
        answer(one);
        Result<Message> firstDone = *one.body().stringAt("op") == "a" ? first.take() : second.take();
        ASSERT_TRUE(firstDone);
        EXPECT_EQ(firstDone->body(), one.body());
        answer(two);
        Result<Message> secondDone = *two.body().stringAt("op") == "a" ? first.take() : second.take();
        ASSERT_TRUE(secondDone);
        EXPECT_EQ(secondDone->body(), two.body());
        a.join();
        b.join();
    }
    // A wait the peer never answers, sleeping in its receive, ends with the cancel.
    Future<Result<Message>> unanswered;
    std::thread waiting([&] { unanswered.set(c.sendWithReplySync(request("never"))); });
    held->waitFor(++seen);
    c.cancel();
    Result<Message> ended = unanswered.take();
    waiting.join();
    ASSERT_FALSE(ended);
    EXPECT_TRUE(ended.error().is(PlatformError::Invalid)) << ended.error().description();

    // The same when the owner lets go of the connection as well, on its own thread: the ended
    // wait must not find the connection freed.
    std::optional<Connection> owned = Connection::toEndpoint(*listener->endpoint());
    owned->setEventHandler([](Result<Message>) {});
    owned->activate();
    Future<Result<Message>> abandoned;
    std::thread abandoning([&, connection = &*owned] { abandoned.set(connection->sendWithReplySync(request("gone"))); });
    held->waitFor(++seen);
    owned->cancel();
    owned.reset();
    EXPECT_FALSE(abandoned.take());
    abandoning.join();
    listener->cancel();
}

}  // namespace
}  // namespace platform::ipc

namespace platform::ipc {
namespace {

// In one process: a termination notice and a barrier reach the handler's queue after the
// events before them.
TEST(ConnectionEventsTest, TerminationNoticeAndBarrierFollowEarlierEvents) {
    auto listener = Listener::anonymous();
    ASSERT_TRUE(listener);
    Queue serverQueue = Queue::serial("test.server");
    listener->setConnectionHandler(serverQueue, [](Connection peer) {
        peer.setEventHandler([peer](Result<Message> event) {
            if (event && event->expectsReply()) {
                Value note;
                note.set("note", "first");
                peer.send(note);
                std::move(*event->createReply()).send();
            }
        });
        peer.activate();
    });
    listener->activate();

    struct Log {
        std::mutex mutex;
        std::vector<std::string> entries;
        void add(std::string e) {
            std::lock_guard lock(mutex);
            entries.push_back(std::move(e));
        }
    };
    auto log = std::make_shared<Log>();
    Connection c = Connection::toEndpoint(*listener->endpoint());
    c.setEventHandler([log](Result<Message> event) {
        if (event)
            log->add("message");
        else if (isTerminationImminent(event.error()))
            log->add("termination");
    });
    c.activate();
    ASSERT_TRUE(c.sendWithReplySync(request("ask")));  // the note was sent before the reply
    notifyTerminationImminent();
    auto done = std::make_shared<Future<bool>>();
    c.barrier([done] { done->set(true); });
    EXPECT_TRUE(done->take());
    {
        std::lock_guard lock(log->mutex);
        EXPECT_EQ(log->entries, (std::vector<std::string>{"message", "termination"}));
    }
    c.cancel();
    listener->cancel();
}

// In one process: synchronous waits read the socket themselves and hand it back to the
// connection after, so what the peer sends after a wait still reaches the handler, and a reply
// that runs on a queue arrives whether its request went out after the waits or while one went on.
TEST(ConnectionEventsTest, AfterSynchronousWaitsLaterMessagesAndQueuedRepliesArrive) {
    auto listener = Listener::anonymous();
    ASSERT_TRUE(listener);
    Queue serverQueue = Queue::serial("test.server");
    auto held = std::make_shared<HeldRequests>();
    std::optional<Connection> server;
    listener->setConnectionHandler(serverQueue, [&server, held](Connection peer) {
        server = peer;
        peer.setEventHandler([held](Result<Message> event) {
            if (!event) return;
            if (const std::string* op = event->body().stringAt("op"); op && *op == "hold") {
                held->keep(std::move(*event));
                return;
            }
            if (auto reply = event->createReply()) std::move(*reply).send();
        });
        peer.activate();
    });
    listener->activate();
    auto pushed = std::make_shared<Future<bool>>();
    Connection c = Connection::toEndpoint(*listener->endpoint());
    c.setEventHandler([pushed](Result<Message> event) { pushed->set(event && event->find("note")); });
    c.activate();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(c.sendWithReplySync(request("echo")));

    Value note;
    note.set("note", "later");
    serverQueue.sync([&] { server->send(note); });
    EXPECT_TRUE(pushed->take());

    Queue replies = Queue::serial("test.replies");
    ASSERT_TRUE(c.sendWithReplySync(request("echo")));
    Future<bool> afterTheWait;
    c.sendWithReply(request("echo"), replies, [&](Result<Message> reply) { afterTheWait.set(bool(reply)); });
    EXPECT_TRUE(afterTheWait.take());

    Future<bool> duringTheWait;
    c.sendWithReply(request("hold"), replies, [&](Result<Message> reply) { duringTheWait.set(bool(reply)); });
    Message asked = held->waitFor(1);
    ASSERT_TRUE(c.sendWithReplySync(request("echo")));
    serverQueue.sync([&] { std::move(*asked.createReply()).send(); });
    EXPECT_TRUE(duringTheWait.take());
    c.cancel();
    serverQueue.sync([&] { server.reset(); });
    listener->cancel();
}

// In one process: a client keeps a window of asks open, each a synchronous request that the
// server answers at once and closes a millisecond later with a message from another queue (as
// a sync session's sender waits for its peer's acknowledgements). Those messages come about
// when each wait's loan of the socket goes back to the connection; one left unwatched after
// the give-back would keep the window full for good.
TEST(ConnectionEventsTest, MessagesArrivingAroundSynchronousWaitsAllReachTheHandler) {
    auto listener = Listener::anonymous();
    ASSERT_TRUE(listener);
    Queue serverQueue = Queue::serial("test.server");
    Queue answering = Queue::serial("test.server.answers");
    std::optional<Connection> server;
    listener->setConnectionHandler(serverQueue, [&server, answering](Connection peer) {
        server = peer;
        peer.setEventHandler([peer, answering](Result<Message> event) {
            if (!event) return;
            if (auto reply = event->createReply()) std::move(*reply).send();
            answering.after(std::chrono::milliseconds(1), [peer] {
                Value answer;
                answer.set("answer", true);
                peer.send(answer);
            });
        });
        peer.activate();
    });
    listener->activate();
    constexpr int kWindow = 4;
    constexpr int kAsks = 2000;
    // Shared with the handler: a failed assertion leaves before the answers still on their way.
    auto room = std::make_shared<Semaphore>();
    auto answers = std::make_shared<std::atomic<int>>(0);
    Connection c = Connection::toEndpoint(*listener->endpoint());
    c.setEventHandler([room, answers](Result<Message> event) {
        if (!event || !event->find("answer")) return;
        ++*answers;
        room->signal();
    });
    c.activate();
    for (int i = 0; i < kWindow; ++i) room->signal();
    for (int ask = 0; ask < kAsks; ++ask) {
        ASSERT_TRUE(room->waitFor(std::chrono::seconds(10))) << "ask " << ask << ": " << *answers << " answers came";
        ASSERT_TRUE(c.sendWithReplySync(request("ask"))) << ask;
    }
    for (int i = 0; i < kWindow; ++i) ASSERT_TRUE(room->waitFor(std::chrono::seconds(10))) << *answers << " answers came";
    EXPECT_EQ(answers->load(), kAsks);
    c.cancel();
    serverQueue.sync([&] { server.reset(); });
    answering.sync([] {});
    listener->cancel();
}

// In one process: a request the server keeps a copy of keeps its own reply state while later
// requests come and go (their state is reused once the last copy of a message is dropped), so
// its late reply reaches its own asker with its own body.
TEST(ConnectionEventsTest, AKeptRequestAnswersItsOwnAskerWhileLaterOnesComeAndGo) {
    auto listener = Listener::anonymous();
    ASSERT_TRUE(listener);
    Queue serverQueue = Queue::serial("test.server");
    auto held = std::make_shared<HeldRequests>();
    listener->setConnectionHandler(serverQueue, [held](Connection peer) {
        peer.setEventHandler([held](Result<Message> event) {
            if (!event) return;
            if (const std::string* op = event->body().stringAt("op"); op && *op == "hold") {
                held->keep(*event);  // a copy: the event itself is dropped after
                return;
            }
            if (auto reply = event->createReply()) {
                reply->body() = event->body();
                std::move(*reply).send();
            }
        });
        peer.activate();
    });
    listener->activate();
    Connection c = Connection::toEndpoint(*listener->endpoint());
    c.setEventHandler([](Result<Message>) {});
    c.activate();
    Queue replies = Queue::serial("test.replies");
    Future<Result<Message>> kept;
    Value hold = request("hold");
    hold.set("n", 0);
    c.sendWithReply(hold, replies, [&](Result<Message> reply) { kept.set(std::move(reply)); });
    Message asked = held->waitFor(1);
    for (int i = 1; i <= 3; ++i) {
        Value echo = request("echo");
        echo.set("n", i);
        auto back = c.sendWithReplySync(echo);
        ASSERT_TRUE(back) << back.error().description();
        EXPECT_EQ(back->body().int64At("n"), i);
    }
    serverQueue.sync([&] {
        auto reply = asked.createReply();
        ASSERT_TRUE(reply);
        reply->body().set("n", *asked.body().find("n"));
        std::move(*reply).send();
    });
    auto answer = kept.take();
    ASSERT_TRUE(answer) << answer.error().description();
    EXPECT_EQ(answer->body().int64At("n"), 0);
    c.cancel();
    listener->cancel();
}

// A handler that ends its connection before it answers sends nothing more: the asker hears
// that the peer closed, not the reply.
TEST(ConnectionEventsTest, AReplyAfterTheHandlerCancelledItsConnectionIsNotSent) {
    auto ends = MessageSocket::pair();
    ASSERT_TRUE(ends);
    auto server = Connection::forPeer(std::move(ends->first));
    auto client = Connection::forPeer(std::move(ends->second));
    ASSERT_TRUE(server && client);
    // The asker hears the end while the handler may still be sending: the test waits for it,
    // so the reply's transaction is over before the next test counts them.
    auto handled = std::make_shared<Future<bool>>();
    server->setEventHandler([server = *server, handled](Result<Message> event) {
        if (!event) return;
        auto reply = event->createReply();
        server.cancel();
        reply->body().set("answer", "late");
        std::move(*reply).send();
        handled->set(true);
    });
    server->activate();
    client->setEventHandler([](Result<Message>) {});
    client->activate();
    auto answer = client->sendWithReplySync(request("ask"));
    EXPECT_FALSE(answer) << "the reply went out after the cancellation";
    EXPECT_TRUE(handled->take());
    client->cancel();
}

}  // namespace
}  // namespace platform::ipc

namespace platform::ipc {
namespace {

// A listener that cannot accept (the process is out of descriptors) tells its error handler
// once and stops.
TEST(ListenerErrorTest, AnAcceptThatFailsForGoodReachesTheErrorHandler) {
    char folder[] = "/tmp/ipc-listener-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/socket";
    common::UniqueFd listening(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(withUnixAddress(path, [&](const sockaddr* a, socklen_t n) { return ::bind(listening.get(), a, n); }));
    ASSERT_EQ(::listen(listening.get(), 4), 0);
    auto listener = Listener::adopt(std::move(listening), "com.example.ipc.full");
    ASSERT_TRUE(listener);
    std::mutex mutex;
    std::condition_variable told;
    std::vector<common::Error> errors;
    int accepted = 0;
    listener->setConnectionHandler(Queue::serial("test.full"), [&](Connection) {
        std::lock_guard lock(mutex);
        ++accepted;
    });
    listener->setErrorHandler([&](const common::Error& error) {
        std::lock_guard lock(mutex);
        errors.push_back(error);
        told.notify_all();
    });
    listener->activate();
    common::UniqueFd client(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(client.valid());

    // No descriptor left to accept into. A limit of none, rather than of the lowest free
    // number: descriptors that earlier work closes meanwhile (sockets, exiting threads'
    // wake-ups) would otherwise open holes the accept could take.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit full = saved;
    full.rlim_cur = 0;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &full), 0);
    const bool connected = withUnixAddress(path, [&](const sockaddr* a, socklen_t n) { return ::connect(client.get(), a, n); }).has_value();
    bool heard = false;
    {
        std::unique_lock lock(mutex);
        heard = told.wait_for(lock, std::chrono::seconds(10), [&] { return !errors.empty(); });
    }
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_TRUE(connected);
    ASSERT_TRUE(heard);
    std::lock_guard lock(mutex);
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors.front().code(), EMFILE) << errors.front().description();
    EXPECT_EQ(accepted, 0);
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace platform::ipc

// The brokers run on one queue of this process in a temporary device root and are reached
// through their real sockets, as a client elsewhere would:
//   PostToDelivery        post() until this process's handler of the name has run
//   FireToReceipt/N       a publisher fires for one of N subscriptions of a stream until the
//                         job's handler has the event
//   FireAllToReceipt/N    fires for every one of N subscriptions, until the job has them all
//   PlainMessage/N        the same event dictionaries sent as plain messages on a connection
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include <benchmark/benchmark.h>

#include "common/testing/TempDeviceRoot.h"
#include "platform/events/EventPublisher.h"
#include "platform/events/EventStreamHandler.h"
#include "platform/events/EventsProtocol.h"
#include "platform/events/LaunchEvents.h"
#include "platform/events/broker/EventStreamBroker.h"
#include "platform/ipc/Entitlements.h"
#include "platform/ipc/Listener.h"
#include "platform/notify/Notify.h"
#include "platform/notify/NotifyProtocol.h"
#include "platform/notify/broker/NotificationBroker.h"

namespace {

using namespace platform;
constexpr const char* kStream = "com.example.bench";
constexpr const char* kJob = "bench.job";

// Counts arrivals; the benchmark waits for a target count.
struct Arrivals {
    void add() {
        std::lock_guard lock(mutex);
        ++count;
        changed.notify_one();
    }
    void waitFor(std::uint64_t target) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return count >= target; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t count = 0;
};

// This process is the job of every subscription.
class SelfHost final : public events::JobHost {
public:
    void startJob(const std::string&) override {}
    void setEventKeepAlive(const std::string&, bool) override {}
    std::optional<std::string> jobOf(const ipc::Peer& peer) override {
        return peer.pid() == ::getpid() ? std::optional<std::string>(kJob) : std::nullopt;
    }
};

common::Value event() {
    return common::Value(common::Dictionary{{"Notification", "com.example.bench.note"}, {"Sequence", 42}});
}

struct Device {
    Device() {
        auto peer = ipc::Peer::self();
        (void)ipc::recordJobEntitlements(peer->uniqueProcessId(),
                                         {{std::string(events::kEventMonitorEntitlement), true}});
        auto notifyListener = ipc::Listener::bindService(notify::protocol::kServiceName);
        auto eventsListener = ipc::Listener::bindService(events::protocol::kServiceName);
        queue.sync([&] {
            notifications = std::make_unique<notify::NotificationBroker>(queue);
            notifications->serve(std::move(*notifyListener));
            broker = std::make_unique<events::EventStreamBroker>(queue, host);
            broker->serve(std::move(*eventsListener));
        });
    }
    common::testing::TempDeviceRoot root;
    Queue queue = Queue::serial("bench.launcher");
    SelfHost host;
    std::unique_ptr<notify::NotificationBroker> notifications;
    std::unique_ptr<events::EventStreamBroker> broker;
};

Device& device() {
    static Device* const instance = new Device();
    return *instance;
}

void PostToDelivery(benchmark::State& state) {
    device();
    auto arrivals = std::make_shared<Arrivals>();
    auto registration = notify::registerHandler("com.example.bench.note", Queue::serial("bench.handler"),
                                                [arrivals] { arrivals->add(); });
    std::uint64_t expected = 0;
    for (auto _ : state) {
        (void)notify::post("com.example.bench.note");
        arrivals->waitFor(++expected);
    }
}
BENCHMARK(PostToDelivery)->UseRealTime();

// The job's handler and the publisher's tokens for a stream of `count` subscriptions.
struct Stream {
    explicit Stream(int count) {
        Device& d = device();
        std::string stream = std::string(kStream) + "." + std::to_string(count);
        common::Dictionary subscriptions;
        for (int i = 0; i < count; ++i)
            subscriptions["event" + std::to_string(i)] = common::Value(common::Dictionary{{"Index", i}});
        d.queue.sync([&] {
            d.broker->jobLoaded(kJob, common::Value(common::Dictionary{{stream, common::Value(std::move(subscriptions))}}));
        });
        auto added = std::make_shared<Arrivals>();
        auto tokens = std::make_shared<std::vector<std::uint64_t>>();
        publisher = events::EventPublisher::create(
            stream, Queue::serial("bench.publisher"),
            [added, tokens](events::PublisherAction action, std::uint64_t token, const common::Value&) {
                if (action != events::PublisherAction::Added) return;
                tokens->push_back(token);
                added->add();
            },
            [](int) {});
        publisher->activate();
        added->waitFor(static_cast<std::uint64_t>(count));
        this->tokens = *tokens;
        (void)events::setEventStreamHandler(stream, Queue::serial("bench.job"),
                                            [arrivals = arrivals](const events::LaunchEvent&) { arrivals->add(); });
    }
    std::shared_ptr<events::EventPublisher> publisher;
    std::vector<std::uint64_t> tokens;
    std::shared_ptr<Arrivals> arrivals = std::make_shared<Arrivals>();
};

void FireToReceipt(benchmark::State& state) {
    Stream stream(static_cast<int>(state.range(0)));
    std::uint64_t expected = 0;
    std::size_t next = 0;
    for (auto _ : state) {
        stream.publisher->fire(stream.tokens[next++ % stream.tokens.size()], event(), events::Boost::None);
        stream.arrivals->waitFor(++expected);
    }
}
BENCHMARK(FireToReceipt)->Arg(1)->Arg(1000)->UseRealTime();

void FireAllToReceipt(benchmark::State& state) {
    Stream stream(static_cast<int>(state.range(0)));
    std::uint64_t expected = 0;
    for (auto _ : state) {
        for (std::uint64_t token : stream.tokens) stream.publisher->fire(token, event(), events::Boost::None);
        expected += stream.tokens.size();
        stream.arrivals->waitFor(expected);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(expected));
}
BENCHMARK(FireAllToReceipt)->Arg(1000)->UseRealTime();

void PlainMessage(benchmark::State& state) {
    device();
    auto arrivals = std::make_shared<Arrivals>();
    auto listener = ipc::Listener::anonymous();
    Queue serverQueue = Queue::serial("bench.plain");
    std::vector<ipc::Connection> peers;
    listener->setConnectionHandler(serverQueue, [arrivals, &peers](ipc::Connection peer) {
        peer.setTargetQueue(Queue::serial("bench.job"));
        peer.setEventHandler([arrivals](common::Result<ipc::Message> message) {
            if (message) arrivals->add();
        });
        peer.activate();
        peers.push_back(peer);
    });
    listener->activate();
    ipc::Connection connection = ipc::Connection::toEndpoint(*listener->endpoint());
    connection.setEventHandler([](common::Result<ipc::Message>) {});
    connection.activate();
    const auto perIteration = static_cast<std::uint64_t>(state.range(0));
    std::uint64_t expected = 0;
    for (auto _ : state) {
        for (std::uint64_t i = 0; i < perIteration; ++i) connection.send(event());
        expected += perIteration;
        arrivals->waitFor(expected);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(expected));
    connection.cancel();
    listener->cancel();
    serverQueue.sync([] {});
}
BENCHMARK(PlainMessage)->Arg(1)->Arg(1000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// Launch-event fan-out: one job holds 1,000 subscriptions on one stream; each iteration fires
// one of them (rotating) and waits for the job's reply, through the real launcher's broker.
// Against it: the same event dictionary sent to the same job as a plain message with reply.
// The ratio of the two is the overhead of routing an event by token through the launcher.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/events/EventPublisher.h"
#include "platform/events/LaunchEvents.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Entitlements.h"
#include "platform/ipc/Peer.h"
#include "platform/ipc/ServiceDirectory.h"

// Boots a launcher with one job in a temporary root and times two ways of getting the same payload
// answered by that job. Device writes the job's property list, starts the launcher and records
// this process's entitlement, so it is built before a publisher or connection. The event benchmark
// gathers tokens from the publisher's handler, then fires at one token per iteration and blocks
// until the reply callback wakes it. The plain benchmark sends the same dictionary over a
// connection and blocks in the call itself.
extern char** environ;

namespace {

using namespace platform;
using common::Value;

constexpr const char* kStream = "com.example.bench.stream";
constexpr const char* kService = "com.example.bench.plain";
constexpr const char* kProgram = "/usr/libexec/occurrel-bench-job";
constexpr int kSubscriptions = 1000;

Value eventPayload() {
    return Value(common::Dictionary{{"Name", Value("com.example.bench.note")}, {"Object", Value("object")},
                                    {"UserInfo", Value(common::Dictionary{{"Count", Value(7)}})}});
}

class Device {
public:
    Device() {
        auto program = common::fs::hostPath(kProgram);
        std::filesystem::create_directories(program.parent_path());
        std::filesystem::copy_file(BENCH_JOB_PATH, program);
        ::chmod(program.c_str(), 0755);
        // The names run from s0 to s999, each with an empty dictionary, and all of them go under
        // kStream in the job's launch events.
        common::Dictionary subscriptions;
        for (int i = 0; i < kSubscriptions; ++i) subscriptions["s" + std::to_string(i)] = Value(common::Dictionary{});
        Value job{common::Dictionary{
            {"Label", Value("com.example.bench.job")},
            {"ProgramArguments", Value(common::Array{Value(kProgram), Value(kStream), Value(kService)})},
            {"MachServices", Value(common::Dictionary{{kService, Value(true)}})},
            {"KeepAlive", Value(true)},
            {std::string(events::kLaunchEventsKey), Value(common::Dictionary{{kStream, Value(std::move(subscriptions))}})}}};
        auto folder = common::fs::hostPath("/System/Library/ZideveDaemons");
        std::filesystem::create_directories(folder);
        auto bytes = *common::plist::writeXml(job);
        std::ofstream(folder / "bench.plist").write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // posix_spawn takes non-const char pointers closed by a null pointer, hence the casts and
        // the last element.
        std::vector<char*> argv{const_cast<char*>(ZIDEVED_PATH), const_cast<char*>("--throttle-ms"), const_cast<char*>("0"), nullptr};
        ::posix_spawn(&launcher_, argv[0], nullptr, nullptr, argv.data(), environ);
        // posix_spawn does not wait for the launcher to be ready, so poll until the service has a
        // socket path and a file exists there.
        while (!ipc::serviceSocketPath(kService) || !std::filesystem::exists(*ipc::serviceSocketPath(kService)))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // This process publishes the stream.
        auto self = ipc::openPidfd(::getpid());
        // The entitlement is tied to this process's unique id, taken from a pidfd of itself, and
        // is recorded before the benchmark creates its publisher.
        if (self) (void)ipc::recordJobEntitlements(ipc::uniqueProcessIdOf(self->borrow()),
                                                   {{std::string(events::kEventMonitorEntitlement), Value(true)}});
    }
    ~Device() {
        ::kill(launcher_, SIGTERM);
        ::waitpid(launcher_, nullptr, 0);
    }

private:
    // As a member, the root is set up before the constructor body runs and destroyed after the
    // destructor body has waited for the launcher.
    common::testing::TempDeviceRoot root_;
    pid_t launcher_ = -1;
};

struct Tokens {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::uint64_t> tokens;
};

void BM_FireToReplyAmong1000Subscriptions(benchmark::State& state) {
    Device device;
    // The handler holds its own shared_ptr, so the list lives as long as the handler does, even if
    // the function returns early.
    auto tokens = std::make_shared<Tokens>();
    auto publisher = events::EventPublisher::create(
        kStream, Queue::serial("bench.publisher"),
        [tokens](events::PublisherAction action, std::uint64_t token, const Value&) {
            if (action != events::PublisherAction::Added) return;
            std::lock_guard lock(tokens->mutex);
            tokens->tokens.push_back(token);
            tokens->changed.notify_all();
        },
        [](int) {});
    publisher->activate();
    {
        std::unique_lock lock(tokens->mutex);
        // The predicate is tested before sleeping, so tokens that arrived earlier count too. The
        // wait releases the mutex, which lets the handler add the rest.
        if (!tokens->changed.wait_for(lock, std::chrono::seconds(30), [&] { return tokens->tokens.size() == kSubscriptions; })) {
            state.SkipWithError("subscriptions did not arrive");
            return;
        }
    }
    std::size_t next = 0;
    for (auto _ : state) {
        std::mutex mutex;
        std::condition_variable replied;
        bool done = false, received = false;
        // Tokens are used in order of arrival: iteration 999 takes index 999 and iteration 1000
        // starts again at index 0. The callback refers to this iteration's locals, so the wait
        // below must see done before they go out of scope.
        int fired = publisher->fireWithReply(tokens->tokens[next++ % kSubscriptions], eventPayload(), [&](common::Result<Value> reply) {
            std::lock_guard lock(mutex);
            // A failed reply leaves received false but still sets done, so the waiter wakes and
            // reports the failure.
            received = reply && reply->boolAt("Received") == true;
            done = true;
            // Notifying under the lock keeps the waiter from returning and destroying the
            // condition variable during the call.
            replied.notify_all();
        });
        if (fired != 0) {
            state.SkipWithError("fire failed");
            break;
        }
        std::unique_lock lock(mutex);
        replied.wait(lock, [&] { return done; });
        if (!received) {
            state.SkipWithError("the job did not receive the event");
            break;
        }
    }
}
// Real time is used because most of a trip is spent blocked on other processes, which this
// thread's CPU time would miss.
BENCHMARK(BM_FireToReplyAmong1000Subscriptions)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PlainDictionaryMessageWithReply(benchmark::State& state) {
    Device device;
    auto connection = ipc::Connection::toService(kService);
    connection.setEventHandler([](common::Result<ipc::Message>) {});
    connection.activate();
    for (auto _ : state) {
        auto reply = connection.sendWithReplySync(eventPayload());
        if (!reply) {
            state.SkipWithError("no reply");
            break;
        }
    }
    connection.cancel();
}
BENCHMARK(BM_PlainDictionaryMessageWithReply)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

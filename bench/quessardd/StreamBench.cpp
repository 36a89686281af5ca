// quessardd's fan-out rate: entries per second from one sender to 1, 10 and 50 subscribers on
// a booted device, and the same with a host on the byte relay that never reads (a slow host
// must not hold the stream up). A run sends kEntries entries and ends when every subscriber
// has the last one. Needs WRIST_BUILD_DIR (the build to install from).

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/ipc/Connection.h"
#include "platform/ipc/Message.h"
#include "platform/testkit/Processes.h"
#include "platform/traceruntime/StreamEntry.h"
#include "tests/peers/host/testing/HostLinkDevice.h"

namespace {

namespace rt = platform::traceruntime;
using common::Value;

constexpr int kEntries = 20000;

peers::host::testing::HostLinkDevice& device() {
    static auto* booted = [] {
        auto* device = new peers::host::testing::HostLinkDevice({.components = {"quessardd"}});
        if (auto up = device->boot(); !up) {
            std::fprintf(stderr, "booting: %s\n", up.error().description().c_str());
            std::exit(1);
        }
        return device;
    }();
    return *booted;
}

// Counts what it receives; done once it has the run's last entry.
struct Counter {
    platform::ipc::Connection connection = platform::ipc::Connection::toService("com.tamsor.quessardd");
    std::atomic<std::uint64_t> received{0};
    std::atomic<bool> sawLast{false};
    Counter() {
        connection.setTargetQueue(platform::Queue::serial("bench-subscriber"));
        connection.setEventHandler([this](common::Result<platform::ipc::Message> event) {
            if (!event) return;
            ++received;
            if (const std::string* text = event->body().stringAt("message"); text && *text == "last") sawLast = true;
        });
        connection.activate();
        (void)connection.sendWithReplySync(Value(common::Dictionary{{"action", Value::uint64(3)}}));
    }
    ~Counter() { connection.cancel(); }
};

void run(benchmark::State& state, bool slowHost) {
    device();
    std::optional<peers::host::HostLinkConnection> host;
    if (slowHost) {
        auto started = device().startService("com.tamsor.os_trace_relay");
        if (!started || !started->sendMessage(Value(common::Dictionary{{"Request", Value("StartActivity")}, {"Pid", Value::int64(-1)}}))) {
            state.SkipWithError("no relay");
            return;
        }
        host.emplace(std::move(*started));  // never read from again
    }
    std::vector<std::unique_ptr<Counter>> subscribers;
    for (int i = 0; i < state.range(0); ++i) subscribers.push_back(std::make_unique<Counter>());
    auto sender = platform::ipc::Connection::toService("com.tamsor.quessardd");
    sender.setEventHandler([](common::Result<platform::ipc::Message>) {});
    sender.activate();
    rt::StreamEntry entry;
    entry.message = "entry";
    entry.processImagePath = "/usr/libexec/benchd";
    const Value body = rt::encodeStreamEntry(entry);
    entry.message = "last";
    const Value last = rt::encodeStreamEntry(entry);
    std::uint64_t dropped = 0;
    for (auto _ : state) {
        for (auto& s : subscribers) s->sawLast = false;
        for (int i = 0; i < kEntries - 1; ++i) sender.send(body);
        sender.send(last);
        // The last entry may itself be dropped for a subscriber that is behind: send it again.
        if (!platform::testkit::waitUntil([&] {
                for (auto& s : subscribers)
                    if (!s->sawLast) {
                        sender.send(last);
                        return false;
                    }
                return true;
            }, std::chrono::seconds(120))) {
            state.SkipWithError("the stream stalled");
            break;
        }
    }
    for (auto& s : subscribers) dropped += state.iterations() * kEntries - std::min<std::uint64_t>(s->received, state.iterations() * kEntries);
    state.SetItemsProcessed(state.iterations() * kEntries);
    state.counters["dropped_per_subscriber"] = static_cast<double>(dropped) / static_cast<double>(subscribers.size());
    sender.cancel();
}

void BM_FanOut(benchmark::State& state) { run(state, false); }
void BM_FanOutWithSlowHost(benchmark::State& state) { run(state, true); }

BENCHMARK(BM_FanOut)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_FanOutWithSlowHost)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace

BENCHMARK_MAIN();

// The live stream's throughput: entries per second from one sending process through quessardd
// to 1, 10 and 50 subscribers, and the same with a host on the byte relay that never reads.
//   quessardd_stream_bench [entries]        (default 20000 a run)
// Prints one line a run: subscribers, entries sent, seconds, entries per second sent, and the
// fewest and most entries a subscriber received (the rest were dropped for it).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/ipc/Connection.h"
#include "platform/testkit/Processes.h"
#include "platform/traceruntime/StreamEntry.h"
#include "platform/traceruntime/TraceRuntime.h"
#include "tests/peers/host/testing/HostLinkDevice.h"

namespace {

namespace rt = platform::traceruntime;
using common::Value;

constexpr const char* kService = "com.tamsor.quessardd";

// A subscriber that counts what reaches it.
class Counter {
public:
    Counter() {
        connection_ = platform::ipc::Connection::toService(kService);
        connection_.setTargetQueue(queue_);
        connection_.setEventHandler([this](common::Result<platform::ipc::Message> event) {
            if (!event) return;
            const Value& body = event->body();
            if (body.uint64At("action") == 12u) return;
            ++entries_;
            if (const std::string* text = body.stringAt("message"); text && *text == "end") ended_ = true;
        });
        connection_.activate();
        ok = static_cast<bool>(connection_.sendWithReplySync(Value(common::Dictionary{{"action", Value::uint64(3)}})));
    }
    ~Counter() {
        connection_.cancel();
        queue_.sync([] {});
    }
    std::uint64_t entries() const { return entries_.load(); }
    bool ended() const { return ended_.load(); }
    bool ok = false;

private:
    platform::Queue queue_ = platform::Queue::serial("bench.subscriber");
    platform::ipc::Connection connection_;
    std::atomic<std::uint64_t> entries_{0};
    std::atomic<bool> ended_{false};
};

Value entryWith(const std::string& message) {
    rt::StreamEntry e;
    e.kind = rt::StreamEntryKind::LogMessage;
    e.processImagePath = "/usr/libexec/benchd";
    e.subsystem = "com.example.bench";
    e.category = "load";
    e.message = message;
    e.timestamp = rt::timesNow().continuous;
    return rt::encodeStreamEntry(e);
}

bool run(int subscribers, int entries, const char* what) {
    std::vector<std::unique_ptr<Counter>> counters;
    for (int i = 0; i < subscribers; ++i) {
        counters.push_back(std::make_unique<Counter>());
        if (!counters.back()->ok) return std::fprintf(stderr, "subscribing failed\n"), false;
    }
    auto sender = platform::ipc::Connection::toService(kService);
    sender.setEventHandler([](common::Result<platform::ipc::Message>) {});
    sender.activate();
    const Value entry = entryWith("bench entry of a typical length, with a few words in it"), end = entryWith("end");
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < entries; ++i) sender.send(entry);
    // The last entry may be dropped for a subscriber that is behind: send it until all have it.
    int ends = 0;
    const bool done = platform::testkit::waitUntil([&] {
        sender.send(end);
        ++ends;
        return std::all_of(counters.begin(), counters.end(), [](const auto& c) { return c->ended(); });
    }, std::chrono::seconds(120));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::uint64_t fewest = ~0ull, most = 0;
    for (const auto& c : counters) {
        fewest = std::min(fewest, c->entries());
        most = std::max(most, c->entries());
    }
    std::printf("%-28s subscribers %2d  sent %6d  %6.3f s  %8.0f entries/s  received per subscriber %llu..%llu%s\n", what, subscribers,
                entries + ends, seconds, (entries + ends) / seconds, static_cast<unsigned long long>(fewest),
                static_cast<unsigned long long>(most), done ? "" : "  (not all heard the end)");
    std::fflush(stdout);
    sender.cancel();
    return done;
}

}  // namespace

int main(int argc, char** argv) {
    const int entries = argc > 1 ? std::atoi(argv[1]) : 20000;
    peers::host::testing::HostLinkDevice device({.components = {"quessardd"}});
    if (auto booted = device.boot(); !booted) return std::fprintf(stderr, "boot: %s\n", booted.error().description().c_str()), 1;
    bool ok = true;
    for (int subscribers : {1, 10, 50}) ok &= run(subscribers, entries, "XPC subscribers");
    // A host that asks for everything and never reads: its relay blocks on the link, the
    // stream goes on.
    auto host = device.startService("com.tamsor.os_trace_relay");
    if (!host) return std::fprintf(stderr, "relay: %s\n", host.error().description().c_str()), 1;
    (void)host->sendMessage(Value(common::Dictionary{{"Request", Value("StartActivity")}, {"Pid", Value::int64(-1)}}));
    for (int subscribers : {1, 10}) ok &= run(subscribers, entries, "XPC + a host that never reads");
    return ok ? 0 : 1;
}

// Push latency end to end: from the test push server's write to the client's delivery, through
// a booted device's zepd (TLS, parse, store, acknowledge, deliver over the client library), at a
// sustained rate, with the message store holding 0, 10,000 and 100,000 undelivered rows first.
// The payload carries its send time; the client prints it on delivery and the bench reads the
// line (so a pipe hop is included).
//
//   zepd_latency_bench [pushes] [per second]    prints p50/p99/max per store size
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/fs/DeviceRoot.h"
#include "daemons/zepd/protocol/TopicHash.h"
#include "daemons/zepd/store/ZEPMessageStore.h"
#include "daemons/zepd/test/ZepdServerTestSupport.h"
#include "daemons/zepd/test/ZepdTestSupport.h"
#include "platform/device/Device.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/LineProcess.h"
#include "tests/peers/push/PushTestServer.h"

namespace {

constexpr const char* kClientProgram = "/usr/local/bin/zepd-test-client";
// The server is started with this token and each push is addressed to it, so both uses must agree.
// The rows from fillStore carry a different one.
const common::Bytes kServerToken{0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x5b, 0x5c};

// Returns 1 so that a caller can report and leave in one statement; main passes the value on as
// the exit status.
int fail(const std::string& what) {
    std::fprintf(stderr, "zepd_latency_bench: %s\n", what.c_str());
    return 1;
}

// Both the send time and the arrival time are read here, in this process, so their difference
// needs no agreement with another process's clock.
std::int64_t nowNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Rows for another topic and token, which no client takes: they stay.
bool fillStore(std::size_t rows) {
    if (rows == 0) return true;
    auto path = zepd::ZEPMessageStore::prepareDefaultPath();
    if (!path) return false;
    // Closed on return. run() calls this before booting the device, so the rows are in place and
    // this handle is gone when the daemon starts.
    zepd::ZEPMessageStore store(*path);
    for (std::size_t i = 0; i < rows; ++i) {
        zepd::IncomingMessageRecord r;
        r.token = common::Bytes(12, 0x33);
        r.topic = "com.example.stored";
        r.userInfo = common::Value(common::Dictionary{{"i", common::Value::int64(static_cast<std::int64_t>(i))}});
        r.messageId = static_cast<std::int64_t>(i);
        r.date = 800000000;
        if (!store.storeIncomingMessage(r, "production")) return false;
    }
    return true;
}

// Measures one store size on a device, server and client of its own. Provisioning, the stored rows
// and the server's address are set before boot; the simulator settings and the client come after
// it.
int run(std::size_t storedRows, int pushes, int perSecond) {
    platform::testkit::DeviceOptions options;
    options.components = {"zepd"};
    platform::testkit::Device device(std::move(options));
    platform::testkit::TestCertificateAuthority serverAuthority("Push Test Root");
    platform::testkit::TestCertificateAuthority deviceAuthority("Device Test Root", platform::security::KeyType::Rsa);
    if (!device.installProgram(ZEPD_TEST_CLIENT, kClientProgram)) return fail("cannot install the client");
    if (!zepd::testing::provisionForTestServer(serverAuthority.root(), deviceAuthority)) return fail("cannot provision");
    if (!fillStore(storedRows)) return fail("cannot fill the store");
    tests::push::PushTestServerOptions serverOptions;
    // Each side is given the other's root: the device was provisioned with the authority that
    // issues this identity, and the server gets the device authority's root.
    serverOptions.identity = serverAuthority.issueServer();
    serverOptions.deviceRoot = deviceAuthority.root();
    serverOptions.token = kServerToken;
    auto server = tests::push::PushTestServer::start(std::move(serverOptions));
    if (!server) return fail("no push server: " + server.error().description());
    // The port is known only once the server has started, and the daemon has to be pointed at it
    // before boot.
    if (!zepd::testing::pointProductionAt((*server)->port())) return fail("cannot point the daemon at the server");
    if (auto booted = device.boot(); !booted) return fail("the device does not boot: " + booted.error().description());
    auto& simulator = device.simulator();
    if (!simulator.setProperties({{"InternalBuild", common::Value(true)}}) || !simulator.setInterface("en0", true, "127.0.0.1"))
        return fail("cannot set up the device");
    auto client = platform::testkit::LineProcess::spawn(
        {common::fs::hostPath(kClientProgram).string(), "--wait-go", "--ack", "--topics", zepd::testing::kTestTopic},
        zepd::testing::clientEntitlements());
    if (!client || client->readLine() != "ready") return fail("the client does not start");
    if (!client->expect("token ")) return fail("no token");
    // Holds the pushes back until the server has received a command 9 message, the filter, so that
    // none goes out before the daemon has sent one.
    if (!(*server)->waitFor([](const auto& r) {
            return std::any_of(r.begin(), r.end(), [](const auto& m) { return m.message.command == 9; });
        }))
        return fail("no filter");
    int connection = (*server)->openConnections().empty() ? 0 : (*server)->openConnections().back();
    const common::Bytes hash = zepd::ZEPCopyHashForString(zepd::testing::kTestTopic);
    // Only the reader thread writes this, and the main thread looks at it only after join(), so it
    // needs no lock.
    std::vector<double> micros;
    // At 100 pushes a second this is 10,000,000 ns, or 10 ms.
    const auto spacing = std::chrono::nanoseconds(1'000'000'000 / std::max(perSecond, 1));
    // Reads while the pushes are still being sent. Reading afterwards would add the time that
    // lines sat in the pipe to the early pushes' latency.
    std::thread reader([&] {
        for (int n = 0; n < pushes; ++n) {
            auto line = client->expect("message ");
            // Ends early when a line is missing; the size check after join() then reports the
            // loss.
            if (!line) return;
            const auto at = line->rfind(' ');
            const std::int64_t sent = std::atoll(line->c_str() + at + 1);
            // Nanoseconds to microseconds: a difference of 2,500,000 ns is stored as 2500.
            micros.push_back(static_cast<double>(nowNanos() - sent) / 1000.0);
        }
    });
    auto next = std::chrono::steady_clock::now();
    for (int n = 0; n < pushes; ++n) {
        std::this_thread::sleep_until(next);
        // Advances from the planned time, not from now, so one late send doesn't delay the rest.
        // After a stall, the overdue pushes go out at once until the schedule is met.
        next += spacing;
        // Stamped after the sleep, so waiting for the slot is not counted as latency.
        const std::string payload = "{\"t\":" + std::to_string(nowNanos()) + "}";
        (*server)->send(connection, tests::push::PushTestServer::push(
                                        kServerToken, hash, common::Bytes(payload.begin(), payload.end()),
                                        static_cast<std::uint32_t>(n + 1), 10));
    }
    reader.join();
    if (micros.size() != static_cast<std::size_t>(pushes)) return fail("not every push arrived");
    // The percentiles are positions in sorted order. With 500 pushes, p50 is index 250, p99 is
    // index 495 (500 * 99 / 100) and the maximum is index 499. With 10 pushes, p99 is index 9, the
    // maximum itself.
    std::sort(micros.begin(), micros.end());
    std::printf("store %zu rows, %d pushes at %d/s: p50 %.0f us, p99 %.0f us, max %.0f us\n", storedRows, pushes, perSecond,
                micros[micros.size() / 2], micros[micros.size() * 99 / 100], micros.back());
    client->send("quit");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number, which the lower bound raises to 10 pushes (and
    // to 1 a second below). The defaults send for about 5 seconds per store size.
    const int pushes = argc > 1 ? std::max(10, std::atoi(argv[1])) : 500;
    const int perSecond = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;
    for (std::size_t rows : {std::size_t{0}, std::size_t{10000}, std::size_t{100000}})
        if (int status = run(rows, pushes, perSecond)) return status;
    return 0;
}

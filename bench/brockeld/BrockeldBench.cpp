// GetValue round trips through brockeld's connection handling against a raw echo of the same frame,
// both behind the multiplexer stand-in's relay: the difference is what the framing, parsing,
// access checks and the value store cost per request.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/brockeld/BrockelConn.h"
#include "daemons/brockeld/BrockelTestSupport.h"
#include "daemons/brockeld/DataArk.h"
#include "daemons/brockeld/Lockstart.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/hostbridge/MultiplexerRelay.h"

namespace {

using brockeld::testing::dict;

const common::Value& request() {
    static const common::Value message =
        dict({{"Request", "GetValue"}, {"Key", "ProductVersion"}, {"Label", "bench"}, {"ProtocolVersion", "2"}});
    return message;
}

// A host's end of the multiplexer, relaying to `device_end` until the host closes.
struct MultiplexerPath {
    explicit MultiplexerPath(int device_end) {
        auto [relayed, hostEnd] = brockeld::testing::socketPair();
        host = hostEnd;
        queue.sync([&, relayed = relayed] {
            relay.relay(common::UniqueFd(relayed), common::UniqueFd(device_end), [this] { closed.signal(); });
        });
    }
    ~MultiplexerPath() { closed.wait(); }
    int host = -1;
    platform::Queue queue = platform::Queue::serial("bench-relay");
    platform::hostbridge::MultiplexerRelay relay{queue};
    platform::Semaphore closed;
};

void BM_GetValueRoundTrip(benchmark::State& state) {
    common::testing::TempDeviceRoot root;
    brockeld::testing::FakePlatform platform;
    platform.properties = {{"ProductVersion", "9.1"}};
    brockeld::data_ark* store = brockeld::lockstart_local(platform);
    auto [device, hostFd] = brockeld::testing::socketPair();
    {
        brockeld::testing::ServedConnection served(store, &platform, brockeld::kConnUSB, device);
        MultiplexerPath mux(hostFd);
        brockeld::testing::HostEnd host(mux.host);
        for (auto _ : state) {
            auto reply = host.request(request());
            if (!reply || !reply->contains("Value")) state.SkipWithError("no value");
        }
    }
    brockeld::data_ark_free(store);
    state.SetItemsProcessed(state.iterations());
}

// The same frame echoed by a thread that reads the header and body and writes them back.
void BM_RawEchoRoundTrip(benchmark::State& state) {
    auto [device, hostFd] = brockeld::testing::socketPair();
    std::thread echo([fd = device] {
        brockeld::testing::HostEnd end(fd);
        for (;;) {
            std::uint32_t header;
            if (::recv(fd, &header, 4, MSG_WAITALL) != 4) break;
            common::Bytes body(ntohl(header));
            if (::recv(fd, body.data(), body.size(), MSG_WAITALL) != static_cast<ssize_t>(body.size())) break;
            if (!end.sendRaw(&header, 4) || !end.sendRaw(body.data(), body.size())) break;
        }
    });
    {
        MultiplexerPath mux(hostFd);
        brockeld::testing::HostEnd host(mux.host);
        for (auto _ : state) {
            auto reply = host.request(request());
            if (!reply) state.SkipWithError("no echo");
        }
    }
    echo.join();
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_GetValueRoundTrip)->UseRealTime();
BENCHMARK(BM_RawEchoRoundTrip)->UseRealTime();
BENCHMARK_MAIN();

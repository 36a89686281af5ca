// URL loading against the curl command on the same loopback server in the same run: 1,000 small
// GETs over one connection, and one 100 MB download to a file. Run with
// --benchmark_enable_random_interleaving so that load on a shared machine falls on both sides.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/device/InProcessDevice.h"
#include "platform/testkit/Future.h"
#include "platform/url/URLSession.h"
#include "tests/peers/http/TestServer.h"

namespace {

using namespace platform;

constexpr int kGets = 1000;
// 100 << 20 is 104,857,600 bytes (100 MiB). The served body and both download byte rates use this
// one value, which keeps the two sides comparable.
constexpr std::size_t kDownloadBytes = 100u << 20;

// One device, server and session for the whole run.
struct Fixture {
    // Members initialise in declaration order, and anchorFile's initialiser reads root.path(), so
    // root has to stay above it.
    common::testing::TempDeviceRoot root;
    std::unique_ptr<device::InProcessDevice> device = device::InProcessDevice::start().value();
    std::unique_ptr<peers::http::TestServer> server = peers::http::TestServer::start().value();
    std::shared_ptr<url::Session> session;
    Queue queue = Queue::serial("com.tamsor.bench.url");
    std::string anchorFile = (root.path() / "anchor.pem").string();

    Fixture() {
        server->route("/small", peers::http::Reply{.body = peers::http::bytes("small body")});
        server->route("/large", peers::http::Reply{.body = common::Bytes(kDownloadBytes, 'x')});
        session = url::Session::create({.anchors = {server->authority().root()}, .clientIdentity = {}});
        const common::Bytes pem = server->authority().root().toPem();
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before a curl command reads it.
        std::ofstream(anchorFile, std::ios::binary).write(reinterpret_cast<const char*>(pem.data()), static_cast<long>(pem.size()));
        std::ofstream config(root.path() / "gets.curlrc");
        // curl pairs each url with an output. With 1,000 pairs in one config, a single curl
        // process makes all the GETs and can reuse its connection, and no body goes to stdout.
        for (int i = 0; i < kGets; ++i) config << "url = \"" << server->url("/small") << "\"\noutput = \"/dev/null\"\n";
    }
    // Built by the first benchmark that asks for it, ahead of its timed loop, and never destroyed.
    static Fixture& shared() {
        static Fixture* fixture = new Fixture;
        return *fixture;
    }
    // Aborts the whole run on an error or a status other than 200, so a failed transfer can't be
    // counted as a fast one.
    void check(common::Result<url::Response> r) {
        if (!r || r->statusCode != 200) {
            std::fprintf(stderr, "failed: %s\n", r ? "status" : r.error().description().c_str());
            std::abort();
        }
    }
    void runCurl(const std::string& arguments) {
        // --fail turns an HTTP status of 400 or more into a non-zero exit, which is how the check
        // below notices it.
        const std::string command = "curl -s --fail --cacert '" + anchorFile + "' " + arguments;
        if (std::system(command.c_str()) != 0) std::abort();
    }
};

void BM_SessionGets(benchmark::State& state) {
    Fixture& f = Fixture::shared();
    for (auto _ : state) {
        for (int i = 0; i < kGets; ++i) {
            testkit::Future<url::Response> done;
            f.session->dataTask({.url = f.server->url("/small")}, f.queue, done.completion());
            // Waits for the response before the next request starts, so the GETs run one after
            // another.
            f.check(done.get());
        }
    }
    state.SetItemsProcessed(state.iterations() * kGets);
}

void BM_CurlGets(benchmark::State& state) {
    Fixture& f = Fixture::shared();
    // The cost of starting the shell and curl is part of the time, spread over 1,000 GETs.
    for (auto _ : state) f.runCurl("-K '" + (f.root.path() / "gets.curlrc").string() + "'");
    state.SetItemsProcessed(state.iterations() * kGets);
}

void BM_SessionDownload(benchmark::State& state) {
    Fixture& f = Fixture::shared();
    for (auto _ : state) {
        testkit::Future<url::Response> done;
        f.session->downloadTask({.url = f.server->url("/large")}, "/private/var/mobile/large.bin", f.queue, done.completion());
        f.check(done.get(std::chrono::minutes(5)));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDownloadBytes));
}

void BM_CurlDownload(benchmark::State& state) {
    Fixture& f = Fixture::shared();
    // curl is an ordinary host process and needs the host path; the session is given the device
    // path itself.
    const std::string out = common::fs::hostPath("/private/var/mobile/curl-large.bin").string();
    for (auto _ : state) f.runCurl("-o '" + out + "' '" + f.server->url("/large") + "'");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDownloadBytes));
}

// Wall time, because curl does its work in a child process, which the benchmark thread's CPU time
// would miss.
BENCHMARK(BM_SessionGets)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlGets)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SessionDownload)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// Many hosts at once against brockeld on a booted device: N host connections through the
// multiplexer stand-in, each sending 50 GetValue "ProductVersion" one after another, all N with
// a request in flight together. Reports the answers per second, the latency of each request
// (p50, p99) and the most threads brockeld ran meanwhile. Needs WRIST_BUILD_DIR (the build to
// install from); run it on a quiet machine.

#include <benchmark/benchmark.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "common/fs/DeviceRoot.h"
#include "daemons/brockeld/BrockelTestSupport.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/Ports.h"
#include "tests/peers/host/HostLoad.h"

namespace {

constexpr std::size_t kRequestsPerConnection = 50;

common::Value getValue() {
    return common::Value(common::Dictionary{{"Request", common::Value("GetValue")}, {"Key", common::Value("ProductVersion")},
                                            {"Label", common::Value("many-hosts")}, {"ProtocolVersion", common::Value("2")}});
}

std::filesystem::path multiplexer() { return common::fs::platformStateDir() / "hostbridge.socket"; }

// One device for every run: brockeld and the multiplexer stand-in, as installed.
platform::testkit::Device& device() {
    static platform::testkit::Device* booted = [] {
        platform::testkit::DeviceOptions options;
        options.components = {"wrist-hostbridged"};
        auto* device = new platform::testkit::Device(std::move(options));
        auto check = [](const common::Result<void>& done, const char* what) {
            if (done) return;
            std::fprintf(stderr, "%s: %s\n", what, done.error().description().c_str());
            std::exit(1);
        };
        check(device->install("brockeld"), "installing brockeld");
        const auto job = device->host("/System/Library/ZideveDaemons/com.tamsor.mobile.brockeld.plist");
        brockeld::testing::writeJobOnPort(job, job, platform::testkit::freeLoopbackPort());
        check(device->boot(), "booting");
        // Up once one host is answered through the multiplexer.
        const bool up = platform::testkit::waitUntil([] {
            auto one = peers::host::runConcurrentRequests(multiplexer(), getValue(), {.connections = 1, .requestsPerConnection = 1});
            return one && one->answered == 1;
        });
        if (!up) {
            std::fprintf(stderr, "brockeld never answered through the multiplexer\n");
            std::exit(1);
        }
        return device;
    }();
    return *booted;
}

pid_t brockeldPid(platform::testkit::Device& device) {
    std::istringstream lines(device.zidevectl({"list"}).output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string pid, status, state, name;
        fields >> pid >> status >> state >> name;
        if (name == "com.tamsor.mobile.brockeld" && pid != "-") return std::stoi(pid);
    }
    return 0;
}

int threadsOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
    return 0;
}

void BM_ManyHostsGetValue(benchmark::State& state) {
    auto& booted = device();
    const pid_t brockeld = brockeldPid(booted);
    const auto connections = static_cast<std::size_t>(state.range(0));
    double answered = 0, failed = 0, seconds = 0, p50 = 0, p99 = 0;
    int mostThreads = 0;
    for (auto _ : state) {
        std::atomic<bool> running = true;
        std::thread sampler([&] {
            while (running) {
                mostThreads = std::max(mostThreads, threadsOf(brockeld));
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        auto report = peers::host::runConcurrentRequests(
            multiplexer(), getValue(), {.connections = connections, .requestsPerConnection = kRequestsPerConnection});
        running = false;
        sampler.join();
        if (!report) {
            state.SkipWithError(report.error().description().c_str());
            return;
        }
        answered += static_cast<double>(report->answered);
        failed += static_cast<double>(report->failed);
        seconds += report->seconds;
        p50 = peers::host::percentile(report->latencies, 0.50);
        p99 = peers::host::percentile(report->latencies, 0.99);
        state.SetIterationTime(report->seconds);
        if (report->failed > 0) state.SkipWithError(("failed: " + report->firstFailure).c_str());
    }
    state.counters["answered"] = answered;
    state.counters["failed"] = failed;
    state.counters["answers_per_s"] = seconds > 0 ? answered / seconds : 0;
    state.counters["p50_ms"] = p50 * 1000;
    state.counters["p99_ms"] = p99 * 1000;
    state.counters["brockeld_threads"] = mostThreads;
}

}  // namespace

BENCHMARK(BM_ManyHostsGetValue)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

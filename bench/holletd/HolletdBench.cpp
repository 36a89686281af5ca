// The container manager's costs.
//
// BM_Lookup: one request/reply from a client process in a booted device root, through the
// launcher's service socket: /0 a bare dictionary request the sample job answers at once (the
// platform's request/reply of the same bytes), /1 a command-0 lookup of the client's own
// container by an unentitled client (admission reads no record), /2 the same lookup by a client
// with entitlements (admission reads its record from the code-signing store). Counter
// "vs_bare": the time per request over /0's.
//
// BM_ColdClassBuild: the first lookup of a class of 10,000 containers in a fresh process (the
// cache lists the class directory and reads and checks every metadata file) against /0, a plain
// readdir and read of the same files. Counter "vs_readdir" for /1.
//
// The client and each cold build run as child processes (the binary itself, "--client" or a
// fork), so every measurement starts from a process that has done nothing yet.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/holletd/HLTContainerCache.h"
#include "platform/containermanager/HolletProtocol.h"
#include "platform/device/InProcessDevice.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Entitlements.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/Processes.h"

namespace {

namespace stdfs = std::filesystem;
namespace pc = platform::containermanager;
using common::Value;
using Clock = std::chrono::steady_clock;

constexpr const char* kIdentifier = "com.example.bench";
constexpr int kRequestsPerRun = 2000;

Value lookupRequest() {
    Value r{common::Dictionary{}};
    r.set(std::string(pc::kCommandKey), Value::uint64(0));
    r.set(std::string(pc::kContainerClassKey), Value::uint64(2));
    r.set(std::string(pc::kUserIdKey), Value::uint64(pc::kCurrentUserId));
    r.set(std::string(pc::kIdentifierKey), Value(kIdentifier));
    r.set(std::string(pc::kCreateIfNecessaryKey), Value(true));
    return r;
}

// Client mode: `count` requests to `service` after one untimed warm-up; prints ns per request.
int runClient(const std::string& service, int count) {
    auto connection = platform::ipc::Connection::toService(service);
    connection.setEventHandler([](common::Result<platform::ipc::Message>) {});
    connection.activate();
    auto warm = connection.sendWithReplySync(lookupRequest());
    if (!warm || (service == pc::kServiceName && warm->body().uint64At(pc::kReplyErrorKey) != 1)) return 3;
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i)
        if (!connection.sendWithReplySync(lookupRequest())) return 4;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    std::printf("%lld\n", static_cast<long long>(ns / count));
    return 0;
}

struct LookupDevice {
    LookupDevice() {
        if (!std::getenv("WRIST_BUILD_DIR")) ::setenv("WRIST_BUILD_DIR", WRIST_BUILD_DIR_FOR_BENCH, 1);
        ::setenv("WRIST_LOG_LEVEL", "error", 1);
        platform::testkit::DeviceOptions options;
        options.components = {"holletd"};
        device.emplace(std::move(options));
        if (!device->boot()) std::abort();
        if (!device->writeSampleJob("com.example.echo", {"serve", "com.example.echo"},
                                    {{"MachServices", common::Dictionary{{"com.example.echo", true}}}}))
            std::abort();
        (void)device->zidevectl({"load", "/System/Library/ZideveDaemons/com.example.echo.plist"});
        for (const char* name : {"plain", "entitled"}) {
            const std::string path = std::string("/usr/local/bin/hollet-bench-") + name;
            stdfs::create_directories(device->host(path).parent_path());
            stdfs::copy_file("/proc/self/exe", device->host(path), stdfs::copy_options::overwrite_existing);
            ::chmod(device->host(path).c_str(), 0755);
            (void)platform::ipc::grantSigningIdentifierForTesting(path, kIdentifier);
        }
        (void)platform::ipc::grantEntitlementsForTesting("/usr/local/bin/hollet-bench-entitled",
                                                         {{std::string(pc::kEntitlementAllowed), true}});
    }
    // ns per request of one client run, none when it failed.
    std::optional<double> run(const char* client, const std::string& service) {
        auto ran = platform::testkit::runTool(
            {device->host(std::string("/usr/local/bin/hollet-bench-") + client).string(), "--client", service, std::to_string(kRequestsPerRun)},
            device->root() / "client.out");
        if (ran.status != 0) return std::nullopt;
        return std::stod(ran.output);
    }
    std::optional<platform::testkit::Device> device;
};

LookupDevice& lookupDevice() {
    static LookupDevice device;  // booted once for every variant, shut down at exit
    return device;
}

double gBareNs = 0;

void BM_Lookup(benchmark::State& state) {
    static const char* const clients[] = {"plain", "plain", "entitled"};
    const auto variant = static_cast<std::size_t>(state.range(0));
    const std::string service = variant == 0 ? "com.example.echo" : std::string(pc::kServiceName);
    double total = 0;
    for (auto _ : state) {
        auto ns = lookupDevice().run(clients[variant], service);
        if (!ns) {
            state.SkipWithError("the client failed");
            return;
        }
        total += *ns;
        state.SetIterationTime(*ns * 1e-9);
    }
    const double mean = total / static_cast<double>(state.iterations());
    if (variant == 0) gBareNs = mean;
    else if (gBareNs > 0) state.counters["vs_bare"] = mean / gBareNs;
}
BENCHMARK(BM_Lookup)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Iterations(5)->Unit(benchmark::kMicrosecond);

constexpr int kContainers = 10000;
constexpr const char* kClassDirectory = "/private/var/mobile/Containers/Data/Application";

struct ClassOnDisk {
    ClassOnDisk() {
        for (int i = 0; i < kContainers; ++i) {
            const std::string uuid = common::Uuid::random().string();
            const stdfs::path directory = common::fs::hostPath(std::string(kClassDirectory) + "/" + uuid);
            stdfs::create_directories(directory);
            auto bytes = common::plist::write(Value(common::Dictionary{{"HLTMetadataContentClass", Value::uint64(2)},
                                                                       {"HLTMetadataPersona", Value::uint32(501)},
                                                                       {"HLTMetadataIdentifier", "com.example.app" + std::to_string(i)},
                                                                       {"HLTMetadataUUID", common::Uuid::random().string()}}),
                                              common::plist::Format::Binary);
            std::ofstream(directory / ".com.tamsor.hollet_depot.metadata.plist", std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
        }
    }
    common::testing::TempDeviceRoot root;
};

std::int64_t readEveryMetadataFile() {
    const stdfs::path directory = common::fs::hostPath(kClassDirectory);
    DIR* d = ::opendir(directory.c_str());
    std::int64_t files = 0;
    char buffer[4096];
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const int fd = ::open((directory / e->d_name / ".com.tamsor.hollet_depot.metadata.plist").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
        ::close(fd);
        ++files;
    }
    ::closedir(d);
    return files;
}

// Runs `work` in a fresh child process; its wall time in ns, or -1.
template <class Work>
std::int64_t inChild(Work work) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        const std::int64_t ns = work();
        (void)!::write(pipeFds[1], &ns, sizeof ns);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::int64_t ns = -1;
    if (::read(pipeFds[0], &ns, sizeof ns) != sizeof ns) ns = -1;
    ::close(pipeFds[0]);
    ::waitpid(child, nullptr, 0);
    return ns;
}

double gReaddirNs = 0;

void BM_ColdClassBuild(benchmark::State& state) {
    static ClassOnDisk disk;  // made once, removed at exit
    (void)disk;
    const bool cache = state.range(0) == 1;
    double total = 0;
    for (auto _ : state) {
        const std::int64_t ns = inChild([cache]() -> std::int64_t {
            std::unique_ptr<platform::device::InProcessDevice> device;
            if (cache) {
                auto started = platform::device::InProcessDevice::start();
                if (!started) return -1;
                device = std::move(*started);
            }
            const auto start = Clock::now();
            std::int64_t found = cache ? [] {
                auto all = hollet::HLTContainerCache::sharedInstance().allContainersForUser(501, 2, false, false);
                return all ? static_cast<std::int64_t>(all->size()) : -1;
            }()
                                       : readEveryMetadataFile();
            const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
            return found == kContainers ? elapsed : -1;
        });
        if (ns < 0) {
            state.SkipWithError("the child failed");
            return;
        }
        total += static_cast<double>(ns);
        state.SetIterationTime(static_cast<double>(ns) * 1e-9);
    }
    const double mean = total / static_cast<double>(state.iterations());
    if (!cache) gReaddirNs = mean;
    else if (gReaddirNs > 0) state.counters["vs_readdir"] = mean / gReaddirNs;
}
BENCHMARK(BM_ColdClassBuild)->Arg(0)->Arg(1)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--client") return runClient(argv[2], std::atoi(argv[3]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

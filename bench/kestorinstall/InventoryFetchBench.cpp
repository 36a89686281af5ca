// kestord's inventory fetch (fetchInstalledAppsWithOptions:, what the app registry's rebuild
// asks for) with 10, 50, 100 and 500 installed apps, each a small bundle in its live bundle
// container, through the real launcher, kestord, its helper and holletd in a temporary device
// root, against `find` over the same trees (the bundle containers and the built-in app
// directories the scan reads). BM_InventoryFetch/<apps> reports "fetch_ms" and "find_ms" per
// run, "vs_find" (fetch over find: it should stay flat as the count grows), "kestord_peak_kib"
// (kestord's peak resident size after the fetches, a fresh daemon per count) and, from 50 on,
// "peak_vs_50" (that peak over the one at 50 apps).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "libs/kestorinstall/KXContainer.h"
#include "libs/kestorinstall/KXExecutableBundle.h"
#include "platform/containermanager/HolletProtocol.h"
#include "platform/install/KestorInstallerConnection.h"
#include "platform/install/KestorInstallerProtocol.h"
#include "platform/ipc/Entitlements.h"
#include "platform/ipc/Peer.h"
#include "platform/testkit/Device.h"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;
using common::Value;

constexpr const char* kKestord = "com.tamsor.mobile.kestord";

void writeFile(const std::string& devicePath, const std::string& bytes) {
    const stdfs::path host = common::fs::hostPath(devicePath);
    stdfs::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary) << bytes;
}

// The app in its live bundle container, as an install leaves it (kestord's own).
bool installInPlace(int n) {
    const std::string identifier = "com.example.bench" + std::to_string(n);
    const std::string staged = "/private/var/tmp/staged/" + identifier + "/Bench.app";
    const common::Dictionary info{{"CFBundleIdentifier", identifier}, {"CFBundleExecutable", "exe"}, {"CFBundleVersion", "1"},
                                  {"CFBundleShortVersionString", "1.0"}, {"CFBundleDisplayName", "Bench"}};
    auto plist = common::plist::writeXml(Value(info));
    if (!plist) return false;
    writeFile(staged + "/Info.plist", std::string(plist->begin(), plist->end()));
    writeFile(staged + "/exe", "\x7f" "ELF");
    for (int r = 0; r < 8; ++r) writeFile(staged + "/Resources/r" + std::to_string(r), std::string(1024, 'r'));
    auto bundle = kestor::KXBundle::initWithBundleURL<kestor::KXExecutableBundle>(staged);
    auto container = kestor::KXBundleContainer::tempAppBundleContainerWithIdentifier(identifier);
    if (!bundle || !container || !(*container)->captureBundleByMoving(*bundle) || !(*container)->makeContainerLiveWithError()) return false;
    const stdfs::path tree = common::fs::hostPath((*container)->containerURL());
    if (::lchown(tree.c_str(), 33, 33) != 0) return false;
    for (const auto& e : stdfs::recursive_directory_iterator(tree))
        if (::lchown(e.path().c_str(), 33, 33) != 0) return false;
    return true;
}

// kestord's peak resident size (VmHWM), in KiB; 0 when it cannot be read.
long peakKib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return 0;
}

double gPeakAt50 = 0;

void BM_InventoryFetch(benchmark::State& state) {
    if (::geteuid() != 0) {
        state.SkipWithError("kestord's helper switches user ids: root only");
        return;
    }
    if (!std::getenv("WRIST_BUILD_DIR")) ::setenv("WRIST_BUILD_DIR", WRIST_BUILD_DIR_FOR_BENCH, 1);
    const int apps = static_cast<int>(state.range(0));
    platform::testkit::DeviceOptions options;
    options.components = {"base", "holletd", "KestorHelperService", "kestord"};
    options.linkComponents = true;
    platform::testkit::Device device(std::move(options));
    if (!device.boot()) {
        state.SkipWithError("the device did not boot");
        return;
    }
    const stdfs::path home = device.host("/private/var/kestord");
    stdfs::create_directories(home);
    if (::chown(home.c_str(), 33, 33) != 0) return state.SkipWithError("kestord's home");
    common::fs::setDeviceRootForProcess(device.root());
    auto self = platform::ipc::openPidfd(::getpid());
    if (!self || !platform::ipc::recordJobEntitlements(
                     platform::ipc::uniqueProcessIdOf(self->borrow()),
                     {{std::string(platform::containermanager::kEntitlementAllowed), true},
                      {std::string(platform::install::kAllowedSPIEntitlement), Value(common::Array{Value("CopyInstalledAppsForAppRegistry")})}}))
        return state.SkipWithError("entitlements");
    for (int n = 0; n < apps; ++n)
        if (!installInPlace(n)) return state.SkipWithError("an app could not be put in place");

    platform::install::KestorInstallerConnection installer;
    const auto fetch = [&] {
        auto reply = installer.callSync(platform::install::kFetchInstalledApps, {Value(common::Dictionary{})});
        const Value* user = reply && reply->result ? reply->result->find("User") : nullptr;
        return user && user->dictionary() && user->dictionary()->size() == static_cast<std::size_t>(apps);
    };
    if (!fetch()) return state.SkipWithError("the first fetch did not list every app");  // starts kestord, does its boot work
    std::string find = "find";
    for (const char* tree : {"/private/var/containers", "/Applications", "/System/Library/AppPlaceholders", "/System/Library/Frameworks"})
        if (stdfs::exists(device.host(tree))) find += " '" + device.host(tree).string() + "'";
    find += " > /dev/null";

    double fetchSeconds = 0, findSeconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const bool ok = fetch();
        fetchSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        if (!ok) state.SkipWithError("a fetch did not list every app");
        state.PauseTiming();
        const auto findStart = Clock::now();
        if (std::system(find.c_str()) != 0) state.SkipWithError("find failed");
        findSeconds += std::chrono::duration<double>(Clock::now() - findStart).count();
        state.ResumeTiming();
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["fetch_ms"] = fetchSeconds / runs * 1000;
    state.counters["find_ms"] = findSeconds / runs * 1000;
    state.counters["vs_find"] = fetchSeconds / findSeconds;
    const double peak = static_cast<double>(peakKib(device.listedPid(kKestord)));
    state.counters["kestord_peak_kib"] = peak;
    if (apps == 50) gPeakAt50 = peak;
    if (apps >= 50 && gPeakAt50 > 0) state.counters["peak_vs_50"] = peak / gPeakAt50;
}
BENCHMARK(BM_InventoryFetch)->Arg(10)->Arg(50)->Arg(100)->Arg(500)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

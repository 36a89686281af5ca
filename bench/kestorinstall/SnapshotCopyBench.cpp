// A full ridar-app snapshot's copy of the app bundle: 1,000 files of 16 KiB in 20 folders plus
// 20 links. BM_SnapshotCopy /0 `cp -al` of the bundle, /1 hardlink_copy_hierarchy without a
// manifest (what the helper runs; files by hard link, by copy where a link is refused), /2 the
// file manager's full copy (what the helper ends up doing where the kernel refuses the links
// of files it does not own). Counter "vs_cp_al" for /1 and /2 (their time over cp -al's).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/fs/DeviceRoot.h"
#include "common/testing/TempDeviceRoot.h"
#include "libs/kestorinstall/KXDeltaUpdate.h"
#include "libs/kestorinstall/KXFileManager.h"
#include "platform/device/InProcessDevice.h"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kBundle = "/private/var/bench/Wrist.app";
constexpr const char* kSnapshot = "/private/var/bench/Snapshot/Payload/Wrist.app";

struct Fixture {
    common::testing::TempDeviceRoot root;
    std::unique_ptr<platform::device::InProcessDevice> device = std::move(platform::device::InProcessDevice::start().value());

    Fixture() {
        for (int d = 0; d < 20; ++d) {
            for (int f = 0; f < 50; ++f) {
                const stdfs::path path = common::fs::hostPath(std::string(kBundle) + "/folder" + std::to_string(d) + "/file" + std::to_string(f));
                stdfs::create_directories(path.parent_path());
                std::ofstream(path, std::ios::binary) << std::string(16384, static_cast<char>('a' + d));
            }
            stdfs::create_symlink("folder" + std::to_string(d) + "/file0", common::fs::hostPath(std::string(kBundle) + "/link" + std::to_string(d)));
        }
    }
};

Fixture& fixture() {
    static Fixture* const f = new Fixture();
    return *f;
}

double gCpSeconds = 0;

void BM_SnapshotCopy(benchmark::State& state) {
    (void)fixture();
    const stdfs::path destination = common::fs::hostPath(kSnapshot);
    const std::string command = "cp -al '" + common::fs::hostPath(kBundle).string() + "' '" + destination.string() + "'";
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        stdfs::remove_all(destination.parent_path());
        stdfs::create_directories(destination.parent_path());
        if (state.range(0) != 0) stdfs::create_directory(destination);
        state.ResumeTiming();
        const auto start = Clock::now();
        bool ok = false;
        std::uint64_t usage = 0;
        switch (state.range(0)) {
        case 0: ok = std::system(command.c_str()) == 0; break;
        case 1: ok = kestor::hardlink_copy_hierarchy(kBundle, kSnapshot, std::nullopt, kestor::KXDeltaExpectations{}, &usage); break;
        default:
            stdfs::remove(destination);
            ok = static_cast<bool>(kestor::KXFileManager::defaultManager().copyItemAtURL(kBundle, kSnapshot));
        }
        total += std::chrono::duration<double>(Clock::now() - start).count();
        if (!ok) state.SkipWithError("the copy failed");
    }
    const double perRun = total / static_cast<double>(state.iterations());
    if (state.range(0) == 0) gCpSeconds = perRun;
    else if (gCpSeconds > 0) state.counters["vs_cp_al"] = perRun / gCpSeconds;
}
BENCHMARK(BM_SnapshotCopy)->Arg(0)->Arg(1)->Arg(2)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

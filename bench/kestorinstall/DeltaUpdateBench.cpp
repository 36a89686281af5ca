// A delta update of an installed bundle of 1,000 files of 16 KiB (20 folders of 50) in which 5 %
// of the files changed, shipped as BSDIFF40 patches (made once with Debian's bsdiff):
//
// BM_Update: /0 a full copy of the new bundle with the file manager (what a full update writes),
// /1 hardlink_copy_hierarchy with the manifest: unchanged files hard-linked from the installed
// bundle, the 50 changed ones patched. Counter "vs_copy" for /1 (its time over the copy's).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "common/fs/DeviceRoot.h"
#include "common/testing/TempDeviceRoot.h"
#include "libs/kestorinstall/KXDeltaUpdate.h"
#include "libs/kestorinstall/KXFileManager.h"
#include "platform/device/InProcessDevice.h"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Device paths, which common::fs::hostPath turns into host paths. The installed, new and staged
// trees share one parent folder, and a hard link works only within a single file system.
constexpr const char* kInstalled = "/private/var/bench/Installed.app";
constexpr const char* kNew = "/private/var/bench/New.app";
constexpr const char* kStaged = "/private/var/bench/Staged.app";
constexpr const char* kManifest = "/private/var/bench/manifest";

std::string fileName(int folder, int file) { return "folder" + std::to_string(folder) + "/file" + std::to_string(file); }

struct Fixture {
    common::testing::TempDeviceRoot root;
    // Members are built in the order they are declared, so the temporary root exists before the
    // device starts and before the constructor body writes.
    std::unique_ptr<platform::device::InProcessDevice> device = std::move(platform::device::InProcessDevice::start().value());
    std::string manifest;

    Fixture() {
        // The fixed seed gives the same file contents in each process, so separate runs measure
        // the same data.
        std::mt19937 random(7);
        std::string commands;
        for (int d = 0; d < 20; ++d) {
            for (int f = 0; f < 50; ++f) {
                std::string bytes(16384, '\0');
                for (char& c : bytes) c = static_cast<char>(random());
                const std::string name = fileName(d, f);
                write(kInstalled, name, bytes);
                // Files are numbered 0 to 999 and each twentieth one changes: folder1/file10 is
                // number 60, so it changes. The manifest loop below and stage() must pick the same
                // files.
                const bool changed = (d * 50 + f) % 20 == 0;
                // Overwrites bytes 100 to 299 and leaves the length at 16384.
                if (changed) bytes.replace(100, 200, std::string(200, 'x'));
                write(kNew, name, bytes);
            }
        }
        write(kInstalled, "Info.plist", "info");
        write(kNew, "Info.plist", "info");
        std::vector<std::string> folders;
        for (int d = 0; d < 20; ++d) folders.push_back("folder" + std::to_string(d));
        // The sort is by characters, not by number, so folder10 comes before folder2 in the
        // manifest.
        std::sort(folders.begin(), folders.end());
        for (const std::string& folder : folders) {
            std::vector<std::string> files;
            for (int f = 0; f < 50; ++f) files.push_back("file" + std::to_string(f));
            std::sort(files.begin(), files.end());
            for (const std::string& file : files) {
                // Gets the numbers back from the sorted names: folder12/file40 gives 12 * 50 + 40
                // = 640, a multiple of 20, so it gets a line.
                const int d = std::stoi(folder.substr(6)), f = std::stoi(file.substr(4));
                if ((d * 50 + f) % 20 == 0) commands += "^" + folder + "/" + file + "\n";
            }
        }
        manifest = "zelD\n1\n0 \n" + commands + "xEOF\n";
        write("/private/var/bench", "manifest", manifest);
    }
    static void write(const std::string& root, const std::string& name, const std::string& bytes) {
        const stdfs::path path = common::fs::hostPath(root + "/" + name);
        stdfs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // The staged update: the 50 patches at their paths, nothing else.
    void stage() const {
        // Clears what the previous iteration left. Removing a hard link drops only that name, so
        // the installed bundle keeps its data.
        stdfs::remove_all(common::fs::hostPath(kStaged));
        // Steps straight through the changed files: i = 60 gives folder1/file10.
        for (int i = 0; i < 1000; i += 20) {
            const std::string name = fileName(i / 50, i % 50);
            const stdfs::path target = common::fs::hostPath(std::string(kStaged) + "/" + name);
            stdfs::create_directories(target.parent_path());
            const std::string command = "bsdiff '" + common::fs::hostPath(std::string(kInstalled) + "/" + name).string() + "' '" +
                                        common::fs::hostPath(std::string(kNew) + "/" + name).string() + "' '" + target.string() + "'";
            // A missing bsdiff also gives a non-zero status, so the benchmark stops here rather
            // than time an update that lacks patches.
            if (std::system(command.c_str()) != 0) std::abort();
        }
    }
};

// Built on the first call and shared by both arguments, so the trees are generated once. It is
// never deleted, so no destructor runs at exit.
Fixture& fixture() {
    static Fixture* const f = new Fixture();
    return *f;
}

// Seconds per copy, left by /0 for /1. It stays 0 when /0 has not run, and /1 then reports no
// "vs_copy".
double gCopySeconds = 0;

void BM_Update(benchmark::State& state) {
    Fixture& f = fixture();
    double total = 0;
    for (auto _ : state) {
        // Clearing and patch making stay out of the reported time. The copy starts with no staged
        // tree, the delta update with one that holds only the patches.
        state.PauseTiming();
        if (state.range(0) == 0) stdfs::remove_all(common::fs::hostPath(kStaged));
        else f.stage();
        state.ResumeTiming();
        // A separate clock around the update alone, because the ratio needs a per-run time inside
        // this function.
        const auto start = Clock::now();
        const bool ok = state.range(0) == 0 ? static_cast<bool>(kestor::KXFileManager::defaultManager().copyItemAtURL(kNew, kStaged))
                                            : kestor::hardlink_copy_hierarchy(kInstalled, kStaged, std::string(kManifest),
                                                                              kestor::KXDeltaExpectations{});
        total += std::chrono::duration<double>(Clock::now() - start).count();
        if (!ok) state.SkipWithError("the update failed");
    }
    // For example, 0.5 s over 10 copies is 0.05 and 0.1 s over 10 updates is 0.01, which gives a
    // "vs_copy" of 0.2.
    const double perRun = total / static_cast<double>(state.iterations());
    if (state.range(0) == 0) gCopySeconds = perRun;
    else if (gCopySeconds > 0) state.counters["vs_copy"] = perRun / gCopySeconds;
}
// Arg(0) must stay ahead of Arg(1), which divides by its result. The fixed count also bounds the
// staging, which starts bsdiff 50 times per iteration.
BENCHMARK(BM_Update)->Arg(0)->Arg(1)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

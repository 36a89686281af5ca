// An app's launch under the shell on a booted device: from the shell's launch request to the
// first answer of the app's UI driver with a screen on its navigation stack (the app has run
// its launch and shown its first screen), for the setup app against the toolkit's sample app.
// The app is terminated between iterations, untimed. Needs WRIST_BUILD_DIR (the build to
// install from); run it on a quiet machine.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "common/prefs/Preferences.h"
#include "platform/shell/ShellControl.h"
#include "platform/testkit/Device.h"
#include "platform/ui/testing/UiClient.h"

namespace {

using platform::shell::ShellControl;

constexpr const char* kSetupApp = "com.tamsor.tiklowelko";
constexpr const char* kSampleApp = "com.tamsor.platform.uisample";

platform::testkit::Device& device() {
    static platform::testkit::Device* booted = [] {
        platform::testkit::DeviceOptions options;
        options.components = {"wrist-shelld", "tiklowelko", "UISample"};
        options.companion = true;
        options.linkComponents = true;
        auto* device = new platform::testkit::Device(std::move(options));
        // Set up, so the shell leaves the setup app to the benchmark.
        auto prefs = common::prefs::Preferences::forDomain(kSetupApp);
        if (!prefs || !prefs->setValue("SetupDone", true)) std::exit(1);
        if (auto booted = device->boot(); !booted) {
            std::fprintf(stderr, "booting: %s\n", booted.error().description().c_str());
            std::exit(1);
        }
        if (!platform::testkit::waitUntil([] { return ShellControl::list().has_value(); })) std::exit(1);
        return device;
    }();
    return *booted;
}

bool running(const char* bundle) {
    auto state = ShellControl::list();
    const common::Value* apps = state ? state->find("Apps") : nullptr;
    if (!apps || !apps->array()) return false;
    for (const auto& app : *apps->array())
        if (app.stringAt("BundleIdentifier") && *app.stringAt("BundleIdentifier") == bundle && app.stringAt("State") &&
            *app.stringAt("State") != "terminated")
            return true;
    return false;
}

void launchToFirstScreen(benchmark::State& state, const char* bundle) {
    device();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (auto launched = ShellControl::launch(bundle); !launched) {
            state.SkipWithError(("the shell refused the launch: " + launched.error().description()).c_str());
            return;
        }
        platform::ui::testing::UiClient ui(bundle);
        const bool shown = platform::testkit::waitUntil([&] {
            auto tree = ui.tree();
            return tree && !platform::ui::testing::navigationStack(*tree).empty();
        });
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!shown) {
            state.SkipWithError("no screen shown");
            return;
        }
        (void)ShellControl::terminate(bundle);
        // Gone from the shell and from the launcher, which drops the job a moment later.
        if (!platform::testkit::waitUntil([&] {
                return !running(bundle) && device().zidevectl({"list"}).output.find(bundle) == std::string::npos;
            })) {
            state.SkipWithError("the app did not end");
            return;
        }
    }
}

void BM_SampleAppLaunch(benchmark::State& state) { launchToFirstScreen(state, kSampleApp); }
void BM_SetupAppLaunch(benchmark::State& state) { launchToFirstScreen(state, kSetupApp); }

BENCHMARK(BM_SampleAppLaunch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_SetupAppLaunch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();

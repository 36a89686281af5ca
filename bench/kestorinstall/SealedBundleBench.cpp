// Signature validation of a sealed bundle of 1,000 files (100 folders of 10 files of 8 KiB, a
// developer-signed host executable) against `sha256sum` of the same files:
//
// BM_Seal: /0 `find -type f | xargs sha256sum` of the bundle's files (one process tree, as a
// person would check them), /1 the code-signing verifier with sealed resources checked (the
// executable's signature, the chain to its anchor, every resource's digest and the walk that
// finds unsealed ones). Counter "vs_sha256sum" for /1.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/fs/DeviceRoot.h"
#include "common/testing/TempDeviceRoot.h"
#include "libs/codefixtures/AppBundles.h"
#include "libs/kestorinstall/KXCodeSigningVerifier.h"
#include "libs/kestorinstall/KXExecutableBundle.h"
#include "platform/codesigning/CodeSigner.h"
#include "platform/device/InProcessDevice.h"
#include "platform/testkit/tls/CodeSigningAuthorities.h"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kParent = "/private/var/mobile/bench";
constexpr const char* kBundle = "/private/var/mobile/bench/Sealed.app";

struct Fixture {
    common::testing::TempDeviceRoot root;
    std::unique_ptr<platform::device::InProcessDevice> device = std::move(platform::device::InProcessDevice::start().value());
    platform::testkit::CodeSigningAuthorities authorities;
    std::string host = common::fs::hostPath(kBundle).string();

    Fixture() {
        authorities.installAnchors();
        stdfs::create_directories(common::fs::hostPath(kParent));
        if (!codefixtures::makeAppBundle(common::fs::hostPath(kParent).string(), {{"Name", "Sealed.app"}, {"Identifier", "com.example.sealed"}}))
            std::abort();
        const std::string body(8192, 'x');
        for (int d = 0; d < 100; ++d) {
            const stdfs::path folder = stdfs::path(host) / ("folder" + std::to_string(d));
            stdfs::create_directories(folder);
            for (int f = 0; f < 10; ++f) std::ofstream(folder / ("file" + std::to_string(f))) << f << body;
        }
        platform::codesigning::SigningRequest request{"com.example.sealed", {}, authorities.signer(platform::testkit::SigningAuthority::Developer),
                                                      std::nullopt};
        if (!platform::codesigning::signBundle(host, request)) std::abort();
    }
};

Fixture& fixture() {
    static Fixture* const f = new Fixture();
    return *f;
}

double gSha256sumSeconds = 0;

void BM_Seal(benchmark::State& state) {
    Fixture& f = fixture();
    auto bundle = kestor::KXBundle::initWithBundleURL<kestor::KXExecutableBundle>(kBundle);
    if (!bundle) std::abort();
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (state.range(0) == 0) {
            const std::string command = "cd '" + f.host + "' && find folder* -type f -print0 | xargs -0 sha256sum > /dev/null";
            if (std::system(command.c_str()) != 0) std::abort();
        } else {
            auto verifier = kestor::KXCodeSigningVerifier::codeSigningVerifierForBundle(*bundle);
            verifier->setValidateResources(true);
            if (!verifier->performValidationWithError()) std::abort();
        }
        total += std::chrono::duration<double>(Clock::now() - start).count();
    }
    const double perRun = total / static_cast<double>(state.iterations());
    if (state.range(0) == 0) gSha256sumSeconds = perRun;
    else if (gSha256sumSeconds > 0) state.counters["vs_sha256sum"] = perRun / gSha256sumSeconds;
}
BENCHMARK(BM_Seal)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();

// The configuration-profile daemon's costs.
//
// BM_Request: 200 requests from one tavrin-probe connection in a booted device whose daemon
// holds 20 installed restrictions profiles and 20 client truths: /0 check-ins, /1 the same
// client truth applied again (nothing changes), /2 a client truth that alternates between two
// values (every request recombines, writes the stores and announces the change). Counter
// "vs_checkin": the time per request over /0's.
//
// BM_ParseProfile: reading a 200 KB profile, /0 as a plain XML property list, /1 as CMS signed
// data over the same bytes (the signature verified). Counter "vs_plain" for /1.
//
// BM_MigrateLegacyStore: a 50-profile store as the oldest layout left it (signed full copies, an
// array manifest, over-the-air enrolments), /0 reading its files, /1 the daemon migrating it on
// its first start, from its first pass to its record of the build (the daemon's own log stamps).
// Counter "vs_reading" for /1.
//
// BM_ScepEnrolment: /0 generating an RSA-2048 key alone, /1 the daemon installing a profile of
// one SCEP payload against a loopback authority (the key, the authority's certificates and
// capabilities, the request, its reply and the stored identity), less the probe's start and
// end; the profile is removed again between iterations. Counter "vs_keygen" for /1.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/plist/PropertyList.h"
#include "common/fs/StateFile.h"
#include "platform/ipc/Entitlements.h"
#include "platform/profiles/PayloadTypes.h"
#include "platform/profiles/Profile.h"
#include "platform/profiles/Restrictions.h"
#include "platform/profiles/TavrindProtocol.h"
#include "platform/security/Cms.h"
#include "platform/security/PrivateKey.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/Processes.h"
#include "platform/testkit/tls/TestCertificateAuthority.h"
#include "libs/legacystores/LegacyStores.h"
#include "tests/peers/scep-server/ScepServer.h"

namespace {

using common::Array;
using common::Dictionary;
using common::Value;
namespace profiles = platform::profiles;
using Clock = std::chrono::steady_clock;

constexpr int kRequests = 200;

std::string json(const Value& v) {
    auto text = common::plist::writeJson(v, {.dataAsBase64 = true, .datesAsIso8601 = true});
    return text ? *text : "null";
}

Value boolTruth(std::string_view feature, bool value) {
    return Value(Dictionary{{std::string(profiles::kRestrictedBoolKey), Value(Dictionary{{std::string(feature), Value(Dictionary{{"value", value}})}})}});
}
Value truthCall(Value restrictions, const std::string& uuid) {
    return Value(Array{std::move(restrictions), Value(), Value("com.example.bench"), Value(uuid), Value(), Value()});
}

Dictionary profileWith(int index, std::size_t padding) {
    Dictionary payload{{"PayloadType", "com.tamsor.applicationaccess"}, {"PayloadIdentifier", "p" + std::to_string(index)},
                       {"PayloadUUID", "U" + std::to_string(index)}, {"PayloadVersion", Value::int64(1)},
                       {std::string(profiles::kRestrictedBoolKey),
                        Value(Dictionary{{std::string(profiles::kFeatureCameraAllowed), Value(Dictionary{{"value", index % 2 == 0}})}})}};
    if (padding) payload["PayloadDescription"] = std::string(padding, 'x');
    return {{"PayloadType", "Configuration"}, {"PayloadIdentifier", "com.example.bench." + std::to_string(index)},
            {"PayloadUUID", "B-" + std::to_string(index)}, {"PayloadVersion", Value::int64(1)}, {"PayloadContent", Value(Array{Value(payload)})}};
}

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "tavrind_bench: %s\n", why.c_str());
    std::exit(1);
}

class BenchDevice {
public:
    BenchDevice() {
        platform::testkit::DeviceOptions options;
        options.components = {"tavrind"};
        device_.emplace(std::move(options));
        if (auto booted = device_->boot(); !booted) fail("boot: " + booted.error().description());
        const Dictionary entitlements{{std::string(profiles::kMasterEntitlement), Value(true)}};
        if (!device_->installClient(TAVRIN_PROBE_PATH, "/usr/local/bin/tavrin-bench", entitlements)) fail("cannot install the probe");
        std::vector<std::pair<std::string, Value>> setup;
        for (int i = 0; i < 20; ++i) {
            setup.push_back({std::string(profiles::kInstallProfileData),
                             Value(Array{dataArgument("p" + std::to_string(i) + ".mobileconfig", profileWith(i, 0)), Value(false), Value(Dictionary{})})});
            setup.push_back({std::string(profiles::kApplyRestrictionDictionary),
                             truthCall(boolTruth(profiles::kFeaturePredictiveKeyboardAllowed, i % 2 == 0), "C-" + std::to_string(i))});
        }
        run(setup);
    }
    // A file of the device's root holding `profile`, as an installation call's data argument.
    Value dataArgument(const std::string& name, const Dictionary& profile) {
        auto bytes = common::plist::write(Value(profile), common::plist::Format::Xml);
        const auto path = device_->root() / name;
        if (!bytes || !common::fs::writeFileAtomically(path, *bytes, 0644)) fail("cannot write " + name);
        return Value("@data:" + path.string());
    }
    // Seconds for the probe to make `calls`, less its start and end (a run of one check-in).
    double run(const std::vector<std::pair<std::string, Value>>& calls) {
        std::vector<std::string> arguments{device_->host("/usr/local/bin/tavrin-bench").string(), "call"};
        for (const auto& [selector, args] : calls) {
            arguments.push_back(selector);
            arguments.push_back(json(args));
        }
        const auto start = Clock::now();
        auto ran = platform::testkit::runTool(arguments, device_->root() / "bench.out");
        if (ran.status != 0) fail("probe: " + ran.output);
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

private:
    std::optional<platform::testkit::Device> device_;
};

BenchDevice& benchDevice() {
    static BenchDevice* device = new BenchDevice;
    return *device;
}

double gCheckInSeconds = 0;
double gPlainSeconds = 0;

void BM_Request(benchmark::State& state) {
    std::vector<std::pair<std::string, Value>> calls;
    for (int i = 0; i < kRequests; ++i) {
        switch (state.range(0)) {
        case 0: calls.push_back({std::string(profiles::kCheckIn), Value(Array{})}); break;
        case 1: calls.push_back({std::string(profiles::kApplyRestrictionDictionary), truthCall(boolTruth(profiles::kFeatureCameraAllowed, false), "C-0")}); break;
        default:
            calls.push_back({std::string(profiles::kApplyRestrictionDictionary), truthCall(boolTruth(profiles::kFeatureDictationAllowed, i % 2 == 0), "C-1")});
        }
    }
    const std::vector<std::pair<std::string, Value>> one{{std::string(profiles::kCheckIn), Value(Array{})}};
    double total = 0;
    for (auto _ : state) {
        const double seconds = benchDevice().run(calls) - benchDevice().run(one);
        state.SetIterationTime(seconds);
        total += seconds;
    }
    const double perRequest = total / static_cast<double>(state.iterations()) / kRequests;
    if (state.range(0) == 0) gCheckInSeconds = perRequest;
    state.counters["us_per_request"] = perRequest * 1e6;
    if (gCheckInSeconds > 0) state.counters["vs_checkin"] = perRequest / gCheckInSeconds;
}
BENCHMARK(BM_Request)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_ParseProfile(benchmark::State& state) {
    static const common::Bytes plain = *common::plist::write(Value(profileWith(0, 200 * 1024)), common::plist::Format::Xml);
    static const common::Bytes signedData = [] {
        platform::testkit::TestCertificateAuthority authority;
        const auto signer = authority.issueClient("Bench Signer");
        return *platform::security::signData(plain, signer.certificate, signer.key);
    }();
    const common::Bytes& data = state.range(0) == 0 ? plain : signedData;
    const auto start = Clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(profiles::Profile::profileWithData(data));
    const double per = std::chrono::duration<double>(Clock::now() - start).count() / static_cast<double>(state.iterations());
    if (state.range(0) == 0) gPlainSeconds = per;
    state.counters["bytes"] = static_cast<double>(data.size());
    if (gPlainSeconds > 0) state.counters["vs_plain"] = per / gPlainSeconds;
}
BENCHMARK(BM_ParseProfile)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

constexpr int kLegacyProfiles = 50;
// A 50-profile store as the oldest layout left it: signed full copies, each with a restrictions
// and a mail payload, one over-the-air enrolment in five.
Dictionary legacyStoreDescription() {
    Array profilesList;
    for (int i = 0; i < kLegacyProfiles; ++i) {
        Dictionary payload{{"PayloadType", "com.tamsor.applicationaccess"}, {"PayloadIdentifier", "r" + std::to_string(i)},
                           {"PayloadUUID", "R-" + std::to_string(i)}, {"PayloadVersion", Value::int64(1)},
                           {std::string(profiles::kFeatureCameraAllowed), i % 2 == 0}};
        Dictionary mail{{"PayloadType", "com.tamsor.mail.managed"}, {"PayloadIdentifier", "m" + std::to_string(i)},
                        {"PayloadUUID", "M-" + std::to_string(i)}, {"PayloadVersion", Value::int64(1)}, {"EmailAccountType", "EmailTypeIMAP"}};
        Dictionary entry{{"Identifier", "com.example.legacy." + std::to_string(i)}, {"UUID", "L-" + std::to_string(i)}, {"Signed", true},
                         {"Payloads", Array{Value(payload), Value(mail)}}};
        if (i % 5 == 0) entry["OTA"] = Dictionary{{"PersistentReference", common::Bytes{static_cast<std::uint8_t>(i)}}};
        profilesList.emplace_back(std::move(entry));
    }
    return {{"Layout", "ArrayManifest"}, {"Profiles", Value(std::move(profilesList))}};
}

// Seconds of the daemon's clock between two lines of its log ("YYYY-MM-DD HH:MM:SS.ffffff").
double secondsBetween(const std::string& log, std::string_view from, std::string_view to) {
    const auto stamp = [&](std::string_view text) {
        const auto at = log.find(text);
        if (at == std::string::npos) fail("no log line " + std::string(text));
        const auto line = log.rfind('\n', at) + 1;
        const std::string time = log.substr(line + 11, 15);
        return std::stod(time.substr(0, 2)) * 3600 + std::stod(time.substr(3, 2)) * 60 + std::stod(time.substr(6));
    };
    return stamp(to) - stamp(from);
}

double gReadSeconds = 0;

// /0 reading every file of the legacy store; /1 migrating it, from the daemon's first pass to its
// record of the build. Counter "vs_reading" for /1.
void BM_MigrateLegacyStore(benchmark::State& state) {
    static const Dictionary description = legacyStoreDescription();
    double total = 0;
    for (auto _ : state) {
        platform::testkit::DeviceOptions options;
        options.components = {"tavrind"};
        platform::testkit::Device device(std::move(options));
        auto written = legacystores::writeLegacyStore(device.root(), description);
        if (!written) fail("legacy store: " + written.error().description());
        double seconds = 0;
        if (state.range(0) == 0) {
            const auto start = Clock::now();
            for (const std::string& path : *written) benchmark::DoNotOptimize(common::fs::readFile(device.host(path)));
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
        } else {
            if (auto booted = device.boot(); !booted) fail("boot: " + booted.error().description());
            if (!device.installClient(TAVRIN_PROBE_PATH, "/usr/local/bin/tavrin-bench", {})) fail("cannot install the probe");
            auto ran = platform::testkit::runTool({device.host("/usr/local/bin/tavrin-bench").string(), "call", std::string(profiles::kWaitForMigration), "[true]"},
                                                  device.root() / "bench.out");
            if (ran.status != 0) fail("probe: " + ran.output);
            seconds = secondsBetween(platform::testkit::readText(device.jobLog(profiles::kDaemonLabel)), "Tavrin migrating...", "Tavrin completed migration.");
        }
        state.SetIterationTime(seconds);
        total += seconds;
    }
    const double per = total / static_cast<double>(state.iterations());
    if (state.range(0) == 0) gReadSeconds = per;
    else if (gReadSeconds > 0) state.counters["vs_reading"] = per / gReadSeconds;
    state.counters["profiles"] = kLegacyProfiles;
}
BENCHMARK(BM_MigrateLegacyStore)->Arg(0)->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

double gKeygenSeconds = 0;

void BM_ScepEnrolment(benchmark::State& state) {
    constexpr int kBits = 2048;
    if (state.range(0) == 0) {
        double total = 0;
        for (auto _ : state) {
            const auto start = Clock::now();
            benchmark::DoNotOptimize(platform::security::PrivateKey::generateRsa(kBits));
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            state.SetIterationTime(seconds);
            total += seconds;
        }
        gKeygenSeconds = total / static_cast<double>(state.iterations());
        return;
    }
    auto server = peers::scep::ScepServer::start({});
    if (!server) fail("scep server: " + server.error().description());
    const Dictionary enrolment{{"URL", (*server)->url()}, {"Name", "Bench CA"}, {"Challenge", "let-me-in"}, {"Keysize", Value::int64(kBits)},
                               {"Subject", Value(Array{Value(Array{Value(Array{Value("CN"), Value("bench watch")})})})}};
    const Dictionary payload{{"PayloadType", std::string(profiles::kSCEPPayloadType)}, {"PayloadIdentifier", "scep"}, {"PayloadUUID", "SCEP-BENCH"},
                             {"PayloadVersion", Value::int64(1)}, {"PayloadContent", Value(enrolment)}};
    const Dictionary profile{{"PayloadType", "Configuration"}, {"PayloadIdentifier", "com.example.bench.scep"}, {"PayloadUUID", "B-SCEP"},
                             {"PayloadVersion", Value::int64(1)}, {"PayloadContent", Value(Array{Value(payload)})}};
    BenchDevice& device = benchDevice();
    const std::vector<std::pair<std::string, Value>> install{
        {std::string(profiles::kInstallProfileData), Value(Array{device.dataArgument("scep.mobileconfig", profile), Value(false), Value(Dictionary{})})}};
    const std::vector<std::pair<std::string, Value>> remove{
        {std::string(profiles::kRemoveProfile), Value(Array{Value("com.example.bench.scep"), Value::int64(1)})}};
    const std::vector<std::pair<std::string, Value>> one{{std::string(profiles::kCheckIn), Value(Array{})}};
    double total = 0;
    for (auto _ : state) {
        const double seconds = device.run(install) - device.run(one);
        state.SetIterationTime(seconds);
        total += seconds;
        device.run(remove);
    }
    if ((*server)->issued().size() != static_cast<std::size_t>(state.iterations())) fail("not every installation enrolled");
    const double per = total / static_cast<double>(state.iterations());
    if (gKeygenSeconds > 0) state.counters["vs_keygen"] = per / gKeygenSeconds;
}
BENCHMARK(BM_ScepEnrolment)->Arg(0)->Arg(1)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

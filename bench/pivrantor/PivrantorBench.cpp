// One full migration of all 74 whitelist rows, each a trivial plug-in that succeeds, through
// the real launcher, daemon and one wrapper process per plug-in in a temporary device root.
// Reports the run's wall time and the time per plug-in run (each one a wrapper spawn: the
// launch service starts a new instance, the wrapper loads the bundle, runs it and replies).

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "common/plist/PropertyList.h"
#include "daemons/pivrantor/Whitelist.h"
#include "platform/device/Device.h"
#include "platform/ipc/Entitlements.h"
#include "platform/migration/MigrationEnvironment.h"
#include "platform/migration/PivrantorProtocol.h"
#include "platform/migration/PluginFileSystemRep.h"
#include "platform/testkit/Device.h"

namespace {

namespace stdfs = std::filesystem;
using namespace platform::migration;

// Times whole migrations, with a new device for each iteration. Under paused timing the device is
// booted, a bundle is installed for each whitelist row and a request is written to disk. The timed
// part is only the control client's life, from spawn to exit. With timing paused again, the
// client's reply and the daemon's log are checked, and the log also yields the time of each
// plug-in. An iteration that fails a check ends the benchmark with an error and adds nothing to
// the totals.
constexpr const char* kClient = "/usr/local/bin/pivrantor-control-client";

// Encodes before opening the file, so a value that cannot be encoded leaves an existing file
// untouched.
bool writePlist(const stdfs::path& path, const common::Value& value) {
    auto bytes = common::plist::write(value, common::plist::Format::Xml);
    if (!bytes) return false;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    return true;
}

// Every whitelist row gets a copy of the trivial bundle under its identifier.
bool installEveryRow(platform::testkit::Device& device) {
    const stdfs::path directory = device.host(kPluginDirectory);
    const stdfs::path source = directory / "TestSucceedMigrator.migrator";
    // The template's Info.plist is read into memory first, because its bundle is removed before
    // the copies are made.
    auto info = common::plist::readFile(source / "Info.plist");
    if (!info) return false;
    std::vector<std::string_view> identifiers;
    for (const auto& row : pivrantor::orderedUserAgnosticPluginSpecifiers()) identifiers.push_back(row.identifier());
    for (const auto& row : pivrantor::orderedUserSpecificPluginSpecifiers()) identifiers.push_back(row.identifier());
    // Without this the template would stay in the plug-in directory as one more bundle beside the
    // rows' own.
    stdfs::remove_all(source);
    for (std::size_t i = 0; i < identifiers.size(); ++i) {
        // Folder names come from the position (Row0.migrator, Row1.migrator and so on), while the
        // row's identifier goes only into Info.plist.
        const stdfs::path bundle = directory / ("Row" + std::to_string(i) + ".migrator");
        stdfs::create_directories(bundle);
        stdfs::copy_file(PIVRANTOR_TEST_BUNDLE, bundle / "TestSucceedMigrator");
        // The same dictionary is reused for each bundle: set replaces the previous identifier and
        // the other keys stay as the template had them.
        info->set("CFBundleIdentifier", std::string(identifiers[i]));
        if (!writePlist(bundle / "Info.plist", *info)) return false;
    }
    // The count is checked against the 74 that the log check in the benchmark also expects, so a
    // change to the whitelist has to be matched in both places.
    return identifiers.size() == 74;
}

// The run time of each plug-in as the daemon logged it.
std::vector<double> pluginRunSeconds(const stdfs::path& log) {
    std::vector<double> seconds;
    std::ifstream in(log);
    // A log line holding "completed migration for X (0.25 s) with success" gives 0.25. Lines
    // without "with success" do not match, so a failed plug-in shows up as a missing entry.
    const std::regex completed(R"(completed migration for .* \(([0-9.e+-]+) s\) with success)");
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        if (std::regex_search(line, match, completed)) seconds.push_back(std::stod(match[1]));
    }
    return seconds;
}

void BM_FullRunOfEveryWhitelistRow(benchmark::State& state) {
    // A value already in the environment is kept; the compiled-in path is only a fallback, and it
    // is set before the first device is made.
    if (!std::getenv("WRIST_BUILD_DIR")) ::setenv("WRIST_BUILD_DIR", WRIST_BUILD_DIR_FOR_BENCH, 1);
    double totalWall = 0, totalPerPlugin = 0, slowest = 0;
    for (auto _ : state) {
        state.PauseTiming();
        platform::testkit::DeviceOptions options;
        options.components = {"pivrantor", "pivrantpluginwrapper", "TestSucceedMigrator"};
        platform::testkit::Device device(std::move(options));
        if (!device.boot() || !installEveryRow(device)) return state.SkipWithError("cannot boot the device");
        const stdfs::path client = device.host(kClient);
        stdfs::create_directories(client.parent_path());
        stdfs::copy_file(WRIST_MIGRATION_TEST_CLIENT, client);
        ::chmod(client.c_str(), 0755);
        (void)platform::ipc::grantEntitlementsForTesting(kClient, {{std::string(kPivrantorControlEntitlement), true}});
        (void)device.simulator().setProperties({{"BuildVersion", "4T200"}});
        (void)MigrationEnvironment::open()->setLastBuildVersion("3T100");
        const stdfs::path request = device.root() / "request.plist";
        const stdfs::path reply = device.root() / "reply.plist";
        // The request asks for the necessity check. The build was set to 4T200 and the last build
        // to 3T100 above, so the two differ.
        writePlist(request, common::Value(common::Dictionary{
                                {std::string(kMessageIdKey), common::Value::int64(0)}, {std::string(kCheckNecessityKey), true}}));
        state.ResumeTiming();

        // A clock of its own gives the wall_s counter the same span as the benchmark's timed
        // section.
        const auto started = std::chrono::steady_clock::now();
        const pid_t pid = platform::testkit::spawn({client.string(), request.string(), reply.string()},
                                                   {.output = device.root() / "client.out"});
        const int status = platform::testkit::waitForExit(pid, std::chrono::minutes(5));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

        state.PauseTiming();
        auto answer = common::plist::readFile(reply);
        // Three things must hold: the client exited with 0, its reply can be read, and the result
        // in it is 1.
        if (status != 0 || !answer || answer->int64At(kMigrationResultKey) != 1)
            return state.SkipWithError("the migration did not succeed");
        const auto seconds = pluginRunSeconds(device.jobLog("com.tamsor.pivrantor"));
        if (seconds.size() != 74) return state.SkipWithError("not every row ran");
        double sum = 0;
        for (double s : seconds) {
            sum += s;
            slowest = std::max(slowest, s);
        }
        totalWall += wall;
        // Adds this run's mean, not its sum: 74 plug-ins taking 3.7 s together add 0.05.
        totalPerPlugin += sum / static_cast<double>(seconds.size());
        device.shutdown();
        state.ResumeTiming();
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["wall_s"] = totalWall / runs;
    // The mean of the runs' means, turned from seconds into milliseconds: 0.05 s is reported as
    // 50.
    state.counters["per_spawn_ms"] = 1000 * totalPerPlugin / runs;
    // The slowest single plug-in over all runs, so it is not divided by their number.
    state.counters["slowest_spawn_ms"] = 1000 * slowest;
}
BENCHMARK(BM_FullRunOfEveryWhitelistRow)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

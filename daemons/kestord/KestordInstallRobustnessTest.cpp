// Installs under strain: one install slot on a worker pool of one, with installs pipelined on one
// connection beside another client's, the container manager lost while an install waits for
// the old bundle's deletion or before it answers the make-live request, an exception inside a
// request, and a client gone mid-install.

#include "daemons/kestord/KestordInstallTestSupport.h"
#include "platform/device/Device.h"
#include "platform/testhooks/TestHooks.h"
#include "platform/telemetry/Telemetry.h"

namespace kestor::testing {
namespace {

constexpr const char* kDeathRow = "/private/var/root/Library/Caches/com.tamsor.holletd/Dead";

class KestordInstallRobustnessTest : public KestordInstallTest {
protected:
    void restartKestordWith(const common::Dictionary& environment) { restartWith(kLabel, environment); }
    std::string app(const std::string& identifier, const std::string& version = "1") {
        Variant v;
        v.version = version;
        return zip(ridarApp(identifier, {{"application-identifier", Value("TEAM." + identifier)}}, v), identifier + "-" + version);
    }
};

// With one slot a second install on the same connection waits on that connection's queue, which
// the first install's progress and reply also pass through; on a pool of one worker every wait
// must make room for the work it waits for.
TEST_F(KestordInstallRobustnessTest, OneSlotOnAPoolOfOneServesPipelinedInstallsBesideAnotherClient) {
    setSimultaneousInstalls(1);
    restartKestordWith({{platform::testhooks::kWorkerCapVariable, "1"}});
    std::vector<Call> pipelined;
    for (int i = 0; i < 3; ++i)
        pipelined.push_back({pi::kInstallURL, {Value(app("com.example.piped" + std::to_string(i))), Value(common::Dictionary{})}});
    const pid_t first = spawnCalls(installer_, "pipeline", pipelined, "pipelined");
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return device_->listedPid(kLabel) > 0; }));
    const std::string environment = platform::testkit::readText("/proc/" + std::to_string(device_->listedPid(kLabel)) + "/environ");
    EXPECT_NE(environment.find(std::string(platform::testhooks::kWorkerCapVariable) + "=1"), std::string::npos) << "kestord runs on the small pool";
    const pid_t second = spawnCall(installer_, pi::kInstallURL, {Value(app("com.example.beside")), Value(common::Dictionary{})}, "beside");

    std::vector<std::int64_t> codes(3, -1);
    for (const Value& line : finished(first, "pipelined")) {
        const Value* call = line.find("Call");
        const Value* r = line.find("Reply");
        if (call && r && call->asInt64() && *call->asInt64() < 3) codes[*call->asInt64()] = errorCode(*r);
    }
    EXPECT_EQ(codes, (std::vector<std::int64_t>{0, 0, 0}));
    EXPECT_EQ(replyCode(finished(second, "beside")), 0);
    const WorkerCounts workers = installWorkers();
    EXPECT_EQ(workers.starts, 4u);
    EXPECT_EQ(workers.most, 1u);
}

// The container manager ends while a demotion waits for the old bundle's deletion: the wait ends
// with the deletion's error, the request answers, and its install slot and identifier lock are
// free for the next install.
TEST_F(KestordInstallRobustnessTest, TheContainerManagerLostDuringAWaitedMakeLiveEndsTheWaitAndFreesSlotAndLocks) {
    setSimultaneousInstalls(1);
    const Installed full = install(app("com.example.lost"));
    ASSERT_EQ(errorCode(full.reply), 0) << json(full.reply);
    // Enough beside the bundle that deleting the old container takes a while.
    const std::string bundleContainer(entries(full)[0].find("BundleContainer")->stringOr(""));
    constexpr int kFolders = 100;
    for (int d = 0; d < kFolders; ++d) {
        const stdfs::path folder = host(bundleContainer) / "ballast" / std::to_string(d);
        stdfs::create_directories(folder);
        for (int f = 0; f < 300; ++f) std::ofstream(folder / std::to_string(f)).put('x');
    }
    // Folders of ballast left in the death row ("Dead/<unique>/<container>/ballast"); -1: none there.
    const auto ballastLeft = [&]() -> int {
        std::error_code ec;
        for (stdfs::recursive_directory_iterator it(host(kDeathRow), ec), end; !ec && it != end; it.increment(ec)) {
            if (it.depth() >= 1) it.disable_recursion_pending();
            const stdfs::path ballast = it->path() / "ballast";
            if (it.depth() != 1 || !stdfs::exists(ballast, ec)) continue;
            return static_cast<int>(std::distance(stdfs::directory_iterator(ballast, ec), stdfs::directory_iterator()));
        }
        return -1;
    };

    const pid_t demotion = spawnCall(installer_, pi::kInstallURL,
                                     {Value(app("com.example.lost", "2")),
                                      Value(common::Dictionary{{"PackageType", "Placeholder"}, {"DowngradeToPlaceholder", true}})},
                                     "demotion");
    // Deletion has begun once a ballast folder is gone: the replacement was answered before it.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { const int left = ballastLeft(); return left >= 0 && left < kFolders; },
                                             std::chrono::seconds(60)))
        << daemonLog();
    const pid_t manager = device_->listedPid(kContainerManagerLabel);
    ASSERT_GT(manager, 0);
    ASSERT_EQ(::kill(manager, SIGKILL), 0);
    ASSERT_GT(ballastLeft(), 0) << "the deletion had finished before the container manager ended";

    const std::vector<Value> lines = finished(demotion, "demotion");
    EXPECT_EQ(replyCode(lines), 0) << daemonLog();
    EXPECT_EQ(logCount("An error occurred when deleting after replacing a container of class 1 with identifier com.example.lost"), 1u)
        << daemonLog();

    // The slot and the identifier's lock were given back: the next install of it goes through.
    const Installed again = install(app("com.example.lost", "3"));
    EXPECT_EQ(errorCode(again.reply), 0) << json(again.reply) << daemonLog();
    const WorkerCounts workers = installWorkers();
    EXPECT_EQ(workers.most, 1u);
}

// The container manager ends after taking the request that makes the new bundle container live
// and before doing it: the install fails cleanly (no live container, staging empty, a failed End
// record), and its slot and lock are free for the same install once the manager is back.
TEST_F(KestordInstallRobustnessTest, TheContainerManagerLostBeforeTheMakeLiveAnswerFailsTheInstallCleanly) {
    constexpr const char* kPauseFile = "/private/var/tmp/hollet-test-point";
    setSimultaneousInstalls(1);
    restartWith(kContainerManagerLabel, {{platform::testhooks::kTestPointVariable, kPauseFile}});
    const std::string package = app("com.example.unanswered");
    std::ofstream(host(kPauseFile)) << "command-2 stop\n";
    const pid_t client = spawnCall(installer_, pi::kInstallURL, {Value(package), Value(common::Dictionary{})}, "unanswered");
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return jobStopped(kContainerManagerLabel); }, std::chrono::seconds(60))) << daemonLog();
    EXPECT_FALSE(stdfs::exists(host(kPauseFile))) << "the pause is taken once";
    ASSERT_EQ(::kill(device_->listedPid(kContainerManagerLabel), SIGKILL), 0);

    const std::vector<Value> lines = finished(client, "unanswered");
    EXPECT_EQ(replyCode(lines), 22) << daemonLog();  // "Failed to make staged container live"
    const auto empty = [&](const char* folder) {
        std::error_code ec;
        return stdfs::directory_iterator(host(folder), ec) == stdfs::directory_iterator();
    };
    EXPECT_TRUE(empty("/private/var/containers/Bundle/Application")) << "no bundle container went live";
    EXPECT_TRUE(empty("/private/var/mobile/Containers/Data/Application")) << "no data container went live";
    EXPECT_TRUE(stagingEmpty());
    auto steps = platform::install::TransactionLog::steps();
    ASSERT_TRUE(steps);
    EXPECT_TRUE(std::any_of(steps->begin(), steps->end(), [](const auto& step) {
        return step.bundleID == "com.example.unanswered" && step.description == "Fail (End) : Install (New)";
    })) << daemonLog();

    const Installed again = install(app("com.example.unanswered"));
    EXPECT_EQ(errorCode(again.reply), 0) << json(again.reply) << daemonLog();
    EXPECT_EQ(installWorkers().most, 1u);
}

// A platform exception thrown inside a request: on a customer build the request answers code 4
// "Got exception: <exception> : <call stack>" with the stack where it was thrown and the daemon
// serves on; on an internal build the daemon leaves the exception in its crash report and aborts.
TEST_F(KestordInstallRobustnessTest, AnExceptionInARequestIsCodeFourOrAnInternalBuildsCrashReport) {
    constexpr const char* kPointFile = "/private/var/tmp/kestord-test-point";
    restartKestordWith({{platform::testhooks::kTestPointVariable, kPointFile}});
    const std::string client = probeAllowed(Value("LookupUninstalled"));
    const Call lookup{pi::kLookupUninstalled, {Value(common::Dictionary{})}};
    // The file is kestord's own, for it to remove once taken.
    const auto askThrow = [&] {
        std::ofstream(host(kPointFile)) << pi::kLookupUninstalled << " throw\n";
        ASSERT_EQ(::chown(host(kPointFile).c_str(), 33, 33), 0);
    };
    askThrow();
    const Value thrown = reply(client, lookup);
    ASSERT_EQ(errorCode(thrown), 4) << json(thrown) << daemonLog();
    const std::string prefix = "Got exception: TestPointException: thrown at " + std::string(pi::kLookupUninstalled) + " : (\n    ";
    const std::string description = errorDescription(thrown);
    EXPECT_EQ(description.substr(0, prefix.size()), prefix) << description;
    EXPECT_NE(description.find("kestord"), std::string::npos) << "the stack names the program's frames: " << description;
    const pid_t pid = device_->listedPid(kLabel);
    EXPECT_EQ(errorCode(reply(client, lookup)), 0) << "served on";
    EXPECT_EQ(device_->listedPid(kLabel), pid);

    const stdfs::path reports = host(platform::telemetry::kCrashReportDirectory);
    const auto kestordReports = [&] {
        std::vector<stdfs::path> found;
        std::error_code ec;
        for (const auto& e : stdfs::directory_iterator(reports, ec))
            if (e.path().filename().string().starts_with("kestord")) found.push_back(e.path());
        return found;
    };
    EXPECT_TRUE(kestordReports().empty());
    // The crash reporter's folder: the report is written by the crashing process itself here.
    stdfs::create_directories(reports);
    ASSERT_EQ(::chown(reports.c_str(), 33, 33), 0);
    ASSERT_TRUE(platform::device::Device::shared().setProperties({{"InternalBuild", true}}));
    restartKestordWith({{platform::testhooks::kTestPointVariable, kPointFile}});
    askThrow();
    for (const Value& line : run(client, {lookup})) EXPECT_FALSE(line.find("Reply")) << json(line);
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return !kestordReports().empty(); })) << daemonLog();
    const std::string report = platform::testkit::readText(kestordReports().front());
    EXPECT_NE(report.find("** INTERNAL ERROR: Uncaught Exception **\nException: "), std::string::npos) << report;
    EXPECT_NE(report.find("TestPointException: thrown at " + std::string(pi::kLookupUninstalled) + "\nStack:\n"), std::string::npos) << report;
    EXPECT_EQ(logCount("Got exception"), 2u) << "logged before the crash";
}

// The client ends while its install is held in the container manager (stopped): the install
// goes on to the end, and the progress it can no longer send is only logged.
TEST_F(KestordInstallRobustnessTest, AClientGoneMidInstallLeavesTheInstallToComplete) {
    // The container manager starts on demand: an install brings it up.
    ASSERT_EQ(errorCode(install(app("com.example.first")).reply), 0);
    const pid_t manager = device_->listedPid(kContainerManagerLabel);
    ASSERT_GT(manager, 0);
    const std::string package = app("com.example.orphan");
    ASSERT_EQ(::kill(manager, SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{manager};
    const pid_t client = spawnCall(installer_, pi::kInstallURL, {Value(package), Value(common::Dictionary{})}, "orphan");
    const stdfs::path output = device_->root() / "orphan.out";
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return platform::testkit::readText(output).find("\"Progress\"") != std::string::npos; },
                                             std::chrono::seconds(60)))
        << platform::testkit::readText(output) << daemonLog();
    ASSERT_EQ(::kill(client, SIGKILL), 0);
    EXPECT_NE(platform::testkit::waitForExit(client, std::chrono::seconds(60)), -1);
    ASSERT_EQ(::kill(manager, SIGCONT), 0);

    const auto ended = [] {
        auto steps = platform::install::TransactionLog::steps();
        return steps && std::any_of(steps->begin(), steps->end(), [](const auto& step) {
                   return step.bundleID == "com.example.orphan" && step.description == "Success (End) : Install (New)";
               });
    };
    EXPECT_TRUE(platform::testkit::waitUntil(ended, std::chrono::seconds(120))) << daemonLog();
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return logCount("Failed to send progress; the connection has gone invalid.") > 0; }))
        << daemonLog();
    // Nothing of it is held: the next install of the same identifier goes through.
    const Installed again = install(app("com.example.orphan", "2"));
    EXPECT_EQ(errorCode(again.reply), 0) << json(again.reply) << daemonLog();
}

}  // namespace
}  // namespace kestor::testing

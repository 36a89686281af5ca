// The device as ./run brings it up: the whole build installed into a fresh root, booted with
// wrist-boot, met through the tools its users have, then ended with Ctrl-C.
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "platform/ipc/Connection.h"
#include "platform/migration/PivrantorProtocol.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/Matchers.h"
#include "platform/testkit/Processes.h"

namespace {

namespace stdfs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using platform::testkit::readText;
using platform::testkit::ToolResult;
using platform::testkit::waitUntil;

constexpr const char* kBrockeldJob = "/System/Library/ZideveDaemons/com.tamsor.mobile.brockeld.plist";
constexpr const char* kOccurrelLabel = "com.tamsor.Occurrel";
constexpr std::chrono::seconds kBootWait{20};

struct InstalledJob {
    std::string label;
    bool resident = false;  // RunAtLoad or KeepAlive: up from boot on
    // Launched by the first unlock, which a device without a passcode has at boot.
    bool followsFirstUnlock = false;
    bool once = false;  // RunAtLoad and LaunchOnlyOnce: runs at boot, once, to its end
};

// On a device's first boot the app registry's boot job asks kestord for its inventory, and
// kestord its helper and the container manager: their first use is at boot.
const std::set<std::string> kUsedByTheFirstRegistryBuild = {"com.tamsor.mobile.kestord", "com.tamsor.KestorHelperService",
                                                            "com.tamsor.holletd"};

bool followsFirstUnlock(const common::Value& job) {
    const common::Value* events = job.find("LaunchEvents");
    const common::Value* matching = events ? events->find("com.tamsor.notifyd.matching") : nullptr;
    if (!matching || !matching->dictionary()) return false;
    for (const auto& [name, descriptor] : *matching->dictionary())
        if (descriptor.stringAt("Notification") && *descriptor.stringAt("Notification") == "com.tamsor.mobile.mosketd.first_unlock")
            return true;
    return false;
}

class BootedSystemTest : public ::testing::Test {
protected:
    // As ./run does; ready once the control tool answers.
    void boot() {
        ASSERT_THAT(device_.boot(), platform::testkit::Succeeded());
        ASSERT_NO_FATAL_FAILURE(readInstalledJobs());
    }

    void TearDown() override {
        if (HasFailure()) std::cerr << "console:\n" << readText(console());
    }

    // What ./run shows on its terminal: the boot program's report, then the launcher's log with
    // every job's output.
    stdfs::path console() const { return device_.launcherLog(); }

    ToolResult run(const std::vector<std::string>& args) {
        return platform::testkit::runTool(args, device_.root() / "tool.out");
    }
    ToolResult zidevectl(const std::vector<std::string>& args) { return device_.zidevectl(args); }

    // Label -> pid (0 while it does not run) as the control tool lists the jobs.
    std::map<std::string, pid_t> listedJobs() {
        std::map<std::string, pid_t> jobs;
        std::istringstream lines(zidevectl({"list"}).output);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::string pid, status, state, label;
            if (fields >> pid >> status >> state >> label) jobs[label] = pid == "-" ? 0 : std::atoi(pid.c_str());
        }
        return jobs;
    }
    pid_t pidOf(const std::string& label) { return device_.listedPid(label); }

    bool consoleShows(std::string_view text, std::chrono::milliseconds timeout = kBootWait) {
        return device_.waitForLogLine(console(), text, timeout);
    }

    static std::string multiplexerSocket() { return (common::fs::platformStateDir() / "hostbridge.socket").string(); }

    // `wrist-host <transport> query-type`, again until it succeeds: the multiplexer makes its
    // socket once it runs.
    ToolResult queryTypeWhenUp(const std::vector<std::string>& transport) {
        std::vector<std::string> args{WRIST_HOST};
        args.insert(args.end(), transport.begin(), transport.end());
        args.push_back("query-type");
        ToolResult reply;
        waitUntil([&] { return (reply = run(args)).status == 0; }, kBootWait);
        return reply;
    }

    void enableWirelessConnections() {
        ASSERT_THAT(device_.prepare(), platform::testkit::Succeeded());
        stdfs::create_directories(common::fs::hostPath("/private/var/root/Library/Brockel"));
        ASSERT_THAT(platform::testkit::writePlistFile(
                        common::fs::hostPath("/private/var/root/Library/Brockel/data_ark.plist"),
                        common::Value(common::Dictionary{
                            {"com.tamsor.mobile.wireless_brockel-EnableWifiConnections", common::Value::int32(1)}})),
                    platform::testkit::Succeeded());
    }

    // The launcher's lines saying that `label` ended.
    std::vector<std::string> exitsOf(const std::string& label) {
        std::vector<std::string> exits;
        std::istringstream lines(readText(console()));
        for (std::string line; std::getline(lines, line);)
            if (line.find(label + " (pid ") != std::string::npos &&
                (line.find(") exited with status") != std::string::npos || line.find(") was killed by signal") != std::string::npos))
                exits.push_back(line);
        return exits;
    }

    // Ctrl-C, as at ./run's terminal: the launcher's wait status.
    int interrupt() { return device_.stopLauncher(SIGINT); }

    // The jobs' output in the launcher's log, as ./run shows it; the event-agent host waits out
    // a shorter grace period than the launcher's own.
    platform::testkit::Device device_{{.launcherOptions = {"--exit-timeout-ms", "2000"}, .jobLogs = false, .wholeInstall = true}};
    std::vector<InstalledJob> jobs_;

private:
    void readInstalledJobs() {
        for (const char* folder : {"/System/Library/ZideveDaemons", "/Library/ZideveDaemons", "/System/Library/ZideveAgents"}) {
            std::error_code ec;
            for (const auto& entry : stdfs::directory_iterator(common::fs::hostPath(folder), ec)) {
                if (entry.path().extension() != ".plist") continue;
                auto job = common::plist::readFile(entry.path());
                ASSERT_TRUE(job) << entry.path() << ": " << job.error().description();
                const std::string* label = job->stringAt("Label");
                ASSERT_TRUE(label) << entry.path();
                const bool atLoad = job->boolAt("RunAtLoad").value_or(false);
                const bool once = atLoad && job->boolAt("LaunchOnlyOnce").value_or(false);
                jobs_.push_back({*label, !once && (atLoad || job->boolAt("KeepAlive").value_or(false)),
                                 followsFirstUnlock(*job), once});
            }
        }
    }
};

TEST_F(BootedSystemTest, EveryInstalledJobLoadsAndTheResidentOnesStayUp) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_THAT(jobs_, Not(IsEmpty()));
    // Occurrel is up once its plug-ins are; the last of the resident jobs to settle.
    ASSERT_TRUE(consoleShows("All plugins finished initializing"));
    std::map<std::string, pid_t> first;
    ASSERT_TRUE(waitUntil([&] {
        first = listedJobs();
        for (const InstalledJob& job : jobs_)
            if (job.resident && first[job.label] <= 0) return false;
        return true;
    }, kBootWait)) << zidevectl({"list"}).output;
    for (const InstalledJob& job : jobs_) {
        SCOPED_TRACE(job.label);
        // A job that ran once is gone from the list when it has ended.
        if (job.once) continue;
        ASSERT_TRUE(first.count(job.label));
        if (!job.resident && !job.followsFirstUnlock && !kUsedByTheFirstRegistryBuild.count(job.label)) {
            EXPECT_EQ(first[job.label], 0) << "an on-demand job runs before its first use";
        }
    }
    std::string log = readText(console());
    EXPECT_THAT(log, Not(HasSubstr("Skipping job file")));
    EXPECT_THAT(log, Not(HasSubstr("Could not start")));
    EXPECT_THAT(log, Not(HasSubstr("A launcher module failed to start")));

    // A host-link round trip through the multiplexer reaches brockeld; nothing resident ended
    // (crashed, or exited and was kept alive) on the way.
    ToolResult reply = queryTypeWhenUp({"--unix", multiplexerSocket()});
    EXPECT_EQ(reply.status, 0) << reply.output;
    for (const InstalledJob& job : jobs_) {
        if (job.resident) {
            EXPECT_THAT(exitsOf(job.label), IsEmpty()) << job.label;
        }
        if (job.once) {
            // Ran once, to a clean end.
            EXPECT_TRUE(waitUntil([&] { return !exitsOf(job.label).empty(); }, kBootWait)) << job.label;
            EXPECT_THAT(exitsOf(job.label), ElementsAre(HasSubstr("exited with status 0"))) << job.label;
        }
    }
}

struct Transport {
    const char* name;
    std::vector<std::string> (*arguments)(int port);
};

// brockeld takes network connections only while the device has them enabled: this one was
// left so by an earlier host.
TEST_F(BootedSystemTest, BrockeldAnswersTheHostOverLoopbackAndTheMultiplexer) {
    ASSERT_NO_FATAL_FAILURE(enableWirelessConnections());
    ASSERT_NO_FATAL_FAILURE(boot());
    const Transport transports[] = {
        {"IPv4 loopback", [](int port) { return std::vector<std::string>{"--tcp", std::to_string(port)}; }},
        {"multiplexer", [](int) { return std::vector<std::string>{"--unix", multiplexerSocket()}; }},
    };
    for (const Transport& transport : transports) {
        SCOPED_TRACE(transport.name);
        ToolResult reply = queryTypeWhenUp(transport.arguments(device_.hostLinkPort()));
        EXPECT_EQ(reply.status, 0) << reply.output;
        EXPECT_THAT(reply.output, HasSubstr("<string>com.tamsor.mobile.brockel</string>"));
    }
}

TEST_F(BootedSystemTest, OnDemandServicesStartOnFirstUse) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_EQ(pidOf("com.tamsor.platform.alerts"), 0);
    ToolResult alerts = run({WRIST_ALERT, "list"});
    EXPECT_EQ(alerts.status, 0) << alerts.output;
    EXPECT_GT(pidOf("com.tamsor.platform.alerts"), 0);

    // The migration daemon lists the installed migrators it would run.
    ASSERT_EQ(pidOf("com.tamsor.pivrantor"), 0);
    auto connection = platform::ipc::Connection::toService(std::string(platform::migration::kPivrantorServiceName));
    connection.setEventHandler([](common::Result<platform::ipc::Message>) {});
    connection.activate();
    common::Value request{common::Dictionary{}};
    request.set(std::string(platform::migration::kMessageIdKey),
                common::Value::int64(static_cast<std::int64_t>(platform::migration::PivrantorRequest::ListPlugins)));
    auto listed = connection.sendWithReplySync(std::move(request));
    connection.cancel();
    ASSERT_TRUE(listed) << listed.error().description();
    const common::Array* plugins = listed->body().arrayAt(platform::migration::kResultsKey);
    ASSERT_TRUE(plugins);
    EXPECT_THAT(*plugins, Not(IsEmpty()));
    std::error_code ec;
    for (const auto& entry : stdfs::directory_iterator(common::fs::hostPath("/System/Library/DataMigrationPlugins"), ec)) {
        std::string bundle = entry.path().filename().string();
        bool listedBundle = false;
        for (const common::Value& plugin : *plugins)
            if (plugin.string() && plugin.string()->find("(" + bundle) != std::string::npos) listedBundle = true;
        EXPECT_TRUE(listedBundle) << bundle << " is installed but not listed";
    }
}

TEST_F(BootedSystemTest, InterruptEndsEveryJobAndTheLauncher) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_TRUE(consoleShows("All plugins finished initializing"));
    ASSERT_EQ(run({WRIST_ALERT, "list"}).status, 0);
    ASSERT_THAT(platform::testkit::processesInRoot(device_.root()), Not(IsEmpty()));

    int status = interrupt();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_THAT(platform::testkit::processesInRoot(device_.root()), IsEmpty());
    // Each job ended by the termination signal, or on its own after handling it; none crashed
    // on the way out. The event-agent host ignores the signal by design and is killed after the
    // grace period.
    for (const InstalledJob& job : jobs_) {
        for (const std::string& exit : exitsOf(job.label)) {
            if (job.label == kOccurrelLabel) {
                EXPECT_TRUE(exit.ends_with(") was killed by signal KILL")) << exit;
            } else {
                EXPECT_TRUE(exit.ends_with(") was killed by signal TERM") || exit.ends_with(") exited with status 0")) << exit;
            }
        }
    }
}

}  // namespace

// The device as ./run brings it up: the whole build installed into a fresh root, booted with
// wrist-boot, met through the tools its users have, then ended with Ctrl-C. brockeld's TCP port
// is moved to a free one so the test never meets another test's device or a running ./run.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/core/Fd.h"
#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/ipc/Connection.h"
#include "platform/migration/PivrantorProtocol.h"
#include "platform/testkit/Processes.h"
#include "platform/testkit/Ports.h"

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
    void SetUp() override {
        // Jobs run as other users must reach their programs.
        stdfs::permissions(root_.path(), stdfs::perms(0755));
        ASSERT_NO_FATAL_FAILURE(installTheBuild());
        ASSERT_NO_FATAL_FAILURE(moveBrockeldTo(port_ = platform::testkit::freeLoopbackPort()));
        ASSERT_NO_FATAL_FAILURE(readInstalledJobs());
    }

    // As ./run does; ready once the control tool answers.
    void boot() {
        // A shorter grace period than the launcher's own: the event-agent host waits it out.
        boot_ = platform::testkit::spawn({WRIST_BOOT, "--root", root_.path().string(), "--", "--exit-timeout-ms", "2000"},
                                         {.output = console(), .newProcessGroup = true});
        ASSERT_GT(boot_, 0);
        ASSERT_TRUE(waitUntil([&] { return zidevectl({"list"}).status == 0; }, kBootWait)) << readText(console());
    }

    void TearDown() override {
        if (boot_ > 0) {
            ::kill(boot_, SIGINT);
            if (platform::testkit::waitForExit(boot_, kBootWait) == -1) ::kill(-boot_, SIGKILL);
        }
        for (pid_t stray : platform::testkit::processesInRoot(root_.path())) ::kill(stray, SIGKILL);
        if (HasFailure()) std::cerr << "console:\n" << readText(console());
    }

    stdfs::path console() const { return root_.path() / "console.log"; }

    ToolResult run(const std::vector<std::string>& args) {
        return platform::testkit::runTool(args, root_.path() / "tool.out");
    }
    ToolResult zidevectl(const std::vector<std::string>& args) {
        std::vector<std::string> all{WRIST_ZIDEVECTL};
        all.insert(all.end(), args.begin(), args.end());
        return run(all);
    }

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
    pid_t pidOf(const std::string& label) {
        auto jobs = listedJobs();
        auto found = jobs.find(label);
        return found == jobs.end() ? -1 : found->second;
    }

    bool consoleShows(std::string_view text, std::chrono::milliseconds timeout = kBootWait) {
        return waitUntil([&] { return readText(console()).find(text) != std::string::npos; }, timeout);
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
        writePlist(common::fs::hostPath("/private/var/root/Library/Brockel/data_ark.plist"),
                   common::Value(common::Dictionary{
                       {"com.tamsor.mobile.wireless_brockel-EnableWifiConnections", common::Value::int32(1)}}));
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

    int interrupt() {
        ::kill(boot_, SIGINT);
        int status = platform::testkit::waitForExit(boot_, kBootWait);
        if (status != -1) boot_ = 0;
        return status;
    }

    common::testing::TempDeviceRoot root_;
    std::vector<InstalledJob> jobs_;
    int port_ = 0;
    pid_t boot_ = 0;

private:
    // The whole build as `cmake --install` lays it out, once for every test of the run: into an
    // image beside the build (files already up to date are not copied again), linked into the
    // root. The build does not change during a run, so no linked file is rewritten under a test.
    void installTheBuild() {
        const stdfs::path image = stdfs::path(std::getenv("WRIST_BUILD_DIR")) / "tests/system/installed-device";
        {
            common::UniqueFd lock(::open((image.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
            ASSERT_TRUE(lock.valid());
            ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);
            const stdfs::path log = root_.path() / "install.log";
            pid_t install = platform::testkit::spawn({WRIST_CMAKE, "--install", std::getenv("WRIST_BUILD_DIR"), "--prefix", image.string()},
                                                     {.output = log});
            int status = platform::testkit::waitForExit(install, std::chrono::seconds(120));
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readText(log);
        }
        stdfs::copy(image, root_.path(),
                    stdfs::copy_options::recursive | stdfs::copy_options::create_hard_links | stdfs::copy_options::skip_existing);
    }

    void moveBrockeldTo(int port) {
        ASSERT_GT(port, 0);
        auto path = common::fs::hostPath(kBrockeldJob);
        auto job = common::plist::readFile(path);
        ASSERT_TRUE(job) << job.error().description();
        common::Value* sockets = job->find("Sockets");
        ASSERT_TRUE(sockets && sockets->dictionary());
        for (const char* name : {"MyIPv4Socket", "MyIPv6Socket"}) {
            common::Value* socket = sockets->find(name);
            ASSERT_TRUE(socket) << name;
            socket->set("SockServiceName", common::Value(std::to_string(port)));
        }
        // A new file: the installed one is linked to the image.
        stdfs::remove(path);
        writePlist(path, *job);
    }

    void writePlist(const stdfs::path& path, const common::Value& value) {
        auto bytes = common::plist::writeXml(value);
        ASSERT_TRUE(bytes);
        stdfs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    }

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
    ASSERT_THAT(jobs_, Not(IsEmpty()));
    ASSERT_NO_FATAL_FAILURE(boot());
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
        if (!job.resident && !job.followsFirstUnlock) {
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
        ToolResult reply = queryTypeWhenUp(transport.arguments(port_));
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
    ASSERT_THAT(platform::testkit::processesInRoot(root_.path()), Not(IsEmpty()));

    int status = interrupt();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_THAT(platform::testkit::processesInRoot(root_.path()), IsEmpty());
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

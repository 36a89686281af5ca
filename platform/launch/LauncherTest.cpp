// The launcher as a real process on a temporary device root, driven through connections,
// submissions and the control tool.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "common/core/Fd.h"
#include "common/value/Value.h"
#include "platform/ipc/Entitlements.h"
#include "platform/ipc/ServiceDirectory.h"
#include "platform/launch/Launch.h"
#include "platform/launch/LaunchProtocol.h"
#include "platform/launch/NamedSemaphore.h"
#include "platform/testkit/LauncherFixture.h"
#include "platform/testkit/Processes.h"

namespace platform::launch::testing {
namespace {

using common::Dictionary;
using testkit::LauncherFixture;
using testkit::linesOf;
using testkit::processAlive;
using testkit::readText;
using testkit::waitForExit;
using testkit::waitUntil;
using common::UniqueFd;
using common::Value;

class LauncherTest : public LauncherFixture {};

TEST_F(LauncherTest, StartsAJobOnItsFirstConnectionAndTellsItItIsManaged) {
    writeJob("com.example.echo", {"serve", "com.example.echo"}, {{"MachServices", Value(services({"com.example.echo"}))}});
    startLauncher();
    EXPECT_EQ(listedPid("com.example.echo"), 0);

    auto reply = askOnce("com.example.echo", "whoami");
    ASSERT_TRUE(reply) << reply.error().description();
    EXPECT_EQ(reply->body().boolAt("managed"), true);
    EXPECT_EQ(*reply->body().stringAt("session"), "System");
    EXPECT_EQ(*reply->body().stringAt("label"), "com.example.echo");
    auto pid = static_cast<pid_t>(*reply->body().int64At("pid"));
    EXPECT_EQ(listedPid("com.example.echo"), pid);
    EXPECT_NE(tool({"list"}).output.find("running\tcom.example.echo"), std::string::npos);

    auto managed = managedJobOf(pid);
    ASSERT_TRUE(managed);
    EXPECT_EQ(*managed, std::optional<std::string>("com.example.echo"));
    EXPECT_EQ(*managedJobOf(::getpid()), std::nullopt);
    auto details = managedJobDetailsOf(pid);
    ASSERT_TRUE(details && *details);
    EXPECT_EQ((*details)->serviceNames, std::vector<std::string>{"com.example.echo"});
}

TEST_F(LauncherTest, LoadsBinaryJobFilesAndAgentsInTheirSession) {
    writeJob("com.example.agent", {"serve", "com.example.agent"}, {{"MachServices", Value(services({"com.example.agent"}))}},
             "/System/Library/ZideveAgents", common::plist::Format::Binary);
    startLauncher({"--agent-session", "LoginWindow"});
    auto reply = askOnce("com.example.agent", "whoami");
    ASSERT_TRUE(reply) << reply.error().description();
    EXPECT_EQ(*reply->body().stringAt("session"), "LoginWindow");
}

TEST_F(LauncherTest, StartsACrashedJobAgainOnTheNextConnection) {
    writeJob("com.example.echo", {"serve", "com.example.echo"}, {{"MachServices", Value(services({"com.example.echo"}))}});
    startLauncher();
    auto first = askOnce("com.example.echo", "whoami");
    ASSERT_TRUE(first);
    auto firstPid = static_cast<pid_t>(*first->body().int64At("pid"));
    EXPECT_FALSE(askOnce("com.example.echo", "crash"));
    ASSERT_TRUE(waitUntil([&] { return !processAlive(firstPid) && listedPid("com.example.echo") == 0; }));
    // Killed by SIGABRT, as the list shows.
    EXPECT_NE(tool({"list"}).output.find("-\t-6\twaiting\tcom.example.echo"), std::string::npos) << tool({"list"}).output;

    auto second = askOnce("com.example.echo", "whoami");
    ASSERT_TRUE(second) << second.error().description();
    EXPECT_NE(static_cast<pid_t>(*second->body().int64At("pid")), firstPid);
}

TEST_F(LauncherTest, RunAtLoadAndKeepAliveStartWithoutAConnection) {
    auto runAtLoad = root() / "run-at-load.marks";
    auto keptAlive = root() / "kept-alive.marks";
    writeJob("com.example.atload", {"--mark", runAtLoad, "serve", "com.example.atload"},
             {{"MachServices", Value(services({"com.example.atload"}))}, {"RunAtLoad", Value(true)}});
    writeJob("com.example.alive", {"--mark", keptAlive, "serve", "com.example.alive"},
             {{"MachServices", Value(services({"com.example.alive"}))}, {"KeepAlive", Value(true)}});
    startLauncher();
    ASSERT_TRUE(waitUntil([&] { return linesOf(runAtLoad).size() == 1 && linesOf(keptAlive).size() == 1; }));

    // Ended, the kept-alive job comes back by itself; the other waits for a connection.
    EXPECT_EQ(tool({"kill", "com.example.alive", "KILL"}).status, 0);
    EXPECT_EQ(tool({"kill", "com.example.atload", "KILL"}).status, 0);
    ASSERT_TRUE(waitUntil([&] { return linesOf(keptAlive).size() == 2; }));
    EXPECT_NE(linesOf(keptAlive)[0], linesOf(keptAlive)[1]);
    ASSERT_TRUE(waitUntil([&] { return listedPid("com.example.atload") == 0; }));
    EXPECT_EQ(linesOf(runAtLoad).size(), 1u);
}

TEST_F(LauncherTest, APathStateJobIsKeptAliveOnlyWhileItsPathIsAsAsked) {
    const auto marks = root() / "path-state.marks";
    const auto marker = root() / "private/var/run/keep-me";
    std::filesystem::create_directories(marker.parent_path());
    std::ofstream(marker).close();
    writeJob("com.example.pathstate", {"--mark", marks, "serve", "com.example.pathstate"},
             {{"MachServices", Value(services({"com.example.pathstate"}))},
              {"KeepAlive", Value(common::Dictionary{{"PathState", common::Dictionary{{"/private/var/run/keep-me", true}}}})}});
    startLauncher();
    // The marker is there: started at load, and again after it dies.
    ASSERT_TRUE(waitUntil([&] { return linesOf(marks).size() == 1; }));
    EXPECT_EQ(tool({"kill", "com.example.pathstate", "KILL"}).status, 0);
    ASSERT_TRUE(waitUntil([&] { return linesOf(marks).size() == 2; }));
    // Without the marker a dead job stays dead until asked for.
    std::filesystem::remove(marker);
    EXPECT_EQ(tool({"kill", "com.example.pathstate", "KILL"}).status, 0);
    ASSERT_TRUE(waitUntil([&] { return listedPid("com.example.pathstate") == 0; }));
    EXPECT_EQ(linesOf(marks).size(), 2u);
    ASSERT_TRUE(askOnce("com.example.pathstate", "whoami"));
    EXPECT_EQ(linesOf(marks).size(), 3u);
}

TEST_F(LauncherTest, EndsIdleJobsButNotOnesHoldingATransaction) {
    for (const char* label : {"com.example.idle", "com.example.busy"})
        writeJob(label, {"serve", label}, {{"MachServices", Value(services({label}))}, {"EnableTransactions", Value(true)}});
    startLauncher();
    auto idle = askOnce("com.example.idle", "whoami");
    auto busy = connect("com.example.busy");
    ASSERT_TRUE(idle && ask(busy, "whoami"));
    auto busyPid = listedPid("com.example.busy");
    ASSERT_TRUE(ask(busy, "hold"));
    busy.cancel();
    EXPECT_EQ(tool({"idle-state", "com.example.busy"}).output.rfind("Transactions\t1\nConnections\t", 0), 0u);

    ASSERT_TRUE(waitUntil([&] { return listedPid("com.example.idle") == 0; }));
    EXPECT_FALSE(processAlive(static_cast<pid_t>(*idle->body().int64At("pid"))));
    // Asked at least as often as the idle job, the busy one still runs.
    EXPECT_EQ(listedPid("com.example.busy"), busyPid);

    ASSERT_TRUE(askOnce("com.example.busy", "release"));
    ASSERT_TRUE(waitUntil([&] { return listedPid("com.example.busy") == 0; }));
}

TEST_F(LauncherTest, RunsAJobAsTheUserItNames) {
    writeJob("com.example.mobile", {"serve", "com.example.mobile"},
             {{"MachServices", Value(services({"com.example.mobile"}))}, {"UserName", Value("mobile")}});
    startLauncher();
    auto reply = askOnce("com.example.mobile", "whoami");
    ASSERT_TRUE(reply) << reply.error().description();
    EXPECT_EQ(reply->body().int64At("uid"), 501);
}

TEST_F(LauncherTest, SetsTheDescriptorLimitsTheJobAsksFor) {
    writeJob("com.example.files", {"serve", "com.example.files"},
             {{"MachServices", Value(services({"com.example.files"}))},
              {"SoftResourceLimits", Value(Dictionary{{"NumberOfFiles", Value(300)}})},
              {"HardResourceLimits", Value(Dictionary{{"NumberOfFiles", Value(400)}})}});
    writeJob("com.example.toomany", {"serve", "com.example.toomany"},
             {{"MachServices", Value(services({"com.example.toomany"}))},
              {"SoftResourceLimits", Value(Dictionary{{"NumberOfFiles", Value(500)}})},
              {"HardResourceLimits", Value(Dictionary{{"NumberOfFiles", Value(400)}})}});
    startLauncher();
    auto reply = askOnce("com.example.files", "whoami");
    ASSERT_TRUE(reply) << reply.error().description();
    EXPECT_EQ(reply->body().int64At("openFiles"), 300);
    EXPECT_EQ(reply->body().int64At("openFilesMax"), 400);
    // A soft limit above the hard one is lowered to it.
    auto capped = askOnce("com.example.toomany", "whoami");
    ASSERT_TRUE(capped) << capped.error().description();
    EXPECT_EQ(capped->body().int64At("openFiles"), 400);
}

struct EntitlementCase {
    const char* name;
    uid_t jobFileOwner;
    const char* expected;
    friend void PrintTo(const EntitlementCase& c, std::ostream* os) { *os << c.name; }
};

class LauncherEntitlementTest : public LauncherFixture, public ::testing::WithParamInterface<EntitlementCase> {};

// The job record's entitlements reach the service's view of its peer, but only from a job
// file of the device's owner; a process never grants itself any.
TEST_P(LauncherEntitlementTest, JobRecordEntitlementsReachThePeerIdentity) {
    auto result = root() / "client.result";
    writeJob("com.example.guarded", {"serve", "com.example.guarded"}, {{"MachServices", Value(services({"com.example.guarded"}))}});
    auto clientFile = writeJob("com.example.client", {"client", "com.example.guarded", result},
                               {{"RunAtLoad", Value(true)},
                                {"Entitlements", Value(Dictionary{{"com.example.launch.allowed", Value(true)}})}});
    ASSERT_EQ(::chown(clientFile.c_str(), GetParam().jobFileOwner, 0), 0);
    startLauncher();
    ASSERT_TRUE(waitUntil([&] { return !readText(result).empty(); }));
    EXPECT_EQ(readText(result), GetParam().expected);

    auto mine = askOnce("com.example.guarded", "guarded");
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->body().boolAt("ok"), false);
}

INSTANTIATE_TEST_SUITE_P(Owners, LauncherEntitlementTest,
                         ::testing::Values(EntitlementCase{"RootOwnedFile", 0, "allowed"},
                                           EntitlementCase{"MobileOwnedFile", 501, "refused"}),
                         [](const auto& info) { return info.param.name; });

// A daemon running as a user of its own cannot read a root or mobile client's executable: the
// launcher's record tells it what the manifest grants the client's program, for job files and
// submitted jobs alike, and a copy of the same program without a grant has none.
TEST_F(LauncherTest, ADaemonOfAnyUserKnowsItsClientsEntitlementsFromTheManifest) {
    constexpr const char* kEntitled = "/usr/local/bin/example-entitled-client";
    const auto entitled = host(kEntitled);
    std::filesystem::create_directories(entitled.parent_path());
    std::filesystem::copy_file(host(testkit::kSampleJob), entitled);
    ASSERT_TRUE(ipc::grantEntitlementsForTesting(kEntitled, {{"com.example.launch.allowed", Value(true)}}));
    std::filesystem::permissions(root(), std::filesystem::perms::all);  // the clients write their results here
    writeJob("com.example.guarded", {"serve", "com.example.guarded"},
             {{"MachServices", Value(services({"com.example.guarded"}))}, {"UserName", Value("_kestord")}});
    const auto fileClientResult = root() / "file-client.result";
    ASSERT_TRUE(device_.writeJob("com.example.file-client",
                                 {{"ProgramArguments", Value(common::Array{Value(kEntitled), Value("client"), Value("com.example.guarded"),
                                                                            Value(fileClientResult.string())})},
                                  {"RunAtLoad", Value(true)},
                                  {"UserName", Value("mobile")}}));
    startLauncher();
    auto whoami = askOnce("com.example.guarded", "whoami");
    ASSERT_TRUE(whoami) << whoami.error().description();
    ASSERT_EQ(whoami->body().int64At("uid"), 33);

    struct Case {
        const char* label;
        std::string program;
        const char* user;
        const char* expected;
    } cases[] = {
        {"com.example.root-client", kEntitled, "root", "allowed"},
        {"com.example.mobile-client", kEntitled, "mobile", "allowed"},
        {"com.example.plain-client", std::string(testkit::kSampleJob), "mobile", "refused"},
    };
    for (const Case& c : cases) {
        auto result = root() / (std::string(c.label) + ".result");
        JobSubmission job;
        job.label = c.label;
        job.programArguments = {c.program, "client", "com.example.guarded", result.string()};
        job.userName = c.user;
        ASSERT_TRUE(submitJob(job)) << c.label;
        ASSERT_TRUE(waitUntil([&] { return !readText(result).empty(); })) << c.label;
        EXPECT_EQ(readText(result), c.expected) << c.label;
    }
    // A job file naming the entitled program needs no entitlements of its own.
    ASSERT_TRUE(waitUntil([&] { return !readText(fileClientResult).empty(); }));
    EXPECT_EQ(readText(fileClientResult), "allowed");
}

TEST_F(LauncherTest, SubmittedOneShotJobRunsOnceAndIsRemoved) {
    startLauncher();
    auto marks = root() / "oneshot.marks";
    JobSubmission job;
    job.label = "com.example.oneshot";
    job.programArguments = {std::string(testkit::kSampleJob), "--mark", marks.string(), "exit", "0"};
    ASSERT_TRUE(submitJob(job));
    ASSERT_TRUE(waitUntil([&] { return listedPid("com.example.oneshot") == -1; }));
    EXPECT_EQ(linesOf(marks).size(), 1u);
    EXPECT_NE(readText(logPath()).find("Unloaded com.example.oneshot"), std::string::npos);
}

TEST_F(LauncherTest, SubmittedJobWithAServiceStartsOnDemandOnce) {
    startLauncher();
    JobSubmission job;
    job.label = "com.example.submitted";
    job.programArguments = {std::string(testkit::kSampleJob), "serve", "com.example.submitted"};
    job.serviceNames = {"com.example.submitted"};
    job.environment = {{"EXAMPLE", "1"}};
    ASSERT_TRUE(submitJob(job));
    EXPECT_EQ(listedPid("com.example.submitted"), 0);
    auto reply = askOnce("com.example.submitted", "whoami");
    ASSERT_TRUE(reply) << reply.error().description();
    EXPECT_EQ(*reply->body().stringAt("label"), "com.example.submitted");
    EXPECT_FALSE(submitJob(job));  // the label is taken while it runs

    EXPECT_FALSE(askOnce("com.example.submitted", "quit"));
    ASSERT_TRUE(waitUntil([&] { return listedPid("com.example.submitted") == -1; }));
    EXPECT_FALSE(std::filesystem::exists(*ipc::serviceSocketPath("com.example.submitted")));
}

TEST_F(LauncherTest, RefusesSubmissionsFromUnprivilegedClients) {
    auto result = root() / "submit.result";
    writeJob("com.example.submitter", {"submit", "com.example.sneaky", result},
             {{"RunAtLoad", Value(true)}, {"UserName", Value("mobile")}});
    std::filesystem::permissions(root(), std::filesystem::perms::all);  // the job writes its result here
    startLauncher();
    ASSERT_TRUE(waitUntil([&] { return !readText(result).empty(); }));
    EXPECT_EQ(readText(result), std::to_string(common::Error::posix(EPERM).code()));
    EXPECT_EQ(listedPid("com.example.sneaky"), -1);
}

TEST_F(LauncherTest, MultipleInstancesGetAProcessEach) {
    writeJob("com.example.xpc", {"serve", "com.example.xpc"},
             {{"MachServices", Value(services({"com.example.xpc"}))}, {"MultipleInstances", Value(true)}});
    startLauncher();
    auto pidOf = [&](const common::Uuid& instance) -> pid_t {
        auto connection = connectToInstance("com.example.xpc", instance);
        EXPECT_TRUE(connection) << connection.error().description();
        if (!connection) return -1;
        connection->setEventHandler([](common::Result<ipc::Message>) {});
        connection->activate();
        auto reply = ask(*connection, "whoami");
        connection->cancel();
        return reply ? static_cast<pid_t>(*reply->body().int64At("pid")) : -1;
    };
    auto a = common::Uuid::random(), b = common::Uuid::random();
    pid_t first = pidOf(a), second = pidOf(b);
    EXPECT_GT(first, 0);
    EXPECT_GT(second, 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(pidOf(a), first);
}

TEST_F(LauncherTest, ShutdownEndsEveryJobEvenOneIgnoringSigterm) {
    auto polite = root() / "polite.marks", stubborn = root() / "stubborn.marks";
    writeJob("com.example.polite", {"--mark", polite, "serve", "com.example.polite"},
             {{"MachServices", Value(services({"com.example.polite"}))}, {"RunAtLoad", Value(true)}});
    writeJob("com.example.stubborn", {"--mark", stubborn, "--ignore-term", "serve", "com.example.stubborn"},
             {{"MachServices", Value(services({"com.example.stubborn"}))}, {"KeepAlive", Value(true)}});
    startLauncher();
    ASSERT_TRUE(waitUntil([&] { return linesOf(polite).size() == 1 && linesOf(stubborn).size() == 1; }));
    pid_t pids[] = {std::stoi(linesOf(polite)[0]), std::stoi(linesOf(stubborn)[0])};

    int status = stopLauncher();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (pid_t pid : pids) EXPECT_FALSE(processAlive(pid)) << pid;
    std::string log = readText(logPath());
    EXPECT_NE(log.find("com.example.stubborn did not exit after SIGTERM"), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(*ipc::serviceSocketPath("com.example.polite")));
}

// While the launcher ends, a job that is not running never starts again: its clients, the
// ending jobs among them, fail at once instead of waiting for the launcher to be gone.
TEST_F(LauncherTest, DuringShutdownClientsOfJobsThatAreNotRunningFailAtOnce) {
    auto polite = root() / "polite.marks", stubborn = root() / "stubborn.marks";
    writeJob("com.example.polite", {"--mark", polite, "serve", "com.example.polite"},
             {{"MachServices", Value(services({"com.example.polite"}))}, {"RunAtLoad", Value(true)}});
    writeJob("com.example.stubborn", {"--mark", stubborn, "--ignore-term", "serve", "com.example.stubborn"},
             {{"MachServices", Value(services({"com.example.stubborn"}))}, {"RunAtLoad", Value(true)}});
    writeJob("com.example.idle", {"serve", "com.example.idle"}, {{"MachServices", Value(services({"com.example.idle"}))}});
    // The stubborn job holds the shutdown open until the test kills it (or, should the clients
    // wait, until the launcher does).
    startLauncher({"--exit-timeout-ms", "20000"});
    ASSERT_TRUE(waitUntil([&] { return linesOf(polite).size() == 1 && linesOf(stubborn).size() == 1; }));
    const pid_t politePid = std::stoi(linesOf(polite)[0]), stubbornPid = std::stoi(linesOf(stubborn)[0]);

    ASSERT_EQ(::kill(launcherPid(), SIGTERM), 0);
    const std::string exited = "com.example.polite (pid " + std::to_string(politePid) + ") was killed by signal TERM";
    ASSERT_TRUE(waitUntil([&] { return readText(logPath()).find(exited) != std::string::npos; }));
    EXPECT_FALSE(askOnce("com.example.polite", "whoami"));
    EXPECT_FALSE(askOnce("com.example.idle", "whoami"));
    EXPECT_TRUE(processAlive(stubbornPid)) << "the clients waited for the launcher to end";

    ::kill(stubbornPid, SIGKILL);
    int status = stopLauncher();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(LauncherTest, SkipsAMalformedJobFileWithALogLine) {
    std::ofstream(host(testkit::kZideveDaemons) / "broken.plist") << "<plist><dict><key>Label</key>";
    writeJob("com.example.nolabel", {"exit", "0"}, {{"RunAtLoad", Value("yes")}});
    writeJob("com.example.echo", {"serve", "com.example.echo"}, {{"MachServices", Value(services({"com.example.echo"}))}});
    startLauncher();
    std::string log = readText(logPath());
    EXPECT_NE(log.find("Skipping job file /System/Library/ZideveDaemons/broken.plist"), std::string::npos) << log;
    EXPECT_NE(log.find("Skipping job file /System/Library/ZideveDaemons/com.example.nolabel.plist"), std::string::npos) << log;
    EXPECT_EQ(listedPid("com.example.echo"), 0);
    EXPECT_EQ(listedPid("com.example.nolabel"), -1);
    EXPECT_TRUE(askOnce("com.example.echo", "whoami"));
}

TEST_F(LauncherTest, ServesNamedSocketsLikeServices) {
    writeJob("com.example.sockets", {"serve", "com.example.plain", "com.example.placed"},
             {{"Sockets", Value(Dictionary{{"com.example.plain", Value(Dictionary{})},
                                           {"com.example.placed", Value(Dictionary{{"SockPathName", Value("/var/run/placed")}})}})}});
    startLauncher();
    EXPECT_TRUE(std::filesystem::exists(host("/var/run/placed")));
    auto reply = askOnce("com.example.plain", "whoami");
    ASSERT_TRUE(reply) << reply.error().description();
    EXPECT_EQ(*reply->body().stringAt("label"), "com.example.sockets");
}

// A free loopback TCP port for a job file to name.
std::uint16_t freeLoopbackPort() {
    UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    return ntohs(address.sin_port);
}

TEST_F(LauncherTest, TheFirstTcpConnectionStartsTheJobWhichReceivesIt) {
    const std::uint16_t port = freeLoopbackPort();
    writeJob("com.example.tcp", {"accept", "web"},
             {{"Sockets", Value(Dictionary{{"web", Value(Dictionary{{"SockFamily", Value("IPv4")},
                                                                    {"SockNodeName", Value("127.0.0.1")},
                                                                    {"SockServiceName", Value(std::to_string(port))}})}})}});
    startLauncher();
    EXPECT_EQ(listedPid("com.example.tcp"), 0);

    UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    std::string received;
    char buffer[64];
    for (ssize_t n; (n = ::read(client.get(), buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<std::size_t>(n));
    EXPECT_EQ(received, "com.example.tcp\n");
}

TEST_F(LauncherTest, SkipsAJobWhoseSocketIsNotOnLoopback) {
    writeJob("com.example.wide", {"accept", "web"},
             {{"Sockets", Value(Dictionary{{"web", Value(Dictionary{{"SockFamily", Value("IPv4")},
                                                                    {"SockNodeName", Value("0.0.0.0")},
                                                                    {"SockServiceName", Value("0")}})}})}});
    startLauncher();
    EXPECT_EQ(listedPid("com.example.wide"), -1);
    EXPECT_NE(readText(logPath()).find("SockNodeName must be a loopback address"), std::string::npos);
}

// A job whose program cannot run fails its clients instead of leaving them waiting.
TEST_F(LauncherTest, AJobThatCannotStartFailsItsClients) {
    common::Dictionary keys{{"MachServices", Value(services({"com.example.missing"}))}};
    keys["Program"] = Value("/usr/libexec/does-not-exist");
    writeJob("com.example.missing", {}, keys);
    startLauncher();
    EXPECT_FALSE(askOnce("com.example.missing", "whoami"));
    EXPECT_NE(readText(logPath()).find("Could not start com.example.missing on demand"), std::string::npos);
    EXPECT_EQ(listedPid("com.example.missing"), 0);
}

TEST_F(LauncherTest, WritesEachJobsOutputToItsOwnLog) {
    writeJob("com.example.noisy", {"serve", ".."}, {{"RunAtLoad", Value(true)}});
    startLauncher({"--job-logs"});
    auto log = ipc::serviceDirectory().parent_path() / "logs" / "com.example.noisy.log";
    ASSERT_TRUE(waitUntil([&] { return readText(log).find("not a service name: ..") != std::string::npos; })) << readText(log);
    ASSERT_TRUE(waitUntil([&] { return tool({"list"}).output.find("-\t3\twaiting\tcom.example.noisy") != std::string::npos; }));
    EXPECT_EQ(readText(logPath()).find("not a service name"), std::string::npos);
}

TEST_F(LauncherTest, ControlToolLoadsStartsStopsAndUnloads) {
    startLauncher();
    auto marks = root() / "loaded.marks";
    writeJob("com.example.later", {"--mark", marks, "serve", "com.example.later"},
             {{"MachServices", Value(services({"com.example.later"}))}});
    auto loaded = tool({"load", std::string(testkit::kZideveDaemons) + "/com.example.later.plist"});
    EXPECT_EQ(loaded.status, 0) << loaded.output;
    EXPECT_EQ(listedPid("com.example.later"), 0);
    EXPECT_EQ(tool({"start", "com.example.later"}).status, 0);
    ASSERT_TRUE(waitUntil([&] { return listedPid("com.example.later") > 0; }));
    EXPECT_EQ(tool({"stop", "com.example.later"}).status, 0);
    ASSERT_TRUE(waitUntil([&] { return listedPid("com.example.later") == 0; }));
    EXPECT_EQ(tool({"unload", "com.example.later"}).status, 0);
    EXPECT_EQ(listedPid("com.example.later"), -1);
    EXPECT_EQ(tool({"start", "com.example.nothing"}).status, 1);

    auto sent = tool({"send", std::string(protocol::kServiceName), R"({"Request":"ManagedProcess","Pid":1})"});
    EXPECT_EQ(sent.status, 0);
    EXPECT_NE(sent.output.find("\"Managed\":false"), std::string::npos) << sent.output;
}

TEST_F(LauncherTest, RefusesASecondLauncherOnTheSameRoot) {
    startLauncher();
    auto second = testkit::spawn({testkit::launcherProgram()}, {.output = root() / "second.log", .newProcessGroup = false});
    int status = waitForExit(second);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(tool({"list"}).status, 0);
}

}  // namespace
}  // namespace platform::launch::testing

namespace platform::launch::testing {
namespace {

using common::Value;

class LauncherSandboxTest : public LauncherTest {
protected:
    // The stand-in container manager answering with `status`, and a job naming containers.
    void writeJobs(int status) {
        writeJob("com.example.containers", {"upcall-server", std::to_string(status)},
                 {{"MachServices", Value(services({"com.tamsor.holletd.upcall"}))}});
        common::Dictionary stanza{{"ContainerID", Value("com.example.app")},
                                  {"PersonaID", Value::uint32(501)},
                                  {"ApplicationGroups", Value(common::Array{Value("g.b"), Value("g.a")})}};
        writeJob("com.example.sandboxed", {"env", environment_.string()},
                 {{"_SandboxContainer", Value(std::move(stanza))}, {"RunAtLoad", Value(true)}});
    }
    std::filesystem::path environment_ = root() / "sandboxed.env";
};

TEST_F(LauncherSandboxTest, AJobNamingContainersStartsWithThePathsTheUpcallAnswered) {
    writeJobs(1);
    startLauncher();
    ASSERT_TRUE(waitUntil([&] { return readText(environment_).find("TMPDIR=") != std::string::npos; })) << readText(logPath());
    const std::string env = readText(environment_);
    const std::string data = "/private/var/mobile/Containers/Data/Application/com.example.app";
    EXPECT_NE(env.find("HOME=" + host("/private/var/mobile").string() + "\n"), std::string::npos) << env;
    EXPECT_NE(env.find("TMPDIR=" + host(data + "/tmp").string() + "\n"), std::string::npos) << env;
    EXPECT_NE(env.find("WRIST_SANDBOX_DATA_CONTAINER=" + data + "\n"), std::string::npos) << env;
    EXPECT_NE(env.find("WRIST_SANDBOX_APP_GROUP_0=g.a=/private/var/mobile/Containers/Shared/AppGroup/g.a\n"),
              std::string::npos) << env;
    EXPECT_NE(env.find("WRIST_SANDBOX_APP_GROUP_1=g.b="), std::string::npos) << env;
}

TEST_F(LauncherSandboxTest, AStatusOtherThanOneRefusesTheStart) {
    writeJobs(0);
    startLauncher();
    ASSERT_TRUE(waitUntil([&] {
        return readText(logPath()).find("Refusing to start com.example.sandboxed: the container manager's status is 0") !=
               std::string::npos;
    })) << readText(logPath());
    EXPECT_FALSE(std::filesystem::exists(environment_));
}

TEST_F(LauncherSandboxTest, CraftedUpcallsGoOutAsTheKernelsAndTheAnswerIsPrinted) {
    writeJobs(1);
    startLauncher();
    auto answered = tool({"upcall", R"({"Items": [{"Key": 1, "String": "com.example.crafted"}]})"});
    EXPECT_EQ(answered.status, 0) << answered.output;
    EXPECT_NE(answered.output.find("\"DataContainer\":\"/private/var/mobile/Containers/Data/Application/com.example.crafted\""),
              std::string::npos) << answered.output;
    // The stand-in drops a request without memory unanswered.
    auto dropped = tool({"upcall", R"({"Memory": false})"});
    EXPECT_NE(dropped.output.find("\"Answered\":false"), std::string::npos) << dropped.output;
}

TEST_F(LauncherTest, ALauncherStartIsABootForNamedSemaphores) {
    ASSERT_TRUE(createNamedSemaphore("com.example.once", 0444, 0));
    EXPECT_TRUE(namedSemaphoreExists("com.example.once"));
    EXPECT_FALSE(createNamedSemaphore("a/b", 0444, 0));
    startLauncher();
    EXPECT_FALSE(namedSemaphoreExists("com.example.once"));
}

}  // namespace
}  // namespace platform::launch::testing

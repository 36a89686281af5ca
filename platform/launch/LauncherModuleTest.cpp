// A module inside the launcher, run in this process: what the services let it see and do.
#include <future>

#include "platform/dispatch/Semaphore.h"
#include "platform/testkit/LauncherFixture.h"
#include "platform/testkit/Processes.h"
#include "platform/launch/launcher/Launcher.h"

namespace platform::launch::testing {
namespace {

using common::Dictionary;
using testkit::LauncherFixture;
using testkit::linesOf;
using testkit::waitUntil;
using common::Value;

class RecordingModule final : public LauncherModule, public JobObserver {
public:
    common::Result<void> start(LauncherServices& services) override {
        services_ = &services;
        services.addObserver(this);
        TRY(services.addControlCommand("greet", "<name>", [](std::vector<std::string> arguments, const ipc::Peer&,
                                                             common::OnceCallback<void(CommandOutput)> done) {
            std::move(done)(CommandOutput{0, "hello " + (arguments.empty() ? std::string("?") : arguments[0]) + "\n"});
        }));
        TRY_ASSIGN(listener_, services.serveService("com.example.module"));
        listener_.setConnectionHandler(services.queue(), [queue = services.queue()](ipc::Connection peer) {
            peer.setTargetQueue(queue);
            peer.setEventHandler([](common::Result<ipc::Message> event) {
                if (!event) return;
                if (auto reply = event->createReply()) {
                    reply->body().set("from", Value("module"));
                    std::move(*reply).send();
                }
            });
            peer.activate();
        });
        listener_.activate();
        return {};
    }
    void stop() override {
        services_->removeObserver(this);
        events.push_back("stopped");
    }

    void jobStarted(const JobSnapshot& job) override { events.push_back("started " + job.label); }
    void jobStopping(const JobSnapshot& job) override { events.push_back("stopping " + job.label); }
    void jobExited(const JobSnapshot& job) override { events.push_back("exited " + job.label); }

    LauncherServices* services_ = nullptr;
    ipc::Listener listener_;
    std::vector<std::string> events;  // on the launcher's queue
};

class LauncherModuleTest : public LauncherFixture {
protected:
    void startInProcess() {
        auto module = std::make_unique<RecordingModule>();
        module_ = module.get();
        std::vector<std::unique_ptr<LauncherModule>> modules;
        modules.push_back(std::move(module));
        auto started = queue_.syncValue([&] { return launcher_->start(std::move(modules)); });
        ASSERT_TRUE(started) << started.error().description();
    }
    void TearDown() override {
        if (!shutDown_) shutDown();
        LauncherFixture::TearDown();
    }

    void shutDown() {
        shutDown_ = true;
        Semaphore done;
        queue_.async([&] { launcher_->shutdown([&] { done.signal(); }); });
        EXPECT_TRUE(done.waitFor(std::chrono::seconds(10)));
    }

    static LauncherOptions quickOptions() {
        LauncherOptions options;
        options.throttle = std::chrono::milliseconds(20);
        return options;
    }

    Queue queue_ = Queue::serial("launcher-under-test");
    // Never deleted: like the daemon's, its queue may still hold its timers when the test ends.
    Launcher* launcher_ = new Launcher(queue_, quickOptions());
    RecordingModule* module_ = nullptr;
    bool shutDown_ = false;
};

// Jobs still talk to the modules (the brokers) while they end, so a module stops last.
TEST_F(LauncherModuleTest, AtShutdownModulesStopOnlyAfterEveryJobHasEnded) {
    writeJob("com.example.resident", {"serve", "com.example.resident"},
             {{"MachServices", Value(services({"com.example.resident"}))}, {"RunAtLoad", Value(true)}});
    startInProcess();
    ASSERT_TRUE(waitUntil([&] { return listedPid("com.example.resident") > 0; }));
    shutDown();
    auto seen = queue_.syncValue([&] { return module_->events; });
    EXPECT_EQ(seen, (std::vector<std::string>{"started com.example.resident", "stopping com.example.resident",
                                              "exited com.example.resident", "stopped"}));
}

TEST_F(LauncherModuleTest, ModulesSeeJobsStartThemAndExtendTheTool) {
    Dictionary events{{"com.example.stream", Value(Dictionary{{"wake", Value(Dictionary{})}})}};
    writeJob("com.example.evented", {"serve", "com.example.evented"},
             {{"MachServices", Value(services({"com.example.evented"}))}, {"LaunchEvents", Value(events)}});
    startInProcess();

    auto listed = queue_.syncValue([&] { return module_->services_->jobs(); });
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].state, JobState::Waiting);
    EXPECT_EQ(listed[0].launchEvents, Value(events));
    EXPECT_EQ(listed[0].serviceNames, std::vector<std::string>{"com.example.evented"});

    std::promise<common::Result<pid_t>> checkedIn;
    queue_.async([&] {
        module_->services_->startJob("com.example.evented", [&](common::Result<pid_t> pid) { checkedIn.set_value(pid); });
    });
    auto future = checkedIn.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto pid = future.get();
    ASSERT_TRUE(pid) << pid.error().description();
    EXPECT_EQ(listedPid("com.example.evented"), *pid);

    std::promise<common::Result<pid_t>> unknown;
    queue_.async([&] { module_->services_->startJob("com.example.none", [&](common::Result<pid_t> r) { unknown.set_value(r); }); });
    EXPECT_FALSE(unknown.get_future().get());

    EXPECT_EQ(tool({"greet", "module"}).output, "hello module\n");
    auto sent = tool({"send", "com.example.module", "{}"});
    EXPECT_NE(sent.output.find("\"from\":\"module\""), std::string::npos) << sent.output;

    EXPECT_EQ(tool({"kill", "com.example.evented", "KILL"}).status, 0);
    ASSERT_TRUE(waitUntil([&] { return listedPid("com.example.evented") == 0; }));
    auto seen = queue_.syncValue([&] { return module_->events; });
    EXPECT_EQ(seen, (std::vector<std::string>{"started com.example.evented", "exited com.example.evented"}));
}

TEST_F(LauncherModuleTest, AKeepAliveReasonHoldsAJobRunning) {
    auto marks = root() / "held.marks";
    writeJob("com.example.held", {"--mark", marks, "serve", "com.example.held"},
             {{"MachServices", Value(services({"com.example.held"}))}});
    startInProcess();
    queue_.sync([&] { module_->services_->setKeepAliveReason("com.example.held", "events", true); });
    ASSERT_TRUE(waitUntil([&] { return linesOf(marks).size() == 1; }));
    EXPECT_EQ(tool({"kill", "com.example.held", "KILL"}).status, 0);
    ASSERT_TRUE(waitUntil([&] { return linesOf(marks).size() == 2; }));

    queue_.sync([&] { module_->services_->setKeepAliveReason("com.example.held", "events", false); });
    EXPECT_EQ(tool({"kill", "com.example.held", "KILL"}).status, 0);
    ASSERT_TRUE(waitUntil([&] { return listedPid("com.example.held") == 0; }));
    EXPECT_EQ(linesOf(marks).size(), 2u);
}

// A start asked for while the job is being ended is not answered by the ending process: the job
// starts again once it has exited, whatever its KeepAlive, and the waiter gets the new run.
TEST_F(LauncherModuleTest, AStartAskedForWhileTheJobEndsWaitsForItsNextRun) {
    auto marks = root() / "ending.marks";
    writeJob("com.example.ending", {"--mark", marks, "--ignore-term", "serve", "com.example.ending"},
             {{"MachServices", Value(services({"com.example.ending"}))}});
    startInProcess();
    auto start = [&] {
        auto checkedIn = std::make_shared<std::promise<common::Result<pid_t>>>();
        queue_.sync([&] {
            module_->services_->startJob("com.example.ending", [checkedIn](common::Result<pid_t> pid) { checkedIn->set_value(pid); });
        });
        return checkedIn->get_future();
    };
    auto first = start();
    ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const pid_t old = first.get().value_or(0);
    ASSERT_GT(old, 0);

    EXPECT_EQ(tool({"stop", "com.example.ending"}).status, 0);  // ignored: it stays Stopping
    auto again = start();
    EXPECT_EQ(again.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_EQ(tool({"kill", "com.example.ending", "KILL"}).status, 0);
    ASSERT_EQ(again.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto pid = again.get();
    ASSERT_TRUE(pid) << pid.error().description();
    EXPECT_NE(*pid, old);
    EXPECT_EQ(listedPid("com.example.ending"), *pid);
    EXPECT_EQ(linesOf(marks).size(), 2u);
    auto seen = queue_.syncValue([&] { return module_->events; });
    EXPECT_EQ(seen, (std::vector<std::string>{"started com.example.ending", "stopping com.example.ending",
                                              "exited com.example.ending", "started com.example.ending"}));
    EXPECT_EQ(tool({"kill", "com.example.ending", "KILL"}).status, 0);  // spares the shutdown its grace period
}

}  // namespace
}  // namespace platform::launch::testing

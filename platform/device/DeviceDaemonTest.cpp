// wrist-deviced as its clients meet it: a real daemon process in a fresh device root, reached
// through its service socket by this process and by the wrist-device tool.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/core/Time.h"
#include "common/fs/StateFile.h"
#include "platform/device/Device.h"
#include "platform/device/DeviceProtocol.h"
#include "platform/device/DeviceTestSupport.h"
#include "platform/notecenter/NoteCenter.h"
#include "platform/telephony/TelephonyClient.h"
#include "platform/device/NetworkState.h"
#include "platform/dispatch/DeviceClockAdvance.h"
#include "platform/dispatch/DispatchTime.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/ServiceDirectory.h"
#include "platform/notify/Notify.h"
#include "platform/notify/NotifyProtocol.h"
#include "platform/notify/broker/NotificationBroker.h"

// Runs the real daemon as a child process and checks it from two sides: through a Device client in
// this process and by running the command-line tool, whose changes must reach that client. The
// first fixture makes the listening socket, hands it to the daemon and keeps it open, so the
// daemon can be killed and started again behind the same socket. Observers put what they hear into
// recorders from a serial handler queue, and the test thread waits on those. A second fixture adds
// a notification broker in this process, for the tests that count system notifications.
extern char** environ;

namespace platform::device {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::makeRecorder;

// The status is the tool's exit code, or -1 when it did not exit by itself. The output is its
// standard output only.
struct ToolRun {
    int status = -1;
    std::string output;
};

// Owns the socket, the client and the child processes of one test. Children that waitForExit() has
// not reaped are killed in TearDown().
class DeviceDaemonTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The service socket is made here and handed over, as the launcher does, so clients
        // may connect before the daemon has started.
        auto path = ipc::serviceSocketPath(protocol::kServiceName);
        ASSERT_TRUE(path);
        ASSERT_TRUE(common::fs::makeDirectories(path->parent_path()));
        // Close-on-exec keeps the socket out of the tool's processes. The daemon still gets it,
        // since spawn() duplicates it to descriptor 3 and clears the flag there.
        listener_ = common::UniqueFd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address starts zeroed and one byte is held back, so the path stays null-terminated.
        std::strncpy(address.sun_path, path->c_str(), sizeof(address.sun_path) - 1);
        ASSERT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        // Connections made before the daemon accepts wait in this backlog, both at the first start
        // and during a restart.
        ASSERT_EQ(::listen(listener_.get(), 16), 0);
        ::chmod(path->c_str(), 0666);
        daemon_ = spawn(WRIST_DEVICED, {}, listener_.get());
        device_ = Device::connect();
    }
    // The client goes first, while its daemon still runs. SIGKILL also ends a child that is
    // stopped, and the wait leaves no zombie behind.
    void TearDown() override {
        device_.reset();
        for (pid_t pid : children_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    // Starts `program`; `listener` (when given) becomes the handed-over descriptor 3, `out`
    // (when given) its output and `in` its input.
    pid_t spawn(const char* program, std::vector<std::string> args, int listener = -1, int out = -1, int in = -1,
                std::optional<uid_t> uid = std::nullopt) {
        // All strings and pointer arrays are built before the fork. Another thread may hold the
        // allocator's lock at that moment, and the child could then never allocate.
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        // The entry has the form variable=service=3, where 3 is the descriptor the child
        // duplicates the listener to below.
        if (listener >= 0) env.push_back(std::string(ipc::kListenFdsVariable) + "=" + std::string(protocol::kServiceName) + "=3");
        args.insert(args.begin(), program);
        // These arrays point into the strings of args and env, so neither vector may change from
        // here on. execve() needs both arrays to end in a null pointer.
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = ::fork();
        if (pid == 0) {
            // Only async-signal-safe calls from here: the parent has threads.
            if (listener >= 0 && (::dup2(listener, 3) < 0 || ::fcntl(3, F_SETFD, 0) != 0)) ::_exit(126);
            // The duplicate does not inherit close-on-exec, so it survives the exec while the
            // pipe's own descriptors close.
            if (out >= 0) ::dup2(out, 1);
            if (in >= 0) ::dup2(in, 0);
            // The group changes first, because after giving up root the process may no longer
            // change it. The raw system calls avoid the C library's wrappers, which coordinate all
            // threads and are not async-signal-safe.
            if (uid && (::syscall(SYS_setgid, *uid) != 0 || ::syscall(SYS_setuid, *uid) != 0)) ::_exit(126);
            ::execve(program, argv.data(), envp.data());
            ::_exit(127);
        }
        children_.push_back(pid);
        return pid;
    }

    // Returns the exit code, or -1 for a child ended by a signal. The pid leaves children_ once
    // reaped, since the system may reuse it and TearDown() would then signal a stranger.
    int waitForExit(pid_t pid) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        std::erase(children_, pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Runs the tool to its end and collects its output. The pipe is drained before the wait,
    // because a tool that fills the pipe would block and never exit.
    ToolRun runTool(std::vector<std::string> args, std::optional<uid_t> uid = std::nullopt) {
        int pipe[2];
        EXPECT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
        pid_t pid = spawn(WRIST_DEVICE_TOOL, std::move(args), -1, pipe[1], -1, uid);
        ::close(pipe[1]);
        ToolRun run;
        char buffer[4096];
        // The read returns 0 only when every write end is closed, which is why this process closes
        // its own copy first.
        for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) run.output.append(buffer, static_cast<std::size_t>(n));
        ::close(pipe[0]);
        run.status = waitForExit(pid);
        return run;
    }

    // Kills the daemon without giving it a chance to shut down in order, and reaps it before the
    // next one starts, so two daemons never serve the same socket. What the new one knows comes
    // from what the old one had saved.
    void restartDaemon() {
        ::kill(daemon_, SIGKILL);
        waitForExit(daemon_);
        daemon_ = spawn(WRIST_DEVICED, {}, listener_.get());
    }

    // As the first member it is constructed before SetUp() asks for the socket path and destroyed
    // after the other members.
    common::testing::TempDeviceRoot root_;
    common::UniqueFd listener_;
    pid_t daemon_ = -1;
    std::vector<pid_t> children_;
    std::shared_ptr<Device> device_;
    Queue handlerQueue_ = Queue::serial("test.handlers");
};

TEST_F(DeviceDaemonTest, PropertyChangeFromAnotherProcessReachesTheHandler) {
    auto changed = makeRecorder<std::set<std::string>>();
    // The handler holds the recorder by shared pointer, so a run on the queue never depends on the
    // test's local variables.
    Observation o = device_->observeProperties({"DeviceName"}, handlerQueue_, [changed](std::set<std::string> k) { changed->add(k); });
    ASSERT_TRUE(device_->lockState());  // connected, so the handler hears what follows

    EXPECT_EQ(runTool({"set-property", "DeviceName", "Kitchen"}).status, 0);
    ASSERT_TRUE(changed->waitFor(1));
    EXPECT_THAT(changed->values(), ElementsAre(std::set<std::string>{"DeviceName"}));
    EXPECT_EQ(device_->property("DeviceName").value(), common::Value("Kitchen"));
}

TEST_F(DeviceDaemonTest, PropertiesAreAnsweredInProcessAndAChangeIsSeenAtOnce) {
    ASSERT_TRUE(device_->lockState());  // the daemon has started, and published its profile
    // A stopped daemon answers nothing: the property questions never reach it.
    ::kill(daemon_, SIGSTOP);
    // The results are only stored while the daemon is stopped and are checked after it continues,
    // because a failing ASSERT returns at once and would skip the SIGCONT.
    auto name = device_->property("DeviceName");
    auto some = device_->properties({"ProductVersion", "NoSuchProperty"});
    ::kill(daemon_, SIGCONT);
    EXPECT_EQ(name.value(), common::Value("Wrist"));
    ASSERT_TRUE(some);
    // A list of keys leaves out the unknown ones without an error, while asking for a single
    // unknown key gives NotFound.
    EXPECT_EQ(some->size(), 1u);
    EXPECT_TRUE(some->contains("ProductVersion"));
    EXPECT_TRUE(device_->property("NoSuchProperty").error().is(common::PlatformError::NotFound));

    // Once another process's change has returned, this process reads it, before any event.
    ASSERT_EQ(runTool({"set-property", "DeviceName", "Kitchen"}).status, 0);
    // There is deliberately no wait here: the tool's exit alone must be enough for the new value
    // to be readable.
    EXPECT_EQ(device_->property("DeviceName").value(), common::Value("Kitchen"));
    // And after the daemon starts again, from what it published then.
    restartDaemon();
    // This question does go to the daemon, so an answer shows that the new one is up and the
    // client has reached it again.
    ASSERT_TRUE(device_->lockState());
    ASSERT_EQ(runTool({"set-property", "DeviceName", "Garden"}).status, 0);
    EXPECT_EQ(device_->property("DeviceName").value(), common::Value("Garden"));
}

TEST_F(DeviceDaemonTest, CustomerAndInternalProfilesThroughTheTool) {
    struct Case {
        const char* profile;
        bool internal;
    };
    // The internal profile comes first, so the customer case also shows that a switch replaces the
    // values set before it.
    for (const Case& c : {Case{"internal", true}, Case{"customer", false}}) {
        SCOPED_TRACE(c.profile);
        ASSERT_EQ(runTool({"profile", c.profile}).status, 0);
        EXPECT_EQ(device_->property("InternalBuild").value(), common::Value(c.internal));
        EXPECT_THAT(runTool({"properties", "ReleaseType"}).output, HasSubstr(c.internal ? "Internal" : "User"));
    }
}

TEST_F(DeviceDaemonTest, AnAssertionIsListedUntilItsOwnerProcessDies) {
    auto changes = makeRecorder<int>();
    Observation o = device_->observeEvent(std::string(protocol::event::kAssertionsChanged), handlerQueue_,
                                          [changes](const common::Dictionary&) { changes->add(1); });
    // The first pipe carries the assertion's id out of the tool. The second is its input, which
    // does not end as long as in[1] stays open here.
    int out[2], in[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    pid_t holder = spawn(WRIST_DEVICE_TOOL, {"hold-assertion", "PreventUserIdleSystemSleep", "sync"}, -1, out[1], in[0]);
    ::close(out[1]);
    ::close(in[0]);
    // Zeroed, with one byte held back in the read, so the text is terminated for the comparison
    // below.
    char line[64] = {};
    ASSERT_GT(::read(out[0], line, sizeof line - 1), 0);  // the assertion exists once its id is out
    ::close(out[0]);

    auto listed = device_->assertions();
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].pid, holder);
    EXPECT_EQ((*listed)[0].name, "sync");
    // The tool prints the id in decimal and a newline, so id 7 is expected as "7\n".
    EXPECT_EQ(std::to_string((*listed)[0].id) + "\n", line);
    EXPECT_THAT(runTool({"assertions"}).output, HasSubstr("\"sync\""));

    // Events from making the assertion may already be counted, so the wait is for one more than
    // the count before the kill.
    const std::size_t before = changes->size();
    ::kill(holder, SIGKILL);
    waitForExit(holder);
    ::close(in[1]);
    ASSERT_TRUE(changes->waitFor(before + 1));
    EXPECT_TRUE(device_->assertions()->empty());
}

TEST_F(DeviceDaemonTest, CanSleepAnsweredByAClientProcess) {
    // Atomic because the test thread changes it while the handler reads it on its queue.
    auto allow = std::make_shared<std::atomic<bool>>(false);
    auto registration = device_->registerForSleep(handlerQueue_, [allow](PowerMessage m, PowerAnswer answer) {
        // While allow is false, CanSystemSleep is answered with false, which cancels the sleep,
        // and the other messages with true. For the kinds that await no answer the call gives an
        // error, which is ignored.
        std::move(answer)(m != PowerMessage::CanSystemSleep || allow->load());
    });
    ASSERT_TRUE(registration);

    auto refused = device_->sleep();
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->slept);
    // The handler is registered by this process, so its own pid is the one reported.
    EXPECT_THAT(refused->cancelledBy, ElementsAre(::getpid()));
    EXPECT_FALSE(*device_->asleep());

    allow->store(true);
    // Now the request comes from another process, and the daemon still has to ask the client in
    // this one.
    ToolRun slept = runTool({"sleep"});
    EXPECT_EQ(slept.status, 0);
    EXPECT_THAT(slept.output, HasSubstr("\"Slept\": true"));
    EXPECT_TRUE(*device_->asleep());
    EXPECT_EQ(runTool({"wake"}).status, 0);
    EXPECT_FALSE(*device_->asleep());
}

TEST_F(DeviceDaemonTest, ScheduledWakeIsListed) {
    // Ten minutes ahead, so the wake does not fall due during the test.
    const common::Date when = common::dateFromUnix(common::nowUnix() + 600);
    ASSERT_TRUE(device_->scheduleWake(when, "com.tamsor.alarm.user-invisible", false));
    auto wakes = device_->scheduledWakes();
    ASSERT_TRUE(wakes);
    ASSERT_EQ(wakes->size(), 1u);
    EXPECT_EQ((*wakes)[0].date, when);
    EXPECT_THAT(runTool({"wakes"}).output, HasSubstr("com.tamsor.alarm.user-invisible"));
}

TEST_F(DeviceDaemonTest, NetworkDownAndUpThroughTheToolNotifiesTheStore) {
    auto changes = makeRecorder<std::vector<std::string>>();
    Observation o = device_->observeStore({std::string(kGlobalIPv4Key)}, {}, handlerQueue_,
                                          [changes](std::vector<std::string> keys) { changes->add(keys); });
    ASSERT_TRUE(device_->networkStatus()->reachable);

    ASSERT_EQ(runTool({"network-down", "en0"}).status, 0);
    ASSERT_TRUE(changes->waitFor(1));
    EXPECT_FALSE(device_->networkStatus()->reachable);
    ASSERT_EQ(runTool({"network-up", "en0"}).status, 0);
    // The recorder adds up, so the second change is awaited as a total of two.
    ASSERT_TRUE(changes->waitFor(2));
    EXPECT_TRUE(device_->networkStatus()->reachable);
}

TEST_F(DeviceDaemonTest, TheToolScriptsTheNameServiceAndInterfaceTraits) {
    // Here ttl=60 is an option of the tool, while count=4 is the text of the record itself.
    ASSERT_EQ(runTool({"resolver-set", "init.push.example", "TXT", "ttl=60", "count=4"}).status, 0);
    // Other letter case and a trailing dot still name the same record.
    auto answer = device_->resolverRecords("INIT.push.example.", "TXT");
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->nameExists);
    EXPECT_EQ(answer->records, (std::vector<std::string>{"count=4"}));
    EXPECT_EQ(answer->timeToLive, 60u);
    EXPECT_THAT(runTool({"resolver", "init.push.example", "TXT"}).output, HasSubstr("count=4"));
    EXPECT_EQ(runTool({"resolver-set", "bad.example", "A", "not-an-address"}).status, 1);
    // The refused record must not leave the name behind.
    EXPECT_FALSE(device_->resolverRecords("bad.example", "A")->nameExists);

    auto changes = makeRecorder<common::Dictionary>();
    Observation o = device_->observeEvent(std::string(protocol::event::kNetworkChanged), handlerQueue_,
                                          [changes](const common::Dictionary& status) { changes->add(status); });
    // A wired interface would not be expensive by default, so the flag shows that a given value
    // overrides what the type implies.
    ASSERT_EQ(runTool({"network-traits", "en0", "wired", "expensive", "constrained"}).status, 0);
    ASSERT_TRUE(changes->waitFor(1));
    const common::Value en0 = device_->networkStatus()->interfaces.at("en0");
    EXPECT_EQ(*en0.stringAt("Type"), "Wired");
    EXPECT_EQ(en0.boolAt("Expensive"), true);
    EXPECT_EQ(en0.boolAt("Constrained"), true);
    EXPECT_EQ(runTool({"network-traits", "en0", "satellite"}).status, 1);
}

TEST_F(DeviceDaemonTest, ControlsNeedRootOrTheControlEntitlement) {
    // The mobile user reaches the service through the root folders a device has.
    std::filesystem::permissions(root_.path(), std::filesystem::perms(0755));
    constexpr uid_t kMobile = 501;
    // Asking is open to this user. If the switch of user failed, spawn() would end the child with
    // 126, so the 1 expected below comes from the tool itself.
    EXPECT_EQ(runTool({"lock-state"}, kMobile).status, 0);
    EXPECT_EQ(runTool({"lock"}, kMobile).status, 1);
    EXPECT_EQ(runTool({"network-down", "en0"}, kMobile).status, 1);
    EXPECT_FALSE(device_->lockState()->locked);
    EXPECT_TRUE(device_->networkStatus()->reachable);
}

TEST_F(DeviceDaemonTest, LockStateChangesReachClientsAcrossProcesses) {
    auto states = makeRecorder<bool>();
    Observation o = device_->observeEvent(std::string(protocol::event::kLockStateChanged), handlerQueue_,
                                          [states](const common::Dictionary& e) { states->add(e.at("Locked") == common::Value(true)); });
    // Waits for an answer first, so the client is connected before the tool makes its changes.
    ASSERT_TRUE(device_->lockState());
    ASSERT_EQ(runTool({"lock"}).status, 0);
    ASSERT_EQ(runTool({"unlock"}).status, 0);
    ASSERT_TRUE(states->waitFor(2));
    EXPECT_THAT(states->values(), ElementsAre(true, false));
}

// What people script with the tool reaches the processes that hear the telephony stack and
// the notification centres.
TEST_F(DeviceDaemonTest, TheToolScriptsTheSimAndPostsNotes) {
    ASSERT_TRUE(telephony::followDeviceTelephony());
    // Records each status as slot and text, such as "2 kCTSIMSupportSIMStatusReady"; the other
    // callbacks do nothing.
    struct Sim : telephony::TelephonyClientDelegate {
        std::shared_ptr<testing::Recorder<std::string>> statuses = makeRecorder<std::string>();
        void simStatusDidChange(const telephony::SubscriptionContext& context, const std::string& status) override {
            statuses->add(std::to_string(context.slotId) + " " + status);
        }
        void carrierBundleChange(const telephony::SubscriptionContext&) override {}
        void preferredDataSimChanged(const telephony::SubscriptionContext&) override {}
    } sim;
    telephony::TelephonyClient client(handlerQueue_);
    client.setDelegate(&sim);
    notecenter::NoteCenter center("test.tool-notes", "distributed");
    // Must be on before the tool posts, as the note comes from another process.
    ASSERT_TRUE(center.hearOtherProcesses());
    auto notes = makeRecorder<std::string>();
    // Only its address matters: it identifies the observer when adding and removing.
    int observer = 0;
    center.addObserver(&observer, "Changed", std::nullopt, [notes](const notecenter::Note& note) {
        // A note without an object is recorded with "-", and one whose object is not a string with
        // an empty text.
        notes->add(note.name + " " + std::string(note.object ? note.object->stringOr("") : "-"));
    });

    EXPECT_EQ(runTool({"sim-status", "2", "kCTSIMSupportSIMStatusReady"}).status, 0);
    EXPECT_EQ(runTool({"post-note", "distributed", "Changed", "sim1"}).status, 0);
    EXPECT_NE(runTool({"post-note", "elsewhere", "Changed"}).status, 0);
    ASSERT_TRUE(sim.statuses->waitFor(1));
    EXPECT_THAT(sim.statuses->values(), ElementsAre("2 kCTSIMSupportSIMStatusReady"));
    ASSERT_TRUE(notes->waitFor(1));
    EXPECT_THAT(notes->values(), ElementsAre("Changed sim1"));
    // The observer and the delegate are both detached while the local objects they point to still
    // exist.
    center.removeEveryObserver(&observer);
    client.setDelegate(nullptr);
}

TEST_F(DeviceDaemonTest, ClientsThatFollowTheDeviceClocksTakeItsOffsetAdvanceAndSleep) {
    // Set before following starts, so the 120 below can only come from the first reading and not
    // from a change event.
    ASSERT_EQ(runTool({"set-time-offset", "120"}).status, 0);
    ASSERT_TRUE(device_->followDeviceClocks());
    EXPECT_EQ(common::wallClockOffset(), 120.0);  // read at start
    const DeviceClockAdvance advance = deviceClockAdvance();

    ASSERT_EQ(runTool({"set-time-offset", "-30"}).status, 0);
    EXPECT_TRUE(testing::waitUntil([] { return common::wallClockOffset() == -30.0; }));
    ASSERT_EQ(runTool({"advance-clocks", "60"}).status, 0);
    // Advancing moves the wall clock too: -30 + 60 = 30.
    EXPECT_TRUE(testing::waitUntil([] { return common::wallClockOffset() == 30.0; }));
    // The device's totals, or what this process had already from devices of earlier tests.
    const Duration expected = std::chrono::seconds(60);
    EXPECT_TRUE(testing::waitUntil([&] {
        const DeviceClockAdvance now = deviceClockAdvance();
        // An advance in this process does not go back. One that stood at 0 becomes 60 seconds, and
        // one already at 90 stays there.
        return now.continuous == std::max(advance.continuous, expected) && now.uptime == std::max(advance.uptime, expected);
    }));
    ASSERT_EQ(runTool({"set-time-offset", "-30"}).status, 0);
    ASSERT_EQ(runTool({"sleep"}).status, 0);
    EXPECT_TRUE(testing::waitUntil([] { return isDeviceAsleep(); }));
    ASSERT_EQ(runTool({"wake"}).status, 0);
    EXPECT_TRUE(testing::waitUntil([] { return !isDeviceAsleep(); }));
    EXPECT_THAT(runTool({"time"}).output, HasSubstr("-30"));
    // The offset belongs to the whole process, so it is put back for the tests that follow.
    common::setWallClockOffsetForDevice(0);
}

// The device's broker runs in the test process, serving its real socket.
class DeviceNotificationsTest : public DeviceDaemonTest {
protected:
    // The broker must be serving before the base fixture starts the daemon, so that notifications
    // posted at boot find it.
    void SetUp() override {
        auto listener = ipc::Listener::bindService(notify::protocol::kServiceName);
        ASSERT_TRUE(listener);
        // The broker is made on its own queue, and sync() returns only once it serves.
        brokerQueue_.sync([&] {
            broker_ = std::make_unique<notify::NotificationBroker>(brokerQueue_);
            broker_->serve(std::move(*listener));
        });
        DeviceDaemonTest::SetUp();
    }
    // The reverse of SetUp(): the daemon and client go while the broker still runs, and the broker
    // is destroyed on its queue.
    void TearDown() override {
        DeviceDaemonTest::TearDown();
        brokerQueue_.sync([&] { broker_.reset(); });
    }
    // Adds 1 to the recorder for each delivery of the name. A failed registration is reported with
    // EXPECT, since ASSERT cannot be used in a function that returns a value, and gives an empty
    // Registration.
    notify::Registration count(std::string_view name, std::shared_ptr<testing::Recorder<int>> recorder) {
        auto registration = notify::registerHandler(name, handlerQueue_, [recorder] { recorder->add(1); });
        EXPECT_TRUE(registration);
        return registration ? std::move(*registration) : notify::Registration();
    }
    // Every delivery the broker sent before now has run on the handler queue.
    void fence() {
        auto seen = makeRecorder<int>();
        // The marker uses the same serial handler queue as the counters, so once it has run, the
        // deliveries queued ahead of it have run too.
        notify::Registration registration = count("test.fence", seen);
        ASSERT_TRUE(notify::post("test.fence"));
        ASSERT_TRUE(seen->waitFor(1));
    }

    // Declared before the broker that uses it, so it is destroyed after it.
    Queue brokerQueue_ = Queue::serial("test.broker");
    std::unique_ptr<notify::NotificationBroker> broker_;
};

TEST_F(DeviceNotificationsTest, UnlockPostsFirstUnlockOnceAndLockStatusOnEachChange) {
    ASSERT_TRUE(device_->setPasscode("1234"));
    auto firstUnlock = makeRecorder<int>();
    auto lockStatus = makeRecorder<int>();
    // Both counters are registered before the restart, so they also hear what the daemon posts
    // while booting.
    notify::Registration a = count(protocol::kFirstUnlockNotification, firstUnlock);
    notify::Registration b = count(protocol::kLockStatusNotification, lockStatus);
    restartDaemon();  // boots locked: the passcode is set
    ASSERT_TRUE(device_->lockState());
    fence();
    // Booting may itself post the lock status, so later counts are measured from here.
    const std::size_t bootStatus = lockStatus->size();
    EXPECT_EQ(firstUnlock->size(), 0u);

    auto waited = makeRecorder<int>();
    // Registered while the device is still locked, so the callback has to wait for the unlock that
    // follows.
    ASSERT_TRUE(whenFirstUnlocked(handlerQueue_, [waited] { waited->add(1); }, *device_));
    EXPECT_EQ(runTool({"unlock", "1234"}).status, 0);
    EXPECT_EQ(runTool({"lock"}).status, 0);
    EXPECT_EQ(runTool({"unlock", "1234"}).status, 0);
    ASSERT_TRUE(waited->waitFor(1));
    fence();
    EXPECT_EQ(firstUnlock->size(), 1u);
    // Unlock, lock and unlock are three changes, while only the first unlock since boot counts for
    // the other two recorders.
    EXPECT_EQ(lockStatus->size(), bootStatus + 3);
    EXPECT_EQ(waited->size(), 1u);
}

}  // namespace
}  // namespace platform::device

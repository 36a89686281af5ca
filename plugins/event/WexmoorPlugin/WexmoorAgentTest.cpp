/*
 * Drives the agent and the maintainer together on one queue, against a fake event host and an
 * in-process device. Tests add subscriptions to the two streams and then count the fires of the
 * maintainer's stream, since each relaunch shows up as one. Timers run on virtual time and move
 * with advance(). Process exits and readable pipes are real kernel events, so tests wait for a log
 * line or a fire before they settle the queue and count.
 */
#include "WexmoorAgent.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "WexmoorFileHandleMaintainer.h"
#include "common/core/Time.h"
#include "common/log/Capture.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/Occurrel/test/FakeEventHost.h"
#include "platform/device/InProcessDevice.h"
#include "platform/dispatch/VirtualTime.h"
#include "platform/ipc/FileDescriptor.h"

namespace wexmoor {
namespace {

using namespace std::chrono_literals;
using occurrel::testing::FakeEventHost;

// The two tokens differ so that a fire made with the agent's token instead of the maintainer's is
// noticed in newRelaunches().
constexpr std::uint64_t kMaintainerToken = 7;
constexpr std::uint64_t kAgentToken = 9;

// A process standing in for the daemon, for its exit.
class StandInDaemon {
public:
    // The child never leaves this constructor, so it runs no test code. pause() returns after a
    // handled signal, hence the loop; SIGKILL ends it.
    StandInDaemon() : pid_(::fork()) {
        if (pid_ == 0) {
            for (;;) ::pause();
        }
    }
    ~StandInDaemon() { exit(); }
    pid_t pid() const { return pid_; }
    void exit() {
        // Makes a second call harmless: a test may end the daemon early and the destructor then
        // calls this again. It also covers a failed fork, where pid_ is -1 and kill() would signal
        // every process it is allowed to reach.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_;
};

// The read end plays the daemon's file handle, and poke() makes it readable. The tests never read
// the byte back, so a poked pipe stays readable for a handler armed later.
struct Pipe {
    Pipe() {
        int fds[2];
        // A constructor cannot use the ASSERT macros, because they return from the function.
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        read = common::UniqueFd(fds[0]);
        write = common::UniqueFd(fds[1]);
    }
    void poke() { ASSERT_EQ(::write(write.get(), "x", 1), 1); }
    common::UniqueFd read, write;
};

class WexmoorAgentTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fake host keeps its state outside the fixture, so fires and subscriptions of an
        // earlier test must go first.
        FakeEventHost::reset();
        auto started = platform::device::InProcessDevice::start();
        ASSERT_TRUE(started) << started.error().description();
        device_ = std::move(*started);
        evaluator_ = std::make_unique<NetworkPathEvaluator>(device_->device());
        // The agent holds references to the maintainer and the evaluator, so both must exist
        // before it.
        maintainer_ = std::make_unique<WexmoorFileHandleMaintainer>(queue_);
        agent_ = std::make_unique<WexmoorAgent>(queue_, *maintainer_, *evaluator_);
        maintainer_->startEventAgentModeWithEventName(WexmoorFileHandleMaintainer::kStream);
        agent_->startEventAgentMode();
    }
    void TearDown() override {
        // Both objects belong to the queue, so they are destroyed on it, where none of their
        // handlers can be halfway through. The agent goes first because it refers to the
        // maintainer, and the evaluator and device follow once nobody uses them.
        queue_.sync([&] {
            agent_.reset();
            maintainer_.reset();
        });
        evaluator_.reset();
        device_.reset();
    }

    // Runs the work that is due now. Timers set for later stay pending until advance() reaches
    // them.
    void settle() { time_.runUntilIdle(); }

    // The maintainer's subscription with `handles` (pipe read ends, each with its kind).
    void subscribeHandles(std::vector<std::pair<const Pipe*, bool /*agent registration*/>> handles) {
        common::Array entries;
        for (auto [pipe, registration] : handles) {
            // The entry takes ownership of the descriptor it is given, so it gets a duplicate and
            // the test keeps its own read end.
            common::UniqueFd copy(::fcntl(pipe->read.get(), F_DUPFD_CLOEXEC, 0));
            common::Dictionary entry{{std::string(kHandleKey), platform::ipc::FileDescriptor::value(std::move(copy))},
                                     {std::string(kLaunchOwnerWhenReadableKey), true}};
            // A plain handle carries no kind at all; only a registration is marked.
            if (registration) entry[std::string(kHandleKindKey)] = std::string(kNetworkAgentRegistrationKind);
            entries.emplace_back(std::move(entry));
        }
        FakeEventHost::add(WexmoorFileHandleMaintainer::kStream, kMaintainerToken,
                           common::Value(common::Dictionary{{std::string(kFileHandlesKey), std::move(entries)}}));
        settle();
    }
    // A maintainer subscription without handles; its launch is not counted.
    void subscribeMaintainer() {
        // The agent relaunches through the maintainer's stream, so that stream needs a
        // subscription before the agent's tests can see a fire.
        subscribeHandles({});
        newRelaunches();
    }
    void subscribeAgent(common::Dictionary descriptor) {
        FakeEventHost::add(WexmoorAgent::kStream, kAgentToken, common::Value(std::move(descriptor)));
        settle();
    }
    // Relaunches (fires of the maintainer's stream) since the last call.
    std::size_t newRelaunches() {
        settle();
        // fires() holds the whole history, so the total is counted afresh and the part already
        // reported is taken off: 3 fires with seen_ at 2 give 1. The checks in the loop also prove
        // that the agent's own stream is not fired.
        std::size_t total = 0;
        for (const auto& fire : FakeEventHost::fires()) {
            EXPECT_EQ(fire.stream, WexmoorFileHandleMaintainer::kStream);
            EXPECT_EQ(fire.token, kMaintainerToken);
            ++total;
        }
        std::size_t fresh = total - seen_;
        seen_ = total;
        return fresh;
    }
    // Leaves seen_ alone, so a following newRelaunches() still reports these fires. With seen_ at
    // 2 and a count of 1 it waits for the third.
    bool waitForRelaunches(std::size_t count) { return FakeEventHost::waitForFires(seen_ + count); }
    bool isObservingPath() {
        // The observation is changed on the queue, so it is read there too.
        return queue_.syncValue([&] { return agent_->isObservingPath(); });
    }
    // Waits for the agent to see the daemon's exit.
    void exitDaemon(StandInDaemon& daemon) {
        daemon.exit();
        // The agent logs this line before it arms the handles, so settle() must follow before a
        // test relies on them.
        ASSERT_TRUE(capture_.waitFor("Wexmoor exited, listening for read events on file descriptors"));
        settle();
    }
    static std::int64_t secondsFromNow(double seconds) {
        double now = common::unixToReference(static_cast<double>(platform::clockNow(platform::Clock::Wall)) / 1e9);
        // The cast drops the fraction of a second: at 1000.7, five seconds from now becomes 1005,
        // only 4.3 seconds ahead. A date made here can thus lie up to a second earlier than asked.
        return static_cast<std::int64_t>(now + seconds);
    }

    // Members are built in this order and destroyed in reverse, so virtual time is in place before
    // the queue is made and outlasts it.
    platform::VirtualTime time_;
    common::log::Capture capture_;
    common::testing::TempDeviceRoot root_;
    platform::Queue queue_ = platform::Queue::serial("wexmoor.test");
    std::unique_ptr<platform::device::InProcessDevice> device_;
    std::unique_ptr<NetworkPathEvaluator> evaluator_;
    std::unique_ptr<WexmoorFileHandleMaintainer> maintainer_;
    std::unique_ptr<WexmoorAgent> agent_;
    // Fires already reported by newRelaunches().
    std::size_t seen_ = 0;
};

TEST_F(WexmoorAgentTest, TheFirstSubscriptionLaunchesOnceAndCarriesTheHandles) {
    Pipe pipe;
    subscribeHandles({{&pipe, false}});
    ASSERT_EQ(newRelaunches(), 1u);
    const common::Value event = FakeEventHost::fires().back().event;  // fires() returns a copy
    const common::Array* handles = event.arrayAt(kFileHandlesKey);
    ASSERT_TRUE(handles && handles->size() == 1);
    const auto* fd = platform::ipc::fileDescriptorIn(*(*handles)[0].find(kHandleKey));
    ASSERT_TRUE(fd);
    // The event carries a duplicate whose number may differ, so the inode shows that both
    // descriptors refer to the same pipe.
    struct stat kept{}, original{};
    ::fstat(fd->borrow().get(), &kept);
    ::fstat(pipe.read.get(), &original);
    EXPECT_EQ(kept.st_ino, original.st_ino);

    subscribeHandles({{&pipe, false}});
    EXPECT_EQ(newRelaunches(), 0u) << "a later subscription does not launch again";
}

TEST_F(WexmoorAgentTest, APidArmsTheExitWatcherAndLaunchesAtOnce) {
    Pipe pipe;
    subscribeHandles({{&pipe, false}});
    newRelaunches();
    StandInDaemon daemon;
    subscribeAgent({{"PID", daemon.pid()}});
    // The agent keeps its own stream's provider and the daemon's subscription.
    EXPECT_NE(agent_->provider(), nullptr);
    EXPECT_EQ(queue_.syncValue([&] { return agent_->eventToken(); }), kAgentToken);
    EXPECT_EQ(newRelaunches(), 1u);
    subscribeAgent({{"PID", daemon.pid()}});
    EXPECT_EQ(newRelaunches(), 1u) << "the same PID again still launches";
    EXPECT_FALSE(isObservingPath());

    pipe.poke();  // readable before the exit: not armed yet
    settle();
    EXPECT_EQ(newRelaunches(), 0u);
    exitDaemon(daemon);
    EXPECT_EQ(capture_.count({.text = "Wexmoor exited"}), 1u) << "one exit watcher despite two descriptors";
    // The pipe becomes readable in real time, so the test first waits for the fire and then counts
    // to make sure there was exactly one.
    ASSERT_TRUE(waitForRelaunches(1)) << "the armed handle was already readable";
    EXPECT_EQ(newRelaunches(), 1u);
    EXPECT_TRUE(capture_.contains("Got readable event on file descriptors, launched Wexmoor"));
    pipe.poke();
    settle();
    EXPECT_EQ(newRelaunches(), 0u) << "each arming triggers once";
}

TEST_F(WexmoorAgentTest, AReadableAgentRegistrationRelaunchesTenSecondsLater) {
    Pipe registration, plain;
    subscribeHandles({{&registration, true}, {&plain, false}});
    newRelaunches();
    StandInDaemon daemon;
    subscribeAgent({{"PID", daemon.pid()}});
    newRelaunches();
    exitDaemon(daemon);

    registration.poke();
    // The delay starts when the handler runs, so virtual time must not move before this line is
    // logged. Then 9 seconds fall short of kAgentRegistrationDelay and the tenth completes it.
    ASSERT_TRUE(capture_.waitFor("got a readable event on a file handle"));
    settle();
    time_.advance(9s);
    EXPECT_EQ(newRelaunches(), 0u);
    time_.advance(1s);
    EXPECT_EQ(newRelaunches(), 1u);

    // The registration cleared only its own handler, so the plain handle is still armed from the
    // same exit.
    plain.poke();
    ASSERT_TRUE(waitForRelaunches(1));
    EXPECT_EQ(newRelaunches(), 1u) << "a plain handle relaunches at once";
}

TEST_F(WexmoorAgentTest, DatesAheadRelaunchByTimer) {
    subscribeMaintainer();
    struct Case {
        const char* key;
        bool observesPath;
    };
    // Observation, once started, lasts until a path change finds no date left.
    for (const Case& c : {Case{"EnableCheckDate", false}, Case{"ResurrectionDate", true}}) {
        SCOPED_TRACE(c.key);
        subscribeAgent({{c.key, secondsFromNow(5)}});
        EXPECT_EQ(isObservingPath(), c.observesPath);
        // The date lies more than 4 and at most 5 seconds ahead, because whole seconds are sent.
        // So 4 seconds stop short of it and 6 are past it.
        time_.advance(4s);
        EXPECT_EQ(newRelaunches(), 0u);
        time_.advance(2s);
        EXPECT_EQ(newRelaunches(), 1u);
    }
}

TEST_F(WexmoorAgentTest, ANewDescriptorReplacesTheTimers) {
    subscribeMaintainer();
    subscribeAgent({{"ResurrectionDate", secondsFromNow(5)}, {"EnableCheckDate", secondsFromNow(5)}});
    // Leaves out the enable check and moves the resurrection. At 10 seconds both old timers would
    // have fired; at 25 only the new one has.
    subscribeAgent({{"ResurrectionDate", secondsFromNow(20)}});
    time_.advance(10s);
    EXPECT_EQ(newRelaunches(), 0u);
    time_.advance(15s);
    EXPECT_EQ(newRelaunches(), 1u);
}

TEST_F(WexmoorAgentTest, APastResurrectionDateWaitsForASatisfiedPathChange) {
    subscribeMaintainer();
    subscribeAgent({{"ResurrectionDate", secondsFromNow(-60)}});
    EXPECT_TRUE(isObservingPath());
    time_.advance(60s);
    EXPECT_EQ(newRelaunches(), 0u) << "no timer for a date gone by";
    // Taking the interface down is a path change too, so this tests the check of the path's status
    // and not merely the absence of changes.
    ASSERT_TRUE(device_->device().setInterface("en0", false));
    settle();
    EXPECT_EQ(newRelaunches(), 0u) << "the path is not satisfied";
    ASSERT_TRUE(device_->device().setInterface("en0", true));
    settle();
    EXPECT_EQ(newRelaunches(), 1u);
    EXPECT_TRUE(isObservingPath()) << "the date stays";
}

TEST_F(WexmoorAgentTest, ChangedNetworkCharacteristicsRelaunchUntilExpiry) {
    subscribeMaintainer();
    subscribeAgent({{"ExpirationDate", secondsFromNow(100)}});
    ASSERT_TRUE(device_->device().setInterface("en0", true, "192.168.7.7"));
    settle();
    EXPECT_EQ(newRelaunches(), 1u) << "the first characteristics seen count as a change";
    ASSERT_TRUE(device_->device().setLinkQuality("en0", 10));
    settle();
    EXPECT_EQ(newRelaunches(), 0u) << "same network";
    ASSERT_TRUE(device_->device().setInterface("en0", true, "10.1.1.1"));
    settle();
    EXPECT_EQ(newRelaunches(), 1u);

    time_.advance(101s);
    // A new address would have relaunched the daemon before the date. Now the change only clears
    // the expired date and, with no resurrection date set, ends the observation.
    ASSERT_TRUE(device_->device().setInterface("en0", true, "172.16.0.1"));
    settle();
    EXPECT_EQ(newRelaunches(), 0u) << "expired";
    EXPECT_FALSE(isObservingPath());
}

}  // namespace
}  // namespace wexmoor

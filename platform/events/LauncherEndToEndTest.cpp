#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "common/core/Fd.h"
#include "platform/events/Activity.h"
#include "platform/events/LaunchEvents.h"
#include "platform/notify/Notify.h"
#include "platform/testkit/LauncherFixture.h"
#include "platform/testkit/Matchers.h"
#include "platform/testkit/Processes.h"

namespace platform::events {
namespace {

// The real launcher in a temporary device root, with the system-events module inside it.
class LauncherEndToEndTest : public testkit::LauncherFixture {
protected:
    static constexpr const char* kPeer = "/usr/libexec/events-test-peer";

    void SetUp() override {
        LauncherFixture::SetUp();
        ASSERT_THAT(device_.installProgram(EVENTS_TEST_PEER, kPeer), testkit::Succeeded());
    }

    // A job running the peer as a relay of `stream` into the notification `relayed`.
    // `extra` follows the peer's arguments; `keys` join the job's.
    void writeRelayJob(const std::string& label, std::string_view stream, const std::string& relayed,
                       common::Value launchEvents, std::vector<std::string> extra = {}, common::Dictionary keys = {}) {
        common::Array arguments{common::Value(kPeer), common::Value("relay"), common::Value(std::string(stream)),
                                common::Value(relayed)};
        for (std::string& argument : extra) arguments.emplace_back(std::move(argument));
        keys.emplace("ProgramArguments", std::move(arguments));
        keys.emplace(std::string(kLaunchEventsKey), std::move(launchEvents));
        ASSERT_THAT(device_.writeJob(label, std::move(keys)), testkit::Succeeded());
    }

    // Counts posts of `name` in this process.
    struct Heard {
        std::atomic<int> count = 0;
        notify::Registration registration;
    };
    std::unique_ptr<Heard> listen(const std::string& name) {
        auto heard = std::make_unique<Heard>();
        auto registration = notify::registerHandler(name, Queue::serial("test.heard"), [h = heard.get()] { ++h->count; });
        EXPECT_TRUE(registration) << registration.error().description();
        if (registration) heard->registration = std::move(*registration);
        return heard;
    }
};

common::Value stream(std::string_view name, std::string_view event, common::Dictionary descriptor) {
    return common::Value(common::Dictionary{
        {std::string(name), common::Value(common::Dictionary{{std::string(event), common::Value(std::move(descriptor))}})}});
}

TEST_F(LauncherEndToEndTest, APostStartsTheMatchingJobWhichGetsTheEvent) {
    writeRelayJob("com.example.watcher", kNotificationMatchingStream, "com.example.relayed",
                  stream(kNotificationMatchingStream, "watch", {{std::string(kNotificationKey), "com.example.note"}}));
    startLauncher();
    EXPECT_EQ(listedPid("com.example.watcher"), 0);
    auto heard = listen("com.example.relayed");

    ASSERT_TRUE(notify::post("com.example.note"));
    ASSERT_TRUE(testkit::waitUntil([&] { return heard->count >= 1; })) << testkit::readText(logPath());
    EXPECT_GT(listedPid("com.example.watcher"), 0);

    // The control tool posts and reads states through the same broker.
    EXPECT_EQ(tool({"post", "com.example.note"}).status, 0);
    ASSERT_TRUE(testkit::waitUntil([&] { return heard->count >= 2; }));
    ASSERT_TRUE(notify::setState("com.example.state", 9));
    EXPECT_EQ(tool({"state", "com.example.state"}).output, "9\n");
}

TEST_F(LauncherEndToEndTest, AnActivityRunsItsJobWhenTheToolAdvancesTheClock) {
    writeRelayJob("com.example.worker", kActivityStream, "com.example.ran",
                  stream(kActivityStream, "com.example.work", {{std::string(kActivityDelay), 600}}));
    startLauncher();
    auto heard = listen("com.example.ran");
    EXPECT_EQ(tool({"advance-clock", "599"}).status, 0);
    EXPECT_EQ(listedPid("com.example.worker"), 0);
    EXPECT_EQ(tool({"advance-clock", "2"}).status, 0);
    ASSERT_TRUE(testkit::waitUntil([&] { return heard->count >= 1; })) << testkit::readText(logPath());
    EXPECT_EQ(tool({"run-activity", "com.example.worker", "com.example.unknown"}).status, 1);
}

// An event fired after the launcher decided to end an idle job, while the process lingers before
// its exit, is not lost with it: the job starts again and gets it.
TEST_F(LauncherEndToEndTest, AnEventFiredWhileItsJobEndsAsIdleStartsItAgain) {
    const auto marks = root() / "ending.marks";
    const auto gatePath = root() / "ending.gate";
    ASSERT_EQ(::mkfifo(gatePath.c_str(), 0600), 0);
    // Open for both ends, so the job's open never blocks and only a byte (or closing) lets it go.
    common::UniqueFd gate(::open(gatePath.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(gate.valid());
    writeRelayJob("com.example.idler", kNotificationMatchingStream, "com.example.relayed",
                  stream(kNotificationMatchingStream, "watch", {{std::string(kNotificationKey), "com.example.note"}}),
                  {marks.string(), gatePath.string()}, {{"EnableTransactions", true}});
    // Only the gate ends the lingering process, never the grace period.
    startLauncher({"--exit-timeout-ms", "600000"});
    auto heard = listen("com.example.relayed");

    ASSERT_TRUE(notify::post("com.example.note"));
    ASSERT_TRUE(testkit::waitUntil([&] { return heard->count >= 1; })) << testkit::readText(logPath());
    const pid_t first = listedPid("com.example.idler");
    // Ended as idle; it has had SIGTERM and lingers.
    ASSERT_TRUE(testkit::waitUntil([&] { return testkit::linesOf(marks).size() == 1; })) << testkit::readText(logPath());

    EXPECT_EQ(tool({"fire", "com.example.idler", std::string(kNotificationMatchingStream), "watch"}).status, 0);
    ASSERT_EQ(::write(gate.get(), "x", 1), 1);
    ASSERT_TRUE(testkit::waitUntil([&] { return heard->count >= 2; })) << testkit::readText(logPath());
    EXPECT_NE(listedPid("com.example.idler"), first);
}

// A job at work in an event's handler holds a transaction, so it is not ended as idle until the
// handler returns.
TEST_F(LauncherEndToEndTest, AJobIsNotEndedAsIdleWhileItHandlesAnEvent) {
    const auto gatePath = root() / "handler.gate";
    ASSERT_EQ(::mkfifo(gatePath.c_str(), 0600), 0);
    common::UniqueFd gate(::open(gatePath.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(gate.valid());
    writeRelayJob("com.example.busy", kNotificationMatchingStream, "com.example.busy.relayed",
                  stream(kNotificationMatchingStream, "watch", {{std::string(kNotificationKey), "com.example.busy.note"}}),
                  {gatePath.string()}, {{"EnableTransactions", true}});
    // Its twin's handler returns at once: its end shows the idle checks ran.
    const auto idleMarks = root() / "idle.marks";
    const auto idleGate = root() / "idle.gate";
    writeRelayJob("com.example.idle", kNotificationMatchingStream, "com.example.idle.relayed",
                  stream(kNotificationMatchingStream, "watch", {{std::string(kNotificationKey), "com.example.idle.note"}}),
                  {idleMarks.string(), idleGate.string()}, {{"EnableTransactions", true}});
    startLauncher();
    auto busy = listen("com.example.busy.relayed");
    auto idle = listen("com.example.idle.relayed");

    ASSERT_TRUE(notify::post("com.example.busy.note"));
    ASSERT_TRUE(testkit::waitUntil([&] { return busy->count >= 1; })) << testkit::readText(logPath());
    const pid_t busyPid = listedPid("com.example.busy");
    EXPECT_EQ(tool({"idle-state", "com.example.busy"}).output.rfind("Transactions\t1\n", 0), 0u);

    // The twin starts after the busy handler began, so the busy job was asked while it worked.
    ASSERT_TRUE(notify::post("com.example.idle.note"));
    ASSERT_TRUE(testkit::waitUntil([&] { return idle->count >= 1; })) << testkit::readText(logPath());
    ASSERT_TRUE(testkit::waitUntil([&] { return testkit::linesOf(idleMarks).size() == 1; })) << testkit::readText(logPath());
    EXPECT_EQ(listedPid("com.example.busy"), busyPid);

    ASSERT_EQ(::write(gate.get(), "x", 1), 1);
    ASSERT_TRUE(testkit::waitUntil([&] { return listedPid("com.example.busy") == 0; })) << testkit::readText(logPath());
}

}  // namespace
}  // namespace platform::events

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "daemons/Occurrel/test/OccurrelTestSupport.h"

namespace occurrel::testing {
namespace {

using platform::testkit::linesOf;
using platform::testkit::readText;
using platform::testkit::waitUntil;

constexpr const char* kDaemon = "/usr/libexec/wexmoor-test-daemon";
constexpr const char* kLabel = "com.example.wexmoor";

class WexmoorTest : public OccurrelFixture {
protected:
    void SetUp() override {
        OccurrelFixture::SetUp();
        installBundle(std::string(BUNDLES_DIR) + "/WexmoorPlugin.plugin", "WexmoorPlugin");
        ASSERT_THAT(device_.installProgram(WEXMOOR_TEST_DAEMON, kDaemon), platform::testkit::Succeeded());
        // Both paths are handed to the daemon as arguments, and the named pipe exists before any
        // job that uses it is written.
        fifo_ = root() / "wexmoor.fifo";
        ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
        record_ = root() / "wexmoor.events";
    }

    // The stand-in daemon as a job started at load; it subscribes to both streams itself.
    void writeDaemonJob(std::vector<std::string> extra = {}) {
        // The order is the program, the pipe, the record file and then any extra arguments.
        common::Array argv{common::Value(kDaemon), common::Value(fifo_.string()), common::Value(record_.string())};
        for (std::string& a : extra) argv.emplace_back(std::move(a));
        writePlist(host(platform::testkit::kZideveDaemons) / (std::string(kLabel) + ".plist"),
                   common::Value(common::Dictionary{{"Label", kLabel},
                                                    {"ProgramArguments", std::move(argv)},
                                                    {"RunAtLoad", true}}));
    }

    std::vector<std::string> lines() { return linesOf(record_); }
    std::size_t starts() {
        std::size_t n = 0;
        // rfind() with position 0 looks only at the start of the line, so this is a prefix test.
        for (const std::string& line : lines()) n += line.rfind("started ", 0) == 0;
        return n;
    }
    pid_t lastPid() {
        pid_t pid = 0;
        // Later starts overwrite earlier ones, so the last pid wins, and 0 means no start yet.
        // "started " is 8 characters long: "started 412" leaves "412".
        for (const std::string& line : lines())
            if (line.rfind("started ", 0) == 0) pid = static_cast<pid_t>(std::stol(line.substr(8)));
        return pid;
    }
    // Whether, after the `n`th start, an event carrying the pipe arrived.
    bool pipeDeliveredAfterStart(std::size_t n) {
        // An event belongs to the latest start above it. With the lines "started 10", "event
        // pipe=yes", "started 11", the answer is true for n = 1 and false for n = 2.
        std::size_t seen = 0;
        for (const std::string& line : lines()) {
            if (line.rfind("started ", 0) == 0) ++seen;
            if (seen == n && line == "event pipe=yes") return true;
        }
        return false;
    }
    void killDaemon() {
        pid_t pid = lastPid();
        // A pid of 0 would make kill() signal the test's own process group.
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        // Signal 0 only probes. A killed process still accepts it until its parent has reaped it,
        // so this waits for the launcher to have collected the daemon.
        ASSERT_TRUE(waitUntil([&] { return ::kill(pid, 0) != 0; }));
    }

    std::filesystem::path fifo_, record_;
};

TEST_F(WexmoorTest, AfterTheDaemonDiesItsReadablePipeRelaunchesItWithItsDescriptors) {
    writeDaemonJob();
    startLauncher();
    // Once the first event is in, the launch caused by the first subscription is over and cannot
    // be mistaken for a relaunch.
    ASSERT_TRUE(waitUntil([&] { return pipeDeliveredAfterStart(1); })) << readText(record_);

    killDaemon();
    ASSERT_TRUE(logShows("Wexmoor exited, listening for read events on file descriptors"));
    EXPECT_EQ(starts(), 1u) << "nothing relaunches it before the pipe is written";
    // A non-blocking open for writing fails when nobody has the pipe open for reading. Success
    // therefore shows that a read end outlived the daemon.
    int writer = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "x", 1), 1);
    ::close(writer);

    // A second start alone is not enough: the new process must also be handed the pipe again.
    ASSERT_TRUE(waitUntil([&] { return pipeDeliveredAfterStart(2); })) << readText(record_);
    EXPECT_TRUE(logShows("Got readable event on file descriptors, launched Wexmoor"));
}

TEST_F(WexmoorTest, AResurrectionDateAheadRelaunchesTheDaemonByTimer) {
    writeDaemonJob({"2"});
    startLauncher();
    // The date is set once the plug-in has delivered its first event, so a slow start of the
    // event-agent host cannot have passed it already.
    ASSERT_TRUE(waitUntil([&] { return readText(record_).find("resurrection set") != std::string::npos; })) << readText(record_);
    // The date has already been set by now, so part of the time up to it goes unmeasured and
    // `waited` can be shorter than the full lead.
    auto subscribed = std::chrono::steady_clock::now();
    ASSERT_TRUE(logShows("Got resurrection date")) << launcherLog();
    // Once its first launch event is in, only the timer is left to start it again.
    ASSERT_TRUE(pipeDeliveredAfterStart(1)) << readText(record_);
    killDaemon();
    ASSERT_TRUE(logShows("Wexmoor exited, listening for read events on file descriptors"));

    // Nothing writes to the pipe in this test, so the handles armed at the exit stay quiet.
    ASSERT_TRUE(waitUntil([&] { return starts() == 2; })) << readText(record_);
    auto waited = std::chrono::steady_clock::now() - subscribed;
    EXPECT_GT(waited, std::chrono::milliseconds(900)) << "relaunched at the date, not at the exit";
    EXPECT_LT(waited, std::chrono::seconds(5));
    EXPECT_TRUE(logShows("Resurrection timer fired"));
    EXPECT_TRUE(waitUntil([&] { return pipeDeliveredAfterStart(2); })) << "the descriptors came back too";
}

}  // namespace
}  // namespace occurrel::testing

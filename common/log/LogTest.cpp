/*
 * Exercises the logging pipeline from a log call to the sinks that receive its record. Most tests
 * register a Capture or a small sink of their own, log through kLog or syslog, and then inspect
 * what arrived. Level, privacy switch, process name and the sink list belong to the whole process,
 * so the fixture restores the first three and tests remove the sinks they add. The rest covers the
 * settings lookup, the line format, and the file sink under concurrent use and with a symbolic
 * link in its place.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/log/Capture.h"
#include "common/log/FileSink.h"
#include "common/log/Log.h"
#include "common/log/Logging.h"
#include "common/log/Syslog.h"
#include "common/testing/TempDeviceRoot.h"

namespace common::log {
namespace {

// Both names are repeated in the expectations on captured records and file lines below, so they
// must change together.
const Log kLog{"com.tamsor.logtest", "general"};

// A sink that keeps what the configured level lets through.
class CountingSink final : public Sink {
public:
    void write(const Record& record) override {
        ++count;
        lastLevel = record.level;
    }
    // Atomic because the concurrency test registers this sink while other threads are logging, so
    // write may run on several threads at once.
    std::atomic<int> count{0};
    std::atomic<Level> lastLevel{Level::Default};
};

// Restores the process-wide settings a test changes.
class LogTest : public ::testing::Test {
protected:
    ~LogTest() override {
        setLevel(savedLevel_);
        setPrivateDataShown(savedPrivate_);
        setProcessName(savedName_);
    }
    // These initializers run when the fixture is built, before the test body, and so save the
    // values from before the test. GoogleTest builds a new fixture for each test.
    Level savedLevel_ = level();
    bool savedPrivate_ = privateDataShown();
    std::string savedName_ = processName();
};

// Lines come back without their newline; a file that cannot be opened gives an empty vector.
std::vector<std::string> readLines(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST_F(LogTest, CaptureRecordsLevelSubsystemCategoryAndText) {
    // A capture wants every level, so the debug message below is recorded even though the usual
    // level would stop it.
    Capture capture;
    // The string is not a literal, so without the public marker it would arrive as "<private>";
    // the integer needs no marker.
    kLog.error("Could not parse incoming protobuf of %{public}s (%d bytes)", std::string("Hello"), 12);
    kLog.debug("debug detail %d", 1);
    kLog.info("info");
    kLog.log("default");
    kLog.fault("fault");

    EXPECT_TRUE(capture.contains("Could not parse incoming protobuf of Hello (12 bytes)")) << capture.dump();
    // Text matches as a part of the message, and the fields that are given must all match. The two
    // queries after it each get one field wrong to prove that.
    EXPECT_TRUE(capture.contains({.text = "protobuf", .level = Level::Error, .subsystem = "com.tamsor.logtest",
                                  .category = "general"}));
    EXPECT_FALSE(capture.contains({.text = "protobuf", .level = Level::Info}));
    EXPECT_FALSE(capture.contains({.text = "protobuf", .category = "other"}));
    EXPECT_EQ(capture.messages(),
              (std::vector<std::string>{"Could not parse incoming protobuf of Hello (12 bytes)", "debug detail 1",
                                        "info", "default", "fault"}));
    // Records keep the order of the calls: index 1 is the debug message and index 4 the fault.
    const std::vector<CapturedRecord> records = capture.records();
    EXPECT_EQ(records[1].level, Level::Debug);
    EXPECT_EQ(records[4].level, Level::Fault);
    EXPECT_EQ(records[0].sender, processName());
    capture.clear();
    EXPECT_TRUE(capture.records().empty());
}

TEST_F(LogTest, LevelsGateSinksAndDebugIsOffByDefault) {
    auto sink = std::make_shared<CountingSink>();
    addSink(sink);
    // The variable overrides the built-in level when the settings are first made, so the default
    // can be checked only without it.
    if (!std::getenv("WRIST_LOG_LEVEL")) {
        EXPECT_EQ(level(), Level::Info);
    }
    setLevel(Level::Info);
    EXPECT_FALSE(kLog.enabled(Level::Debug));
    kLog.debug("hidden");
    kLog.info("shown");
    EXPECT_EQ(sink->count, 1);

    {
        // A capture wants every level; the other sinks still see only theirs.
        Capture capture;
        EXPECT_TRUE(kLog.enabled(Level::Debug));
        kLog.debug("captured only");
        EXPECT_TRUE(capture.contains("captured only"));
        // The debug message passed the common gate for the capture's sake, but dispatch still
        // compares it with the level for this sink, so the count stays at 1.
        EXPECT_EQ(sink->count, 1);
    }
    // Leaving the block removed the capture, and the gate rose back to the configured level.
    EXPECT_FALSE(kLog.enabled(Level::Debug));

    setLevel(Level::Error);
    // Default is 2 and Error is 3, so only the second message is counted.
    kLog.log("below error");
    kLog.error("an error");
    EXPECT_EQ(sink->count, 2);
    EXPECT_EQ(sink->lastLevel, Level::Error);
    setLevel(Level::Debug);
    kLog.debug("now debug");
    EXPECT_EQ(sink->count, 3);

    removeSink(*sink);
    kLog.error("after removal");
    EXPECT_EQ(sink->count, 3);
}

TEST_F(LogTest, PrivateValuesAreShownOnlyWhenEnabled) {
    Capture capture;
    const std::string secret = "hunter2";
    kLog.log("token %s", secret);
    // The switch applies from the next message on; the record already captured keeps its
    // "<private>".
    setPrivateDataShown(true);
    kLog.log("token %s", secret);
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{"token <private>", "token hunter2"}));
}

TEST_F(LogTest, PrivateDataSwitchComesFromTheEnvironmentOrTheSystemPreference) {
    testing::TempDeviceRoot root;
    ::unsetenv("WRIST_LOG_PRIVATE_DATA");
    // Calls the lookup directly, because the process-wide switch loads it just once and would not
    // notice the changes made below.
    EXPECT_FALSE(privateDataEnabledBySystemSettings());
    const std::filesystem::path file =
        fs::hostPath(std::string(kLoggingPreferencesDirectory) + "/" + std::string(kSystemLoggingPreferencesFile));
    ASSERT_TRUE(fs::makeDirectories(file.parent_path()));
    ASSERT_TRUE(fs::writeFileAtomically(file, std::string_view("<plist version=\"1.0\"><dict><key>Enable-Private-Data</key>"
                                                               "<true/></dict></plist>")));
    EXPECT_TRUE(privateDataEnabledBySystemSettings());
    ::setenv("WRIST_LOG_PRIVATE_DATA", "0", 1);
    // The variable is consulted before the file, so "0" wins over the true still stored there.
    EXPECT_FALSE(privateDataEnabledBySystemSettings());
    ::unsetenv("WRIST_LOG_PRIVATE_DATA");
}

TEST_F(LogTest, LegacyFormCarriesSenderPriorityAndShowsEverything) {
    Capture capture;
    setProcessName("logtestd");
    // Set directly before the call, since %m describes errno as it is when the call is made.
    errno = ENOENT;
    // The path carries no public marker, yet it is expected in full: the legacy form reveals every
    // value.
    syslog(3, "open(%s) failed: %m", std::string("/x"));
    syslogAs("com.tamsor.scrivd", 5, "status %d", 7);
    // 3 << 3 is 24, so the priority passed is 31. Its low three bits give 7, which maps to Debug.
    syslog(7 | (3 << 3), "debug with a facility");

    const std::vector<CapturedRecord> records = capture.records();
    ASSERT_EQ(records.size(), 3u) << capture.dump();
    EXPECT_EQ(records[0].message, "open(/x) failed: No such file or directory");
    EXPECT_EQ(records[0].level, Level::Error);
    EXPECT_EQ(records[0].syslogPriority, 3);
    EXPECT_EQ(records[0].sender, "logtestd");
    EXPECT_TRUE(records[0].subsystem.empty());
    EXPECT_EQ(records[1].sender, "com.tamsor.scrivd");
    EXPECT_EQ(records[1].level, Level::Default);
    EXPECT_EQ(records[2].syslogPriority, 7);
    EXPECT_EQ(records[2].level, Level::Debug);
}

TEST_F(LogTest, LoggingKeepsTheCallersErrno) {
    Capture capture;
    errno = EBADF;
    kLog.error("failed: %m");
    // Checked straight after the call, before anything else can change errno.
    EXPECT_EQ(errno, EBADF);
    EXPECT_TRUE(capture.contains("failed: Bad file descriptor"));
}

TEST_F(LogTest, AMessageLoggedFromInsideASinkIsDropped) {
    class LoggingSink final : public Sink {
    public:
        void write(const Record&) override {
            ++writes;
            // Without the drop this call would come back into the same write without end. The
            // capture must not see the message either, though it is a different sink.
            kLog.error("nested");
        }
        int writes = 0;
    };
    auto sink = std::make_shared<LoggingSink>();
    addSink(sink);
    Capture capture;
    kLog.error("outer");
    removeSink(*sink);
    EXPECT_EQ(sink->writes, 1);
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"outer"});
}

TEST_F(LogTest, LinesOfBothForms) {
    Record unified;
    unified.level = Level::Error;
    unified.subsystem = "com.tamsor.zepd";
    unified.category = "connection";
    unified.message = "text";
    unified.sender = "zepd";
    unified.pid = 412;
    unified.threadId = 413;
    // The fraction is rounded to microseconds, so .1234567 prints as .123457.
    unified.unixTime = 1798296865.1234567;
    EXPECT_EQ(formatLine(unified), "2026-12-26 14:54:25.123457+0000 zepd[412:413] <Error> [com.tamsor.zepd:connection] text");

    // A syslog priority selects the legacy line, which leaves out the thread id and the subsystem
    // and category, and names priority 5 "Notice".
    Record legacy = unified;
    legacy.syslogPriority = 5;
    legacy.sender = "scrivd";
    // Rounding .9999999 to microseconds gives a full second, which must carry: 25 becomes 26 with
    // a zero fraction.
    legacy.unixTime = 1798296865.9999999;
    EXPECT_EQ(formatLine(legacy), "2026-12-26 14:54:26.000000+0000 scrivd[412] <Notice>: text");
}

TEST_F(LogTest, ConcurrentWritersKeepEveryLineWhole) {
    testing::TempDeviceRoot root;
    // The slash in the name becomes an underscore, so the name cannot lead into another directory.
    auto file = FileSink::forProcess("log/test");
    EXPECT_EQ(file->path(), fs::hostPath("/private/var/log/wrist/log_test.log"));
    addSink(file);
    Capture capture;
    constexpr int kThreads = 8, kPerThread = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kPerThread; ++i) kLog.log("writer %d message %d end", t, i);
        });
    // Sinks come and go while others log.
    for (int i = 0; i < 50; ++i) {
        // Each round replaces the shared configuration twice while the writers are dispatching,
        // and the writers must still lose no message for the file or the capture.
        auto extra = std::make_shared<CountingSink>();
        addSink(extra);
        removeSink(*extra);
    }
    // All writers must finish before the file sink is removed, or later messages would miss the
    // file.
    for (std::thread& t : threads) t.join();
    removeSink(*file);

    EXPECT_EQ(capture.count({.text = "end"}), std::size_t(kThreads * kPerThread));
    const std::vector<std::string> lines = readLines(file->path());
    ASSERT_EQ(lines.size(), std::size_t(kThreads * kPerThread));
    for (const std::string& line : lines) {
        // Checks the start and the end of the text, so a line cut short or mixed with another
        // fails. The count above, 8 * 200 = 1600, rules out lost lines.
        ASSERT_NE(line.find("<Default> [com.tamsor.logtest:general] writer "), std::string::npos) << line;
        ASSERT_TRUE(line.ends_with(" end")) << line;
    }
}

TEST_F(LogTest, FileSinkNeverFollowsALink) {
    testing::TempDeviceRoot root;
    // Does not exist yet, so a sink that followed the link would create it, and its absence at the
    // end is the proof.
    const std::filesystem::path target = root.path() / "elsewhere";
    auto file = FileSink::forProcess("linked");
    // The link has to be in place before the first message, so its directory is made here and not
    // left to the sink.
    std::filesystem::create_directories(file->path().parent_path());
    std::filesystem::create_symlink(target, file->path());
    addSink(file);
    kLog.log("must not land in the link's target");
    removeSink(*file);
    EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace
}  // namespace common::log

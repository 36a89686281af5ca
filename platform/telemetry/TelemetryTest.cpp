// Telemetry recorded by this process and by peer processes, read back from the shared store.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/fs/DeviceRoot.h"
#include "common/fs/Protection.h"
#include "common/fs/StateFile.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/sqlite/Database.h"
#include "platform/telemetry/CrashAnnotation.h"
#include "platform/telemetry/Telemetry.h"
#include "platform/telemetry/TelemetryReader.h"

// Checks telemetry end to end: records go in through the public recording calls, from this process
// and from spawned peer programs, and come back through the reader calls. The fixture gives the
// tests a temporary device root, which peers inherit through the environment, so both sides meet
// in the same files. A test that reads a peer's records first waits for that peer to exit, since
// only then are its writes sure to be complete. Most records pass through the shared SQLite store,
// while trace points and crash reports are files of their own, so both routes are covered, along
// with store migration and reset.
extern char** environ;

namespace platform::telemetry {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;

// GoogleTest builds a new fixture object for each test, so every test starts with its own root and
// sees no records of an earlier one.
class TelemetryTest : public ::testing::Test {
protected:
    // Root means no switch at all: the peer keeps the user the tests run as. Only Mobile changes
    // the user, which needs a test run privileged enough to do so.
    enum class User { Root, Mobile };
    // Starts the peer with `args` (it inherits the device root); returns its pid.
    pid_t startPeer(std::vector<std::string> args, User user = User::Root) {
        // The program path becomes argv[0], so {"add", key, "1", "200"} reaches the peer as argc
        // 5, the count its add command insists on.
        args.insert(args.begin(), TELEMETRY_TEST_PEER);
        if (user == User::Mobile) {
            // The mobile user must reach the store's folder inside the temporary root.
            std::filesystem::permissions(root_.path(), std::filesystem::perms::others_exec, std::filesystem::perm_options::add);
            // Goes in front of the peer's path, so setpriv starts first and then replaces itself
            // with the peer. The exec keeps the process id, so the pid returned here is still the
            // peer's own. Clearing the groups keeps the peer from reaching the store through a
            // group inherited from the test's user.
            args.insert(args.begin(), {"/usr/bin/setpriv", "--reuid=501", "--regid=501", "--clear-groups"});
        }
        // The pointers borrow the strings in args, so args must not change from here until
        // posix_spawn returns. The list ends with a null pointer, as exec requires.
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        // posix_spawn does not search PATH, so argv[0] has to be a usable path. EXPECT is used
        // because ASSERT cannot return from a function with a non-void result.
        EXPECT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        return pid;
    }
    static int waitForPeer(pid_t pid) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A peer killed by a signal gives -1, which no exit status can equal (they are 0 to 255).
        // The peer's own 1 for a failed write and 64 for bad arguments come through unchanged.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The scalar summed over the days this test ran on (a test may straddle midnight).
    std::int64_t scalarDuringTest(std::string_view key) const {
        std::int64_t total = 0;
        // currentDay() is asked again on every pass, so a midnight that falls during the loop is
        // still covered. If the test began on day 20000 and it is now day 20001, both days are
        // read and added.
        for (std::int64_t day = firstDay_; day <= currentDay(); ++day) {
            auto value = scalarValue(key, day);
            EXPECT_TRUE(value) << value.error().description();
            // Two layers: the outer result fails when the read fails, the inner optional is empty
            // when the key has no row for that day. An empty day adds nothing, so a key without
            // records sums to 0.
            if (value && *value) total += **value;
        }
        return total;
    }

    common::testing::TempDeviceRoot root_;
    // Taken while the fixture is built, before the test body records anything, so no record of the
    // test can be filed under an earlier day.
    const std::int64_t firstDay_ = currentDay();
};

// One of the peers runs as the mobile user, as most reporting daemons do.
TEST_F(TelemetryTest, ScalarsFromSeveralProcessesAddUpPerKeyAndDay) {
    // The first peer and this process race to make the store; the mobile user's peer comes
    // once the platform's state folder exists, as it does at boot.
    const pid_t first = startPeer({"add", "com.tamsor.test.launches", "1", "200"});
    // Runs while the first peer may still be making the store, so opening has to cope with another
    // process creating the same folder, file and schema.
    ASSERT_TRUE(addValueForScalarKey("com.tamsor.test.launches", 7));
    const pid_t second = startPeer({"add", "com.tamsor.test.launches", "1", "200"}, User::Mobile);
    // A second key with a negative value shows that keys do not mix and that sums may go below
    // zero.
    ASSERT_TRUE(addValueForScalarKey("com.tamsor.test.other", -2));
    ASSERT_EQ(waitForPeer(first), 0);
    ASSERT_EQ(waitForPeer(second), 0);

    // 200 additions of 1 from each peer plus the 7 from here: 200 + 200 + 7 = 407. A smaller sum
    // would mean that concurrent additions overwrote each other.
    EXPECT_EQ(scalarDuringTest("com.tamsor.test.launches"), 407);
    EXPECT_EQ(scalarDuringTest("com.tamsor.test.other"), -2);
    const auto store = common::fs::sharedPlatformStateDir() / "telemetry" / "telemetry.sqlite";
    EXPECT_EQ(*common::fs::protectionClass(store), common::fs::ProtectionClass::None);
    // The exact mode matters whichever process made the file: without write permission for others,
    // the mobile user's peer could not record into a store made by root.
    EXPECT_EQ(std::filesystem::status(store).permissions() & std::filesystem::perms::all, std::filesystem::perms(0666));
    auto yesterday = scalarValue("com.tamsor.test.launches", firstDay_ - 1);
    ASSERT_TRUE(yesterday);
    // A day without records is a successful read with no value, which callers can tell apart from
    // a recorded 0.
    EXPECT_EQ(*yesterday, std::nullopt);

    // Setting replaces the day's total instead of adding to it, so the result is 3 and not 410.
    ASSERT_TRUE(setValueForScalarKey("com.tamsor.test.launches", 3));
    auto set = scalarValue("com.tamsor.test.launches", currentDay());
    ASSERT_TRUE(set);
    EXPECT_EQ(*set, 3);
}

TEST_F(TelemetryTest, DistributionsKeepEverySampleUntilSet) {
    constexpr std::string_view kKey = "com.tamsor.test.thermalLevels";
    ASSERT_TRUE(pushValueForDistributionKey(kKey, 1.5));
    // Waiting for the peer between the two local pushes fixes the order of the samples as 1.5,
    // 2.5, 2.5.
    ASSERT_EQ(waitForPeer(startPeer({"push", std::string(kKey), "2.5"})), 0);
    ASSERT_TRUE(pushValueForDistributionKey(kKey, 2.5));
    ASSERT_TRUE(pushValueForDistributionKey("com.tamsor.test.elsewhere", 99));

    const std::int64_t day = currentDay();
    auto samples = distributionSamples(kKey, day);
    ASSERT_TRUE(samples) << samples.error().description();
    // The equal samples both stay: the table's primary key is a row id, so the same key, day and
    // value may occur more than once.
    EXPECT_THAT(*samples, ElementsAre(Field(&DistributionSample::value, 1.5), Field(&DistributionSample::value, 2.5),
                                      Field(&DistributionSample::value, 2.5)));
    for (const auto& sample : *samples) {
        EXPECT_GE(sample.offsetSeconds, 0);
        // The offset is what remains after whole days of 86400 seconds are taken off, so it can be
        // 0 but never 86400 itself.
        EXPECT_LT(sample.offsetSeconds, 86400);
    }

    // Setting drops the three samples of this key and leaves the single 9. The other key, checked
    // below, must keep its sample.
    ASSERT_TRUE(setValueForDistributionKey(kKey, 9));
    samples = distributionSamples(kKey, day);
    ASSERT_TRUE(samples);
    EXPECT_THAT(*samples, ElementsAre(Field(&DistributionSample::value, 9.0)));
    auto other = distributionSamples("com.tamsor.test.elsewhere", day);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->size(), 1u);
}

TEST_F(TelemetryTest, EventsAreReadBackByNameInOrder) {
    const common::Value launch(common::Dictionary{{"bundleID", common::Value("com.tamsor.clock")},
                                                  {"duration", common::Value(1.25)}});
    const common::Value quit(common::Dictionary{{"bundleID", common::Value("com.tamsor.clock")}});
    ASSERT_TRUE(sendAnalyticsEvent("com.tamsor.test.appLaunch", launch));
    ASSERT_TRUE(sendAnalyticsEvent("com.tamsor.test.appQuit", quit));
    // Reuses the quit payload under the launch name, so the check below can only pass if events
    // are selected by name and returned in the order they were sent.
    ASSERT_TRUE(sendAnalyticsEvent("com.tamsor.test.appLaunch", quit));
    auto analytics = analyticsEvents("com.tamsor.test.appLaunch");
    ASSERT_TRUE(analytics) << analytics.error().description();
    EXPECT_THAT(*analytics, ElementsAre(Field(&AnalyticsEvent::payload, launch), Field(&AnalyticsEvent::payload, quit)));

    const common::Value status(common::Dictionary{{"Status", common::Value(1)}});
    EXPECT_TRUE(shouldLogRegisteredEvent(47, "TSMCommunication"));
    ASSERT_TRUE(logRegisteredEvent(47, "TSMCommunication", status));
    auto power = powerLogEvents("TSMCommunication");
    ASSERT_TRUE(power);
    ASSERT_EQ(power->size(), 1u);
    EXPECT_EQ(power->front().client, 47);
    EXPECT_EQ(power->front().payload, status);

    // The zero byte at the end must come back too, which holds only if the payload is stored by
    // length and not as a C string.
    const std::uint8_t metric[] = {0x08, 0x96, 0x01, 0x00};
    ASSERT_TRUE(submitWirelessMetric(0x350002, metric));
    auto metrics = wirelessMetrics(0x350002);
    ASSERT_TRUE(metrics);
    ASSERT_EQ(metrics->size(), 1u);
    EXPECT_EQ(metrics->front().payload, common::Bytes(std::begin(metric), std::end(metric)));
    EXPECT_EQ(metrics->front().componentId, 0u);
    ASSERT_TRUE(submitWirelessMetric(0x350002, metric, 56));
    metrics = wirelessMetrics(0x350002);
    ASSERT_TRUE(metrics);
    ASSERT_EQ(metrics->size(), 2u);
    // The later submission comes last and carries its component; the earlier one, made without a
    // component, reads back as 0.
    EXPECT_EQ(metrics->back().componentId, 56u);
    // A metric that was never submitted is an empty list, not an error.
    auto none = wirelessMetrics(0x350003);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    // An analytics payload has to be a dictionary; a bare text value is refused as malformed.
    auto notDictionary = sendAnalyticsEvent("com.tamsor.test.appLaunch", common::Value("text"));
    ASSERT_FALSE(notDictionary);
    EXPECT_TRUE(notDictionary.error().is(common::PlatformError::Malformed));
}

TEST_F(TelemetryTest, SymptomsSnapshotsAndMetricComponentsAreKeptAlsoInAStoreMadeBeforeThem) {
    // A store of the first version, with none of their table.
    const auto path = common::fs::sharedPlatformStateDir() / "telemetry" / "telemetry.sqlite";
    {
        platform::sqlite::DatabaseOptions options;
        // With version 1 on record, the next open runs the steps for versions 2 and 3 instead of
        // the create script. This store also lacks wireless_metrics, so the third step must create
        // that table before it can add the component column.
        options.schema.version = 1;
        options.schema.create = [](platform::sqlite::Database& db) {
            return db.executeScript("CREATE TABLE scalars (key TEXT, day INTEGER, value INTEGER);");
        };
        // The database is opened here directly, without the store's own opening code that would
        // otherwise make the folder.
        ASSERT_TRUE(common::fs::makeDirectories(path.parent_path()));
        // The inner block closes this connection before the telemetry library opens the same file.
        // The database takes a device path, hence the conversion from the host path.
        platform::sqlite::Database old(*common::fs::devicePathOf(path), std::move(options));
        ASSERT_TRUE(old.open());
    }
    const std::int64_t qualifiers[] = {2};
    // The first telemetry call under this root, so it is the one that opens the old store and
    // migrates it.
    ASSERT_TRUE(postNetworkSymptom("com.tamsor.test.connection-ok", qualifiers));
    auto answer = requestDiagnosticSnapshot({"Domain", "Type", "SubType", "testd"}, 0);
    ASSERT_TRUE(answer) << answer.error().description();
    ASSERT_TRUE(answer->find("success"));
    EXPECT_EQ(*answer->find("success"), common::Value(true));

    // Symptoms and snapshots share one table and are told apart by their kind, so each query must
    // return exactly one row.
    auto symptoms = symptomReports("symptom");
    ASSERT_TRUE(symptoms) << symptoms.error().description();
    ASSERT_EQ(symptoms->size(), 1u);
    EXPECT_EQ(symptoms->front().name, "com.tamsor.test.connection-ok");
    EXPECT_EQ(symptoms->front().payload, common::Value(common::Dictionary{{"qualifiers", common::Array{common::Value(2)}}}));
    // The metrics' component came with the store's third version.
    const std::uint8_t metric[] = {0x08};
    ASSERT_TRUE(submitWirelessMetric(0x350004, metric, 56));
    auto metrics = wirelessMetrics(0x350004);
    ASSERT_TRUE(metrics) << metrics.error().description();
    ASSERT_EQ(metrics->size(), 1u);
    EXPECT_EQ(metrics->front().componentId, 56u);
    auto snapshots = symptomReports("snapshot");
    ASSERT_TRUE(snapshots);
    ASSERT_EQ(snapshots->size(), 1u);
    // The first part of the signature becomes the record's name; the subtype and the process are
    // looked up in the payload below.
    EXPECT_EQ(snapshots->front().name, "Domain");
    const common::Value& signature = snapshots->front().payload;
    ASSERT_TRUE(signature.find("subType") && signature.find("detectedProcess"));
    EXPECT_EQ(*signature.find("subType"), common::Value("SubType"));
    EXPECT_EQ(*signature.find("detectedProcess"), common::Value("testd"));
}

TEST_F(TelemetryTest, CrashReportsAreFilesInTheCrashReportFolder) {
    auto path = writeCrashReport("wrist-alertd-2026-12-21-101500.report", "Crashed thread: 0\n");
    ASSERT_TRUE(path) << path.error().description();
    EXPECT_EQ(*path, "/private/var/mobile/Library/Logs/CrashReporter/wrist-alertd-2026-12-21-101500.report");
    // The returned path is a device path; hostPath maps it into the temporary root, where the file
    // really is.
    auto onDisk = common::fs::readFile(common::fs::hostPath(*path));
    ASSERT_TRUE(onDisk);
    EXPECT_EQ(std::string(onDisk->begin(), onDisk->end()), "Crashed thread: 0\n");

    // The explicit length of 8 keeps the NUL inside the last name, giving "nul", the NUL and
    // ".rep". Built from the bare literal, the view would stop at "nul" and test nothing special.
    const std::string_view badNames[] = {"", "../escape.report", "sub/dir.report", ".hidden.report", std::string_view("nul\0.report", 8)};
    for (std::string_view name : badNames) {
        SCOPED_TRACE(std::string(name));
        auto refused = writeCrashReport(name, "x");
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().is(common::PlatformError::Malformed));
    }
    auto reports = crashReports();
    ASSERT_TRUE(reports) << reports.error().description();
    // Only the first report is listed, so the refused names left no files in the folder.
    EXPECT_THAT(*reports, ElementsAre(Field(&CrashReport::name, "wrist-alertd-2026-12-21-101500.report")));
    // This is where "../escape.report" would have landed, one level above the report folder and so
    // outside the listing checked above.
    EXPECT_FALSE(std::filesystem::exists(common::fs::hostPath("/private/var/mobile/Library/Logs/escape.report")));
}

// Each process's trace points come back as its own, in the order it emitted them.
TEST_F(TelemetryTest, TracePointsAreKeptPerProcessInOrder) {
    // Emits the codes 100, 101 and 102 with 0, 1 and 2 as first argument. The peer runs at the
    // same time as the points below, but each process appends to a file of its own, so neither
    // order disturbs the other.
    const pid_t peer = startPeer({"trace", "100", "3"});
    tracePoint(0x2BBA0068);
    tracePoint(0x2BBA0070, 1, 2, 3, 4);
    ASSERT_EQ(waitForPeer(peer), 0);
    auto mine = tracePoints(::getpid());
    auto theirs = tracePoints(peer);
    ASSERT_TRUE(mine && theirs);
    // Arguments left out are recorded as zeros.
    EXPECT_THAT(*mine, ElementsAre(TracePoint{::getpid(), 0x2BBA0068, {0, 0, 0, 0}},
                                   TracePoint{::getpid(), 0x2BBA0070, {1, 2, 3, 4}}));
    EXPECT_THAT(*theirs, ElementsAre(Field(&TracePoint::code, 100u), Field(&TracePoint::code, 101u),
                                     Field(&TracePoint::code, 102u)));
    EXPECT_EQ((*theirs)[2].arguments[0], 2u);
}

// A process that moves to another root (and back) writes each point into the root of the moment.
TEST_F(TelemetryTest, TracePointsFollowTheProcesssCurrentRoot) {
    tracePoint(1);
    {
        // Becomes the current root for this block. The pid stays the same, so the trace writer can
        // notice the move only by the changed root setting, and must then open another file.
        common::testing::TempDeviceRoot other;
        tracePoint(2);
        auto there = tracePoints(::getpid());
        ASSERT_TRUE(there);
        EXPECT_THAT(*there, ElementsAre(Field(&TracePoint::code, 2u)));
    }
    // The first root is current again, and its file is reopened for appending, so this point lands
    // after point 1 instead of over it.
    tracePoint(3);
    auto here = tracePoints(::getpid());
    ASSERT_TRUE(here);
    EXPECT_THAT(*here, ElementsAre(Field(&TracePoint::code, 1u), Field(&TracePoint::code, 3u)));
}

// A point emitted just before the process dies is kept, as the kernel's buffer would keep it.
TEST_F(TelemetryTest, ATracePointOutlivesACrashRightAfterIt) {
    const pid_t peer = startPeer({"trace-abort", "0x2BBA0014"});
    int status = 0;
    // Waits directly instead of through waitForPeer, which would reduce death by a signal to -1
    // and lose the difference checked next.
    ASSERT_EQ(::waitpid(peer, &status, 0), peer);
    // Confirms that the peer really aborted; wrong arguments would have made it exit normally with
    // 64.
    ASSERT_TRUE(WIFSIGNALED(status));
    auto theirs = tracePoints(peer);
    ASSERT_TRUE(theirs) << theirs.error().description();
    // The record goes to the kernel in a single write with no buffer in the process, so abort()
    // has nothing left to lose.
    EXPECT_THAT(*theirs, ElementsAre(TracePoint{peer, 0x2BBA0014, {0, 0, 0, 0}}));
}

TEST_F(TelemetryTest, ACrashAnnotationIsKeptAndReachesTheProcesssReport) {
    auto written = setCrashAnnotation("** INTERNAL ERROR: Uncaught Exception **\nException: boom");
    ASSERT_TRUE(written) << written.error().description();
    EXPECT_EQ(crashAnnotation(), "** INTERNAL ERROR: Uncaught Exception **\nException: boom");
    auto reports = crashReports();
    ASSERT_TRUE(reports);
    // Setting the annotation is enough to produce a report; this process never crashes.
    ASSERT_EQ(reports->size(), 1u);
    EXPECT_NE(reports->front().content.find("Application Specific Information:\n** INTERNAL ERROR"), std::string::npos);
}

TEST_F(TelemetryTest, ResetForgetsEveryRecord) {
    // Waiting here means the peer is gone before the reset, so it cannot add a record afterwards.
    ASSERT_EQ(waitForPeer(startPeer({"add", "com.tamsor.test.launches", "5", "1"})), 0);
    ASSERT_TRUE(pushValueForDistributionKey("com.tamsor.test.levels", 1));
    ASSERT_TRUE(sendAnalyticsEvent("com.tamsor.test.event", common::Value(common::Dictionary{})));
    ASSERT_TRUE(writeCrashReport("report.report", "x"));
    tracePoint(1);
    ASSERT_TRUE(postNetworkSymptom("com.tamsor.test.symptom", {}));
    EXPECT_EQ(scalarDuringTest("com.tamsor.test.launches"), 5);  // outlived the peer

    // The records made above lie in three places, the SQLite store, the crash report folder and
    // the trace files, and the reset has to empty them all.
    ASSERT_TRUE(resetTelemetry());
    EXPECT_EQ(scalarDuringTest("com.tamsor.test.launches"), 0);
    auto samples = distributionSamples("com.tamsor.test.levels", currentDay());
    auto events = analyticsEvents("com.tamsor.test.event");
    auto reports = crashReports();
    auto traces = tracePoints(::getpid());
    // Each result must have succeeded before it is dereferenced below; a reset store reads as
    // empty lists, not as errors.
    ASSERT_TRUE(samples && events && reports && traces);
    EXPECT_TRUE(traces->empty());
    EXPECT_TRUE(samples->empty());
    EXPECT_TRUE(events->empty());
    EXPECT_TRUE(reports->empty());
    EXPECT_TRUE(symptomReports("symptom")->empty());
}

}  // namespace
}  // namespace platform::telemetry

// tessik: selection, sizes, the policy words decoded, the boost map walk, and the tool run.

#include <unistd.h>

#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/testkit/Processes.h"
#include "tools/tessik/TaskReport.h"

namespace tessik {
namespace {

// Ticks counted in nanoseconds.
constexpr platform::procinfo::TickTimebase kNanoseconds{1, 1};

TEST(TaskReportTest, Selection) {
    const std::string long32(32, 'a');
    struct Case {
        std::optional<std::string> operand;
        std::string name;
        std::int32_t pid;
        bool selected;
    } cases[] = {
        {std::nullopt, "x", 5, true},      {"zideved", "zideved", 9, true}, {"zideved", "zideved2", 9, false},
        {long32, long32 + "tail", 9, true}, {"1", "init", 1, true},        {"1", "1", 7, true},
        {"12x", "other", 12, true},        {"-3", "other", 3, false},      {"x", "other", 0, false},
        {" +12", "other", 12, true},       {"+", "other", 0, false},       {"4294967297", "other", 1, true},
    };
    for (const auto& c : cases) EXPECT_EQ(selects(c.operand, c.name, c.pid), c.selected) << c.operand.value_or("<none>") << " " << c.name;
}

TEST(TaskReportTest, SizesAreScaled) {
    const std::pair<std::uint64_t, const char*> cases[] = {{1024, "1024.00 B"}, {1025, "1.00 kB"}, {3 * (1ull << 20) + 1, "3.00 MB"},
                                                            {(5ull << 29) + 1, "2.50 GB"}};
    for (const auto& [bytes, text] : cases) EXPECT_EQ(scaledSize(bytes), text);
}

TEST(TaskReportTest, PolicyWordsAreDecoded) {
    const std::uint64_t requested = 3ull << 17 | 1ull << 21 | 5ull << 33 | 1ull << 0 | 1ull << 20 | 1ull << 36 | 2ull << 38 | 1ull << 32;
    const std::string text = taskRequestedPolicy(requested);
    for (const char* line : {"\treq apptype: TASK_APPTYPE_DAEMON_ADAPTIVE\n", "\treq role: TASK_FOREGROUND_APPLICATION (PRIO_OMBRIN_ROLE_UI_FOCAL)\n",
                             "\treq qos clamp: THREAD_QOS_USER_INITIATED\n", "\treq ombrin BG: YES (internal) \n", "\treq managed: YES\n",
                             "\treq other: boosted \n", "\treq suppression (Sloam) behaviors: active timer-throttling (LATENCY_QOS_TIER_1) \n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
    EXPECT_NE(taskRequestedPolicy(15ull << 21).find("\treq role: ???\n"), std::string::npos);
    const std::string effective = taskEffectivePolicy(1ull << 1 | 1ull << 24 | 7ull << 30);
    EXPECT_NE(effective.find("\teff other: low-priority-cpu (4) \n"), std::string::npos) << effective;
    EXPECT_NE(effective.find("\teff qos ceiling: ???\n"), std::string::npos);
}

// A stackshot of one task container: task 10 ("donee") with donors 10, 20 and 30.
std::vector<std::uint8_t> stackshot(std::uint32_t elementType = 2311) {
    std::vector<std::uint8_t> out;
    auto item = [&](std::uint32_t type, std::uint64_t flags, std::vector<std::uint8_t> data) {
        std::uint8_t header[16];
        const auto size = static_cast<std::uint32_t>(data.size());
        std::memcpy(header, &type, 4);
        std::memcpy(header + 4, &size, 4);
        std::memcpy(header + 8, &flags, 8);
        out.insert(out.end(), header, header + 16);
        out.insert(out.end(), data.begin(), data.end());
    };
    std::vector<std::uint8_t> container(4);
    const std::uint32_t task = 2307;
    std::memcpy(container.data(), &task, 4);
    item(19, 77, container);
    std::vector<std::uint8_t> snapshot(120);
    const std::int32_t pid = 10;
    std::memcpy(snapshot.data() + 84, &pid, 4);
    std::memcpy(snapshot.data() + 88, "donee", 5);
    item(2309, 0, snapshot);
    std::vector<std::uint8_t> donors(12);
    const std::int32_t ids[] = {10, 20, 30};
    std::memcpy(donors.data(), ids, 12);
    item(17, static_cast<std::uint64_t>(elementType) << 32 | 3, donors);
    item(20, 77, {});
    item(0xF19158ED, 0, {});
    return out;
}

TEST(TaskReportTest, BoostMapWalk) {
    std::string complaint;
    auto map = boostMap(stackshot(), complaint);
    ASSERT_TRUE(map) << complaint;
    ASSERT_EQ(map->size(), 2u);
    EXPECT_EQ(map->at(20).front().name, "donee");
    EXPECT_EQ(map->at(30).front().pid, 10);
    EXPECT_FALSE(map->contains(10)) << "not its own";
    EXPECT_FALSE(boostMap(stackshot(9999), complaint));
    EXPECT_EQ(complaint, "Encountered invalid array iterator while generating boost map\n");
}

TEST(TaskReportTest, ThreadBlocksFollowTheSchedulingMode) {
    using platform::procinfo::TaskInfo;
    using platform::procinfo::ThreadInfo;
    ThreadInfo realTime;
    realTime.name = "audio";
    realTime.realTime = true;
    realTime.timeshare = false;
    realTime.period = 100, realTime.computation = 20, realTime.constraint = 50, realTime.preemptible = true;
    realTime.dispatchQueueLabel = "never shown: the thread has a name";
    ThreadInfo roundRobin;
    roundRobin.policy = 2;
    roundRobin.timeshare = false;
    roundRobin.quantum = 10, roundRobin.depressed = true, roundRobin.depressPriority = 4;
    roundRobin.promotions = 2, roundRobin.promotionPriority = 31;
    roundRobin.dispatchQueueLabel = "com.example.worker";
    TaskInfo task;
    task.pid = 5;
    task.threads = {realTime, roundRobin};
    Options options;
    options.threads = options.dispatchQueues = true;
    const std::string text = processReport(task, options, nullptr, 0, kNanoseconds);
    for (const char* line : {"\tsched mode: real-time\n\t\treal-time period: 100\n\t\treal-time computation: 20\n\t\treal-time constraint: 50\n"
                             "\t\treal-time preemptible: YES\n\trequested policy:\n",
                             "\tthread name: \"audio\"\n", "\tdispatch queue name: \"com.example.worker\"\n",
                             "\tsched mode: fixed-priority\n\tpolicy: POLICY_RR\n", "\t\tround-robin quantum: 10\n",
                             "\t\tround-robin depressed: YES, prio 4\n", "\t\treq thread promotions: 2, pri: 31, qos: THREAD_QOS_UNSPECIFIED\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
    EXPECT_EQ(text.find("never shown"), std::string::npos);
    options.dispatchQueues = false;
    EXPECT_EQ(processReport(task, options, nullptr, 0, kNanoseconds).find("dispatch queue name"), std::string::npos) << "only with --dq";
}

// Ticks become nanoseconds through the timebase; without a total nothing is divided.
TEST(TaskReportTest, PTimeFollowsTheTimebase) {
    platform::procinfo::TaskInfo task;
    task.pid = 5;
    struct Case {
        std::uint64_t total, pCore;
        platform::procinfo::TickTimebase timebase;
        const char* line;
    } cases[] = {
        {500, 250, {10'000'000, 1}, "P-time: 2.500000 s (50%)\n"},
        {400, 100, {1, 1}, "P-time: 0.000000 s (25%)\n"},
        {400, 3'000'000, {1, 3}, "P-time: 0.001000 s (750000%)\n"},
        {0, 250, {10'000'000, 1}, "P-time: 0.000000 s (0%)\n"},
        {500, 250, {0, 1}, "P-time: 0.000000 s (50%)\n"},
    };
    for (const auto& c : cases) {
        task.totalTicks = c.total;
        task.pCoreTicks = c.pCore;
        EXPECT_NE(processReport(task, {}, nullptr, 0, c.timebase).find(c.line), std::string::npos) << c.line;
    }
}

TEST(TaskReportTest, Monitors) {
    platform::procinfo::TaskInfo task;
    task.pid = 5;
    struct Case {
        std::optional<platform::procinfo::CpuMonitor> cpu;
        std::optional<std::int32_t> wakes;
        const char* lines;
        std::vector<std::string> warnings;
    } cases[] = {
        {platform::procinfo::CpuMonitor{}, 0, "CPU usage monitor: none\nCPU wakes monitor: none\n", {}},
        {platform::procinfo::CpuMonitor{50, 180}, 150,
         "CPU usage monitor: 50% CPU over 180 seconds\nCPU wakes monitor: 150 wakes per second (over system-default time period)\n", {}},
        {std::nullopt, std::nullopt, "CPU usage monitor: <unknown>\nCPU wakes monitor: <unknown>\n",
         {"proc_get_cpumon_params()", "proc_get_wakemon_params()"}},
    };
    for (const auto& c : cases) {
        task.cpuMonitor = c.cpu;
        task.wakesMonitorRate = c.wakes;
        std::vector<std::string> warnings;
        EXPECT_NE(processReport(task, {}, nullptr, 0, kNanoseconds, &warnings).find(c.lines), std::string::npos) << c.lines;
        EXPECT_EQ(warnings, c.warnings);
    }
}

// The kernel's stackshot walks cleanly into a map: nobody here donates importance.
TEST(TaskReportTest, TheKernelsStackshotWalks) {
    std::string complaint;
    auto map = boostMap(platform::procinfo::captureStackshot(), complaint);
    ASSERT_TRUE(map) << complaint;
    EXPECT_TRUE(map->empty());
}

TEST(TaskReportTest, ToolRuns) {
    const auto out = std::filesystem::path(::testing::TempDir()) / ("tessik-" + std::to_string(::getpid()) + ".out");
    auto help = platform::testkit::runTool({TESSIK_PROGRAM, "--help"}, out);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.output, "usage:\n\ttessik [-h|--help] [--threads] [--dq] [--boosts] [process-name|pid]\n");
    auto bogus = platform::testkit::runTool({TESSIK_PROGRAM, "--bogus"}, out);
    EXPECT_NE(bogus.status, 0);
    EXPECT_EQ(bogus.output, help.output) << "the usage alone";
    auto byName = platform::testkit::runTool({TESSIK_PROGRAM, "tessik_tests"}, out);
    EXPECT_EQ(byName.status, 0);
    EXPECT_NE(byName.output.find("process: \"tessik_tests\" [" + std::to_string(::getpid()) + "]"), std::string::npos) << byName.output;
    auto all = platform::testkit::runTool({TESSIK_PROGRAM}, out);
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(all.output.rfind("num tasks: ", 0), 0u);
    EXPECT_NE(all.output.find("\n\nprocess: \""), std::string::npos) << "an empty line after the count";
    EXPECT_NE(all.output.find("process: \"tessik_tests\""), std::string::npos);
    auto mine = platform::testkit::runTool({TESSIK_PROGRAM, "--threads", std::to_string(::getpid())}, out);
    EXPECT_EQ(mine.status, 0);
    EXPECT_EQ(mine.output.rfind("process: \"", 0), 0u) << mine.output;
    EXPECT_NE(mine.output.find("[" + std::to_string(::getpid()) + "]"), std::string::npos);
    EXPECT_NE(mine.output.find("\tthread ID: 0x"), std::string::npos);
    EXPECT_EQ(mine.output.find("num tasks:"), std::string::npos);
    auto boosts = platform::testkit::runTool({TESSIK_PROGRAM, "--boosts", std::to_string(::getpid())}, out);
    EXPECT_EQ(boosts.status, 0);
    EXPECT_EQ(boosts.output.find("stackshot"), std::string::npos) << boosts.output;
    EXPECT_NE(boosts.output.find("boosts: 0 (0 externalized)\n"), std::string::npos) << boosts.output;
    std::filesystem::remove(out);
}

}  // namespace
}  // namespace tessik

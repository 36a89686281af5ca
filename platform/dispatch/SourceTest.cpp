#include "platform/dispatch/Source.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/dispatch/Semaphore.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
constexpr auto kPatience = 10s;

class SourceTest : public ::testing::Test {
protected:
    Queue queue_ = Queue::serial("test.sources");
    Semaphore ran_;
    // What the handler saw; read after ran_ says a run finished.
    std::vector<std::uint64_t> seen_;

    void record(const Source& source) {
        seen_.push_back(source.data());
        ran_.signal();
    }
};

TEST_F(SourceTest, DataSourcesMergeWhilePendingIntoOneRun) {
    struct Case {
        const char* what;
        Source (*make)(Queue);
        std::vector<std::uint64_t> merged;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {"add", &Source::dataAdd, {1, 2, 3, 4}, 10},
        {"or", &Source::dataOr, {1, 2, 8, 2}, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        seen_.clear();
        Source source = c.make(queue_);
        source.setEventHandler([&, source] { record(source); });
        source.activate();
        source.suspend();
        for (auto value : c.merged) source.mergeData(value);
        source.resume();
        ASSERT_TRUE(ran_.waitFor(kPatience));
        queue_.sync([] {});
        EXPECT_EQ(seen_, (std::vector<std::uint64_t>{c.expected}));
        source.cancel();
    }
}

TEST_F(SourceTest, ReadSourceReportsBytesAndCancelHandlerRunsLast) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    common::UniqueFd mine(fds[0]), peer(fds[1]);
    Source source = Source::read(mine.borrow(), queue_);
    std::atomic<bool> inHandler{false};
    std::atomic<bool> cancelledDuringHandler{false};
    Semaphore cancelled;
    source.setEventHandler([&, raw = mine.get()] {
        inHandler = true;
        seen_.push_back(source.data());
        char buffer[64];
        (void)!::read(raw, buffer, sizeof buffer);
        ran_.signal();
        inHandler = false;
    });
    source.setCancelHandler([&] {
        if (inHandler) cancelledDuringHandler = true;
        cancelled.signal();
    });
    source.activate();
    ASSERT_EQ(::write(peer.get(), "hello", 5), 5);
    ASSERT_TRUE(ran_.waitFor(kPatience));
    ASSERT_EQ(::write(peer.get(), "again!", 6), 6);  // the source re-arms after each run
    ASSERT_TRUE(ran_.waitFor(kPatience));
    source.cancel();
    ASSERT_TRUE(cancelled.waitFor(kPatience));
    EXPECT_FALSE(cancelledDuringHandler);
    EXPECT_EQ(seen_, (std::vector<std::uint64_t>{5, 6}));
}

TEST_F(SourceTest, WriteSourceFiresWhenTheDescriptorIsWritable) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    common::UniqueFd mine(fds[0]), peer(fds[1]);
    Source source = Source::write(mine.borrow(), queue_);
    source.setEventHandler([&] {
        source.cancel();  // before record(): the test may end as soon as it signals
        record(source);
    });
    source.activate();
    ASSERT_TRUE(ran_.waitFor(kPatience));
    EXPECT_EQ(seen_, (std::vector<std::uint64_t>{1}));
}

TEST_F(SourceTest, DroppingTheLastHandleCancels) {
    Semaphore cancelled;
    {
        Source source = Source::dataAdd(queue_);
        source.setCancelHandler([&] { cancelled.signal(); });
        source.activate();
    }
    EXPECT_TRUE(cancelled.waitFor(kPatience));
}

TEST_F(SourceTest, SignalSourceCountsDeliveries) {
    Source source = Source::signal(SIGUSR1, queue_);
    source.setEventHandler([&] { record(source); });
    source.activate();
    ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
    ASSERT_TRUE(ran_.waitFor(kPatience));
    ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
    ASSERT_TRUE(ran_.waitFor(kPatience));
    queue_.sync([] {});
    EXPECT_EQ(seen_, (std::vector<std::uint64_t>{1, 1}));
}

TEST_F(SourceTest, ProcessExitSourceFiresWhenTheChildExits) {
    int gate[2];
    ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(gate[1]);
        char byte;
        (void)!::read(gate[0], &byte, 1);  // exit only once the source watches
        _exit(3);
    }
    close(gate[0]);
    Source source = Source::processExit(child, queue_);
    source.setEventHandler([&] { record(source); });
    source.activate();
    close(gate[1]);
    ASSERT_TRUE(ran_.waitFor(kPatience));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 3);
}

TEST_F(SourceTest, ProcessExitSourceForAGoneProcessFiresAtOnce) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    Source source = Source::processExit(child, queue_);
    source.setEventHandler([&] { record(source); });
    source.activate();
    EXPECT_TRUE(ran_.waitFor(kPatience));
}

TEST_F(SourceTest, FileSourceReportsEachKindOfChange) {
    const auto dir = std::filesystem::temp_directory_path() / ("dispatch-file-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto path = dir / "watched";
    struct Case {
        const char* what;
        std::uint64_t mask;
        void (*change)(const std::filesystem::path&);
        std::uint64_t expected;
    };
    const Case cases[] = {
        {"write in place",
         kFileWrite | kFileExtend,
         [](const std::filesystem::path& p) {
             std::fstream f(p, std::ios::in | std::ios::out);
             f << "X";
         },
         kFileWrite},
        {"append", kFileWrite | kFileExtend,
         [](const std::filesystem::path& p) { std::ofstream(p, std::ios::app) << "more"; }, kFileWrite | kFileExtend},
        {"attributes", kFileAttrib, [](const std::filesystem::path& p) { chmod(p.c_str(), 0600); }, kFileAttrib},
        {"rename", kFileRename | kFileDelete,
         [](const std::filesystem::path& p) { std::filesystem::rename(p, p.string() + ".moved"); }, kFileRename},
        {"delete", kFileDelete, [](const std::filesystem::path& p) { std::filesystem::remove(p); }, kFileDelete},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(path) << "contents";
        seen_.clear();
        Source source = Source::fileChanges(path.string(), c.mask, queue_);
        ASSERT_TRUE(source);
        source.setEventHandler([&, source] { record(source); });
        source.activate();
        c.change(path);
        ASSERT_TRUE(ran_.waitFor(kPatience));
        source.cancel();
        queue_.sync([] {});
        EXPECT_EQ(seen_.at(0), c.expected);
        std::filesystem::remove(path.string() + ".moved");
    }
    EXPECT_FALSE(Source::fileChanges((dir / "missing").string(), kFileWrite, queue_));
    std::filesystem::remove_all(dir);
}

TEST_F(SourceTest, MemoryPressureReachesSourcesWhoseMaskIncludesTheLevel) {
    Source warnings = Source::memoryPressure(kMemoryPressureWarn | kMemoryPressureCritical, queue_);
    Source criticalOnly = Source::memoryPressure(kMemoryPressureCritical, queue_);
    std::atomic<int> criticalRuns{0};
    warnings.setEventHandler([&] { record(warnings); });
    criticalOnly.setEventHandler([&] { ++criticalRuns; });
    warnings.activate();
    criticalOnly.activate();
    simulateMemoryPressure(kMemoryPressureWarn);
    ASSERT_TRUE(ran_.waitFor(kPatience));
    queue_.sync([] {});
    EXPECT_EQ(seen_, (std::vector<std::uint64_t>{kMemoryPressureWarn}));
    EXPECT_EQ(criticalRuns.load(), 0);
}

TEST_F(SourceTest, InactiveAndSuspendedSourcesDeliverOnlyAfterResume) {
    Source source = Source::dataAdd(queue_);
    source.setEventHandler([&] { record(source); });
    source.mergeData(2);  // inactive: kept pending
    source.activate();
    ASSERT_TRUE(ran_.waitFor(kPatience));
    source.suspend();
    source.mergeData(5);
    queue_.sync([] {});
    EXPECT_FALSE(ran_.waitFor(0ms));
    source.resume();
    ASSERT_TRUE(ran_.waitFor(kPatience));
    queue_.sync([] {});
    EXPECT_EQ(seen_, (std::vector<std::uint64_t>{2, 5}));
}

}  // namespace
}  // namespace platform

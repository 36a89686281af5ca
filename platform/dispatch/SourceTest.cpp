/*
 * Drives dispatch sources through real sockets, signals, child processes, files and in-process
 * merges, and checks when their handlers run, what data() reports and how cancelling ends them.
 * The usual path is to build a source on a queue, set its handler, activate it, cause an event and
 * wait on a semaphore the handler signals. That signal comes from inside the handler, so it shows
 * only that the run got that far; a following queue_.sync() waits until the run, and whatever was
 * queued before the sync, has left the serial queue. Handlers often capture test locals by
 * reference, so tests usually cancel their sources before leaving the scope.
 */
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
#include <optional>
#include <thread>
#include <vector>

#include "platform/dispatch/Semaphore.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
// Upper bound for waits that should succeed: they return on the signal, so a passing test does not
// spend it. Waits that expect silence use a few milliseconds instead, because those are paid in
// full.
constexpr auto kPatience = 10s;

// gtest builds a new fixture for each test, so the queue, semaphore and vector start fresh there.
// The cases of a table inside one test share them, which is why such loops clear seen_ and have to
// consume the signals they cause.
class SourceTest : public ::testing::Test {
protected:
    // Serial, so handlers of several sources on it do not overlap and seen_ needs no lock of its
    // own.
    Queue queue_ = Queue::serial("test.sources");
    Semaphore ran_;
    // What the handler saw; read after ran_ says a run finished.
    std::vector<std::uint64_t> seen_;

    // Stores before signalling: the waiting thread may look at seen_ as soon as the semaphore lets
    // it go, and the signal is what makes the write visible to it.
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
    // The sum is 1+2+3+4 = 10. The bitwise case gives 1|2|8|2 = 11: the repeated 2 changes
    // nothing, where adding would have given 13.
    const Case cases[] = {
        {"add", &Source::dataAdd, {1, 2, 3, 4}, 10},
        {"or", &Source::dataOr, {1, 2, 8, 2}, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        seen_.clear();
        Source source = c.make(queue_);
        // The handler keeps its own copy of the handle, so leaving the scope does not drop the
        // last one; the cancel() at the end of the loop is what ends this source.
        source.setEventHandler([&, source] { record(source); });
        source.activate();
        // Suspended before the merges so that they pile up in one pending value. Without this the
        // handler could run after the first merge, and seen_ would hold several partial values.
        source.suspend();
        for (auto value : c.merged) source.mergeData(value);
        source.resume();
        ASSERT_TRUE(ran_.waitFor(kPatience));
        // A second run queued by mistake would finish before this returns, so the comparison below
        // also proves that there was just one run.
        queue_.sync([] {});
        EXPECT_EQ(seen_, (std::vector<std::uint64_t>{c.expected}));
        source.cancel();
    }
}

// Two messages, two runs: the values 5 and 6 are the lengths of "hello" and "again!". The second
// is written only after the first run has read its bytes, so the counts cannot blend into 11.
TEST_F(SourceTest, ReadSourceReportsBytesAndCancelHandlerRunsLast) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    common::UniqueFd mine(fds[0]), peer(fds[1]);
    Source source = Source::read(mine.borrow(), queue_);
    std::atomic<bool> inHandler{false};
    std::atomic<bool> cancelledDuringHandler{false};
    Semaphore cancelled;
    // Reads through the test's own descriptor while the source watches its duplicate. Both refer
    // to the same socket, so bytes taken here are gone for the source too.
    source.setEventHandler([&, raw = mine.get()] {
        inHandler = true;
        seen_.push_back(source.data());
        char buffer[64];
        (void)!::read(raw, buffer, sizeof buffer);
        // Signals while inHandler is still true. The test can then cancel during the tail of the
        // second run, which is the moment when a cancel handler that did not wait its turn would
        // be caught.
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

// Read handlers may run on the reactor's own thread; these check that doing so neither holds up
// other sources nor jumps ahead of work already on the handler's queue.
struct SocketPair {
    common::UniqueFd mine, peer;
    SocketPair() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) mine.reset(fds[0]), peer.reset(fds[1]);
    }
    // The `!` is there because GCC still warns about an ignored result when a call marked
    // warn_unused_result is merely cast to void.
    void poke() const { (void)!::write(peer.get(), "x", 1); }
    // One read takes up to 16 bytes, so several one-byte pokes can vanish in a single call. The
    // socket is blocking: call this only when a byte is known to be waiting, as in a handler run
    // for readiness.
    void drain() const {
        char buffer[16];
        (void)!::read(mine.get(), buffer, sizeof buffer);
    }
};

// The first handler blocks until the second source's handler has run. They are on different
// queues, so queue order cannot hold the second one up; only a reactor stuck in the first handler
// could, and then the inner wait times out and leaves firstSawSecond false.
TEST_F(SourceTest, AReadHandlerThatBlocksDoesNotHoldUpOtherSources) {
    SocketPair first, second;
    Queue otherQueue = Queue::serial("test.sources.other");
    Semaphore firstStarted, secondRan;
    std::atomic<bool> firstSawSecond{false};
    Source waiting = Source::read(first.mine.borrow(), queue_);
    waiting.setEventHandler([&] {
        first.drain();
        firstStarted.signal();
        firstSawSecond = secondRan.waitFor(kPatience);
        ran_.signal();
    });
    Source other = Source::read(second.mine.borrow(), otherQueue);
    other.setEventHandler([&] {
        second.drain();
        secondRan.signal();
    });
    waiting.activate();
    other.activate();
    first.poke();
    // The second byte must arrive while the first handler is already blocking; poked earlier, it
    // could be handled first and prove nothing.
    ASSERT_TRUE(firstStarted.waitFor(kPatience));
    second.poke();
    ASSERT_TRUE(ran_.waitFor(kPatience));
    EXPECT_TRUE(firstSawSecond);
    waiting.cancel();
    other.cancel();
}

TEST_F(SourceTest, ReadinessSeenWhileTheHandlerStillReadsRunsNoHandlerOnAnEmptyDescriptor) {
    // The first run waits before it reads, so the reactor's spare, leading meanwhile, sees the
    // same bytes still ready; once the run took them, that readiness is no news. A handler that
    // read with a blocking call would wait on the empty descriptor.
    SocketPair first, second;
    Queue otherQueue = Queue::serial("test.sources.other");
    Semaphore firstStarted, secondRan, mayRead;
    std::atomic<int> taken{0}, emptyRuns{0};
    Source reading = Source::read(first.mine.borrow(), queue_);
    reading.setEventHandler([&] {
        // Holds the run only while no byte has been taken, so the later run for the second byte
        // does not wait on mayRead, which is signalled just once.
        if (taken == 0) {
            firstStarted.signal();
            mayRead.wait();
        }
        char byte;
        // Does not block on an empty socket, so a needless run shows up as a count in emptyRuns
        // and not as a hung test.
        if (::recv(first.mine.get(), &byte, 1, MSG_DONTWAIT) == 1)
            ++taken;
        else
            ++emptyRuns;
        ran_.signal();
    });
    Source other = Source::read(second.mine.borrow(), otherQueue);
    other.setEventHandler([&] {
        second.drain();
        secondRan.signal();
    });
    reading.activate();
    other.activate();
    first.poke();
    ASSERT_TRUE(firstStarted.waitFor(kPatience));
    // Another source's run shows the spare leads and has waited on the reactor's descriptors.
    second.poke();
    ASSERT_TRUE(secondRan.waitFor(kPatience));
    mayRead.signal();
    ASSERT_TRUE(ran_.waitFor(kPatience));
    // A run the first one left behind is queued before the first block below ends.
    queue_.sync([] {});
    queue_.sync([] {});
    EXPECT_EQ(emptyRuns.load(), 0);
    // Still watched: the next byte is heard.
    first.poke();
    while (taken < 2) ASSERT_TRUE(ran_.waitFor(kPatience)) << "the second byte was not heard";
    queue_.sync([] {});
    EXPECT_EQ(emptyRuns.load(), 0);
    reading.cancel();
    other.cancel();
    // The handler uses locals by reference; this waits for what is still queued on queue_ before
    // they go out of scope.
    queue_.sync([] {});
}

TEST_F(SourceTest, AReadHandlerRunsAfterTheBlockHoldingItsQueue) {
    SocketPair watched, release;
    Queue otherQueue = Queue::serial("test.sources.other");
    Semaphore blockStarted, released;
    std::atomic<bool> blockRunning{false};
    std::atomic<bool> handlerOverlapped{false};
    queue_.async([&] {
        blockRunning = true;
        blockStarted.signal();
        (void)released.waitFor(kPatience);
        blockRunning = false;
    });
    Source source = Source::read(watched.mine.borrow(), queue_);
    source.setEventHandler([&] {
        watched.drain();
        // blockRunning turns false as the block's last step, so seeing it true here means the
        // handler ran beside the block, for instance on the reactor's thread without regard for
        // the queue.
        if (blockRunning) handlerOverlapped = true;
        ran_.signal();
    });
    // Becomes readable with the watched socket; its handler, elsewhere, lets the block finish.
    Source releaser = Source::read(release.mine.borrow(), otherQueue);
    releaser.setEventHandler([&] {
        release.drain();
        released.signal();
    });
    source.activate();
    releaser.activate();
    ASSERT_TRUE(blockStarted.waitFor(kPatience));
    // The order matters: poking `release` first could end the block before the watched socket had
    // anything to report, and the overlap would go untested.
    watched.poke();
    release.poke();
    ASSERT_TRUE(ran_.waitFor(kPatience));
    EXPECT_FALSE(handlerOverlapped);
    source.cancel();
    releaser.cancel();
}

// The source's queue targets queue_, so its handler can be held in two ways: by a block on the
// outer queue, or by suspending the inner one. Both must delay a run the reactor would otherwise
// start at once.
TEST_F(SourceTest, AReadHandlerWaitsWhileItsQueueIsHeld) {
    struct Case {
        const char* what;
        void (*hold)(Queue& inner, Queue& outer, std::atomic<bool>& held, Semaphore& release);
        void (*release)(Queue& inner, std::atomic<bool>& held, Semaphore& release);
    };
    const Case cases[] = {
        {"a block on the queue it targets",
         [](Queue&, Queue& outer, std::atomic<bool>& held, Semaphore& release) {
             // Set before the block is queued, so a handler that slips in ahead of the block is
             // caught as well.
             held = true;
             outer.async([&] {
                 (void)release.waitFor(kPatience);
                 held = false;
             });
         },
         [](Queue&, std::atomic<bool>&, Semaphore& release) { release.signal(); }},
        {"its queue suspended",
         [](Queue& inner, Queue&, std::atomic<bool>& held, Semaphore&) {
             held = true;
             inner.suspend();
         },
         [](Queue& inner, std::atomic<bool>& held, Semaphore&) {
             // Cleared before the resume, since the handler may run as soon as the queue is free.
             // In the other order a correct run could still read true and be counted as an
             // overlap.
             held = false;
             inner.resume();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SocketPair watched;
        Queue inner = Queue::serialTargeting("test.sources.inner", queue_);
        inner.activate();
        Semaphore release;
        std::atomic<bool> held{false};
        std::atomic<bool> ranWhileHeld{false};
        Source source = Source::read(watched.mine.borrow(), inner);
        source.setEventHandler([&] {
            watched.drain();
            if (held) ranWhileHeld = true;
            ran_.signal();
        });
        source.activate();
        c.hold(inner, queue_, held, release);
        watched.poke();
        EXPECT_FALSE(ran_.waitFor(20ms));
        c.release(inner, held, release);
        ASSERT_TRUE(ran_.waitFor(kPatience));
        EXPECT_FALSE(ranWhileHeld);
        source.cancel();
        // The holding block refers to `held` and `release`, which belong to this round of the
        // loop; the sync waits for it to finish before they are destroyed.
        queue_.sync([] {});
    }
}

// Cancels while a handler run is blocked. Three things must follow: the cancel handler waits for
// that run, it runs on the source's queue, and a byte arriving after the cancel starts no new run.
TEST_F(SourceTest, AReadSourceCancelledWhileItsHandlerBlocksEndsOnItsQueueAfterIt) {
    SocketPair watched;
    Semaphore started, release, cancelled;
    std::atomic<bool> inHandler{false};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> cancelOnQueue{false};
    Source source = Source::read(watched.mine.borrow(), queue_);
    source.setEventHandler([&] {
        inHandler = true;
        watched.drain();
        started.signal();
        (void)release.waitFor(kPatience);
        inHandler = false;
    });
    source.setCancelHandler([&] {
        if (inHandler) overlapped = true;
        cancelOnQueue = queue_.isCurrent();
        cancelled.signal();
    });
    source.activate();
    watched.poke();
    ASSERT_TRUE(started.waitFor(kPatience));
    // Long enough for the reactor to hand its loop to another thread if the handler runs on it.
    std::this_thread::sleep_for(5ms);
    // An ordinary block queued behind the running handler. It must wait even if that handler is on
    // the reactor's thread, so the queue has to count as busy there too.
    queue_.async([&] {
        if (inHandler) overlapped = true;
        ran_.signal();
    });
    source.cancel();
    watched.poke();  // no run may follow the cancel
    release.signal();
    ASSERT_TRUE(cancelled.waitFor(kPatience));
    ASSERT_TRUE(ran_.waitFor(kPatience));
    queue_.sync([] {});
    EXPECT_FALSE(overlapped);
    EXPECT_TRUE(cancelOnQueue);
    // The one signal of the expected run was consumed above, so anything left here would mean a
    // second run after the cancel.
    EXPECT_FALSE(started.waitFor(0ms));
}

// A new socket has room in its send buffer, so the source fires without any traffic. It would stay
// writable and fire again, which is why the handler cancels itself; data() still gives record()
// the run's value of 1 after that.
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

// Nothing calls cancel() here and no handler holds a copy of the handle, so the end of the inner
// scope drops the last one. The semaphore is declared outside because the cancel handler may run
// after that scope has ended.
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
    // Has to come before the kill: the default action of SIGUSR1 ends the process.
    source.activate();
    ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
    ASSERT_TRUE(ran_.waitFor(kPatience));
    // Sent only after the first run was seen. Two signals close together may merge into one, and
    // the expected two runs of 1 would not appear.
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
        // The child inherits both ends of the pipe. If it kept this one open, its own read would
        // not reach end of file when the parent closes the other copy.
        close(gate[1]);
        char byte;
        (void)!::read(gate[0], &byte, 1);  // exit only once the source watches
        _exit(3);
    }
    close(gate[0]);
    Source source = Source::processExit(child, queue_);
    source.setEventHandler([&] { record(source); });
    source.activate();
    // Closing the last write end makes the child's read return, so its exit falls after
    // activation.
    close(gate[1]);
    ASSERT_TRUE(ran_.waitFor(kPatience));
    int status = 0;
    // The source only reports the exit; the child still has to be reaped here, and its status 3
    // must still be available.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 3);
}

TEST_F(SourceTest, ProcessExitSourceForAGoneProcessFiresAtOnce) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(0);
    // Reaping first means the pid no longer names this child when the source is created. The
    // source must then fire on activation, as there is no exit left to watch for.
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
    // The file starts as the 8 bytes of "contents". Overwriting the first with "X" keeps the size
    // at 8, so only the write bit is expected; appending "more" grows it to 12, which adds the
    // extend bit. Both cases watch both bits, so a wrongly reported extend would show.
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
        // Recreates the file for each case, since the rename and delete cases take it away, and
        // truncates it to the same size. The temporary stream closes at the end of this statement,
        // so its write is over before the source exists.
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
        // Compares the first run only: one change may cause more than one event, and later runs
        // are not judged.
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
    // Both sources share this queue, so a run queued by mistake for criticalOnly would be finished
    // before its count is read.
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
    // Waits out any run the merge might have queued, so the zero wait that follows is enough to
    // show there was none.
    queue_.sync([] {});
    EXPECT_FALSE(ran_.waitFor(0ms));
    source.resume();
    ASSERT_TRUE(ran_.waitFor(kPatience));
    queue_.sync([] {});
    EXPECT_EQ(seen_, (std::vector<std::uint64_t>{2, 5}));
}

// Scheduling a run takes the merged value and the handler along with it; these cases change the
// source after that and before the run starts. The 2 is already taken when the change comes: 3
// more must make one run of 5, a suspension must keep 5 back until the resume, a new handler must
// get the 2, and a cancel must discard it.
TEST_F(SourceTest, ARunWaitingForItsQueueSeesWhatChangedMeanwhile) {
    enum class Change { MoreData, Suspended, NewHandler, Cancelled };
    struct Case {
        const char* what;
        Change change;
        std::vector<std::uint64_t> seen;
        std::vector<std::uint64_t> seenByNewHandler;
    };
    const Case cases[] = {
        {"more data", Change::MoreData, {5}, {}},
        {"suspended with more data, resumed once the queue is free", Change::Suspended, {5}, {}},
        {"a new handler", Change::NewHandler, {}, {2}},
        {"cancelled", Change::Cancelled, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        seen_.clear();
        std::vector<std::uint64_t> seenByNewHandler;
        Semaphore release, cancelled;
        Source source = Source::dataAdd(queue_);
        source.setEventHandler([&, source] { record(source); });
        source.setCancelHandler([&] { cancelled.signal(); });
        source.activate();
        // Queued before the merge, so the run for 2 lines up behind it and stays scheduled while
        // the change is made.
        queue_.async([&] { release.wait(); });
        source.mergeData(2);  // its run waits behind the block holding the queue
        switch (c.change) {
        case Change::MoreData: source.mergeData(3); break;
        case Change::Suspended:
            source.suspend();
            source.mergeData(3);
            break;
        case Change::NewHandler:
            source.setEventHandler([&, source] {
                seenByNewHandler.push_back(source.data());
                ran_.signal();
            });
            break;
        case Change::Cancelled: source.cancel(); break;
        }
        release.signal();
        queue_.sync([] {});
        // The queue has been free since the sync above, so the scheduled run had its chance and
        // must have held back without calling the handler.
        if (c.change == Change::Suspended) {
            EXPECT_TRUE(seen_.empty());
            source.resume();
        }
        if (c.change != Change::Cancelled) {
            ASSERT_TRUE(ran_.waitFor(kPatience));
        }
        queue_.sync([] {});
        EXPECT_EQ(seen_, c.seen);
        EXPECT_EQ(seenByNewHandler, c.seenByNewHandler);
        source.cancel();
        EXPECT_TRUE(cancelled.waitFor(kPatience));
    }
}

TEST_F(SourceTest, DataMergedWhileTheSourceIsSuspendedAndResumedIsDeliveredExactlyOnce) {
    constexpr int kMergers = 4;
    constexpr std::uint64_t kMergesEach = 2000;
    // Each merger adds 1 to 2000, which is 2,001,000; four of them make 8,004,000. A lost merge
    // leaves the sum short and a value delivered twice pushes it over.
    constexpr std::uint64_t kTotal = kMergers * kMergesEach * (kMergesEach + 1) / 2;
    Source source = Source::dataAdd(queue_);
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::uint64_t sum = 0;  // touched only by the handler
    Semaphore all;
    source.setEventHandler([&, source] {
        // fetch_add returns the count before this run, so anything but 0 means that another run of
        // the handler is still inside.
        if (inside.fetch_add(1) != 0) overlapped = true;
        sum += source.data();
        if (sum == kTotal) all.signal();
        inside.fetch_sub(1);
    });
    source.activate();
    std::atomic<bool> merging{true};
    // Each round pairs its suspend with a resume, so the thread leaves the source running when it
    // stops, and values still pending can be delivered.
    std::thread toggler([&] {
        while (merging) {
            source.suspend();
            std::this_thread::yield();
            source.resume();
        }
    });
    std::vector<std::thread> mergers;
    for (int m = 0; m < kMergers; ++m)
        mergers.emplace_back([&] {
            for (std::uint64_t value = 1; value <= kMergesEach; ++value) source.mergeData(value);
        });
    for (auto& merger : mergers) merger.join();
    // Cleared only after the mergers are done, so the toggling goes on for as long as values
    // arrive.
    merging = false;
    toggler.join();
    EXPECT_TRUE(all.waitFor(kPatience));
    queue_.sync([] {});
    EXPECT_EQ(sum, kTotal);
    EXPECT_FALSE(overlapped);
    source.cancel();
}

TEST_F(SourceTest, AReadSourceWhoseDescriptorIsReadyAtActivationKeepsWatchingIt) {
    // The first event can be handled before activation returns; the source must still watch
    // for the next one. Many rounds, since the two meet only now and then.
    for (int round = 0; round < 300; ++round) {
        SocketPair pair;
        // The byte is there before the source exists, so the descriptor is ready at the moment it
        // is registered.
        pair.poke();
        Semaphore heard;
        Source source = Source::read(pair.mine.borrow(), queue_);
        source.setEventHandler([&] {
            pair.drain();
            heard.signal();
        });
        source.activate();
        ASSERT_TRUE(heard.waitFor(kPatience)) << "round " << round;
        pair.poke();
        ASSERT_TRUE(heard.waitFor(kPatience)) << "round " << round;
        source.cancel();
    }
}

TEST_F(SourceTest, ASuspendedReadSourceHearsWhatArrivedOnceResumed) {
    struct Case {
        const char* what;
        bool suspendInHandler;  // the handler suspends its own source, as a reader waiting for room does
        int suspensions;
    };
    for (const Case& c : {Case{"suspended while idle", false, 1}, Case{"suspended by its handler", true, 1},
                          Case{"suspended twice", false, 2}}) {
        SCOPED_TRACE(c.what);
        SocketPair pair;
        std::atomic<int> runs{0};
        Source source = Source::read(pair.mine.borrow(), queue_);
        source.setEventHandler([&] {
            pair.drain();
            // Only the first run suspends. If the run after the resume did so too, the last poke
            // would go unheard.
            if (c.suspendInHandler && runs == 0) source.suspend();
            ++runs;
            ran_.signal();
        });
        source.activate();
        if (c.suspendInHandler) {
            pair.poke();
            ASSERT_TRUE(ran_.waitFor(kPatience));
        } else {
            for (int i = 0; i < c.suspensions; ++i) source.suspend();
        }
        // One for the case whose handler has already run, otherwise 0. The two arrivals that
        // follow add one run each, hence before + 2.
        const int before = runs;
        pair.poke();  // arrives while suspended
        queue_.sync([] {});
        // Resumes all but the last suspension: none for a single one, one of two for the nested
        // case. The source must stay quiet until the count reaches zero.
        for (int i = 1; i < c.suspensions; ++i) source.resume();
        queue_.sync([] {});
        EXPECT_FALSE(ran_.waitFor(10ms));
        EXPECT_EQ(runs.load(), before);
        source.resume();
        ASSERT_TRUE(ran_.waitFor(kPatience));
        // Watched again after the run: the next arrival is heard too.
        pair.poke();
        ASSERT_TRUE(ran_.waitFor(kPatience));
        EXPECT_EQ(runs.load(), before + 2);
        source.cancel();
    }
}

TEST_F(SourceTest, ALentReadSourceLeavesArrivalsToItsOwnerUntilGivenBack) {
    // Each case lends the source (and maybe more) before a byte arrives; `quiet` ones must not
    // run the handler until one more give-back, the others hear the byte without it.
    struct Case {
        const char* what;
        void (*lend)(const Source&);
        bool quiet;
    };
    // A loan counts as one suspension, and a loan given back keeps its suspension until a short
    // moment has passed. Lending again within that moment takes the suspension over, so the source
    // stays quiet; of two loans, one given back still leaves the other in force. In the quiet
    // cases exactly one loan is still out, which the single giveBack() below ends.
    const Case cases[] = {
        {"lent", [](const Source& s) { s.lend(); }, true},
        {"given back", [](const Source& s) { s.lend(), s.giveBack(); }, false},
        {"lent again before the give-back's moment", [](const Source& s) { s.lend(), s.giveBack(), s.lend(); }, true},
        {"given back and reclaimed", [](const Source& s) { s.lend(), s.giveBack(), s.reclaim(); }, false},
        {"resumed", [](const Source& s) { s.lend(), s.resume(); }, false},
        {"one of two loans given back and reclaimed",
         [](const Source& s) { s.lend(), s.lend(), s.giveBack(), s.reclaim(); }, true},
        {"both of two loans given back", [](const Source& s) { s.lend(), s.lend(), s.giveBack(), s.giveBack(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SocketPair pair;
        std::atomic<int> runs{0};
        Source source = Source::read(pair.mine.borrow(), queue_);
        source.setEventHandler([&] {
            pair.drain();
            ++runs;
            ran_.signal();
        });
        source.activate();
        c.lend(source);
        pair.poke();
        if (c.quiet) {
            // Longer than a give-back's moment: one still owed would have come.
            EXPECT_FALSE(ran_.waitFor(20ms));
            EXPECT_EQ(runs.load(), 0);
            source.giveBack();
        }
        ASSERT_TRUE(ran_.waitFor(kPatience));
        // Watched again: the next arrival is heard too.
        pair.poke();
        ASSERT_TRUE(ran_.waitFor(kPatience));
        EXPECT_EQ(runs.load(), 2);
        source.cancel();
        queue_.sync([] {});
    }
}

TEST_F(SourceTest, ASourceCancelledOrDroppedWhileItsGiveBackWaitsRunsNoHandler) {
    for (bool dropped : {false, true}) {
        SCOPED_TRACE(dropped ? "dropped" : "cancelled");
        SocketPair pair;
        Semaphore cancelled;
        // Optional, so that the dropped case can destroy the handle in the middle of the scope.
        // Neither handler captures it, so reset() drops the last one.
        std::optional<Source> source = Source::read(pair.mine.borrow(), queue_);
        source->setEventHandler([&] { ran_.signal(); });
        source->setCancelHandler([&] { cancelled.signal(); });
        source->activate();
        source->lend();
        pair.poke();
        // The byte is already waiting, so when the give-back's moment comes the source would run
        // its handler; the cancel or drop right after this has to win.
        source->giveBack();
        if (dropped)
            source.reset();
        else
            source->cancel();
        ASSERT_TRUE(cancelled.waitFor(kPatience));
        EXPECT_FALSE(ran_.waitFor(20ms));
    }
}

TEST_F(SourceTest, AReadHandlerTakingOneItemPerRunHearsEveryItem) {
    // A handler that takes one byte per run is run again while more is ready: on the reactor's
    // thread (the source keeps watching) and on a worker (its queue was held when the bytes came).
    for (bool held : {false, true}) {
        SCOPED_TRACE(held ? "queue held" : "queue idle");
        SocketPair pair;
        std::atomic<int> taken{0};
        Source source = Source::read(pair.mine.borrow(), queue_);
        source.setEventHandler([&] {
            char byte;
            // A blocking read: a sixth run on the empty socket would hang here and keep the sync
            // below from returning.
            if (::read(pair.mine.get(), &byte, 1) == 1) ++taken;
            ran_.signal();
        });
        source.activate();
        Semaphore holding, release;
        if (held) {
            queue_.async([&] {
                holding.signal();
                release.wait();
            });
            // The block must really hold the queue before the bytes are sent, or the handler could
            // still run on an idle queue.
            ASSERT_TRUE(holding.waitFor(kPatience));
        }
        constexpr int kBytes = 5;
        for (int i = 0; i < kBytes; ++i) pair.poke();
        if (held) release.signal();
        for (int i = 0; i < kBytes; ++i) ASSERT_TRUE(ran_.waitFor(kPatience)) << "run " << i;
        queue_.sync([] {});
        EXPECT_EQ(taken.load(), kBytes);
        source.cancel();
        queue_.sync([] {});
    }
}

}  // namespace
}  // namespace platform

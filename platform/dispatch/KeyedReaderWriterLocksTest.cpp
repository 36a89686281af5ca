/*
 * Drives the locks from the test thread and from helper threads, checking who gets in and who
 * stays out. A request expected to block goes to a Taker, whose future becomes ready once the lock
 * is held. Locks taken on a helper are released on the test thread, which the class allows.
 */
#include "platform/dispatch/KeyedReaderWriterLocks.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace platform {
namespace {

using Mode = KeyedReaderWriterLocks::Mode;

// A lock request on another thread; ready() once it holds the lock.
class Taker {
public:
    // The async launch policy forces a separate thread; a deferred call would not start until
    // join().
    Taker(std::function<void()> take) : done_(std::async(std::launch::async, std::move(take))) {}
    bool ready(std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
        return done_.wait_for(wait) == std::future_status::ready;
    }
    void join() { done_.get(); }

private:
    // Its destructor waits for the thread, so each request has to be granted before the test ends
    // or the test hangs.
    std::future<void> done_;
};

// The short wait is spent in full when a request must stay blocked; the long one ends as soon as
// the lock is granted.
constexpr auto kSettle = std::chrono::milliseconds(100);
constexpr auto kLong = std::chrono::seconds(10);

// The state goes 2, 1, 0 and then -1 for the writer. Both reader unlocks return false because the
// waiting writer still uses the record.
TEST(KeyedReaderWriterLocksTest, ReadersShareAKeyAndAWriterWaitsForBoth) {
    KeyedReaderWriterLocks locks;
    locks.lock("A", Mode::Reading);
    Taker second([&] { locks.lock("A", Mode::Reading); });
    second.join();
    EXPECT_EQ(locks.stateOf("A"), 2);
    Taker writer([&] { locks.lock("A", Mode::Writing); });
    EXPECT_FALSE(writer.ready(kSettle));
    EXPECT_FALSE(locks.unlock("A"));
    EXPECT_FALSE(writer.ready(kSettle));
    EXPECT_FALSE(locks.unlock("A"));
    ASSERT_TRUE(writer.ready(kLong));
    EXPECT_EQ(locks.stateOf("A"), -1);
    EXPECT_TRUE(locks.unlock("A"));  // the last user frees the record
    EXPECT_EQ(locks.stateOf("A"), 0);
}

// Nobody else uses B, so only the all-keys lock can hold its writer back, and both read holds must
// go first. A stays read-locked throughout, showing that keys are independent.
TEST(KeyedReaderWriterLocksTest, TheAllKeysReadLockLetsKeyReadersInAndKeepsKeyWritersOut) {
    KeyedReaderWriterLocks locks;
    locks.lockAll(Mode::Reading);
    locks.lockAll(Mode::Reading);
    EXPECT_EQ(locks.allState(), 2);
    locks.lock("A", Mode::Reading);
    Taker writer([&] { locks.lock("B", Mode::Writing); });
    EXPECT_FALSE(writer.ready(kSettle));
    locks.unlockAll();
    locks.unlockAll();
    ASSERT_TRUE(writer.ready(kLong));
    locks.unlock("A");
    locks.unlock("B");
}

TEST(KeyedReaderWriterLocksTest, TheAllKeysWriteLockExcludesEveryoneAndWaitsForEveryone) {
    KeyedReaderWriterLocks locks;
    locks.lock("A", Mode::Writing);
    Taker all([&] { locks.lockAll(Mode::Writing); });
    EXPECT_FALSE(all.ready(kSettle));
    locks.unlock("A");
    ASSERT_TRUE(all.ready(kLong));
    Taker reader([&] { locks.lock("C", Mode::Reading); });
    Taker allReader([&] { locks.lockAll(Mode::Reading); });
    EXPECT_FALSE(reader.ready(kSettle));
    // No further wait is needed: this request was already under way during the check above.
    EXPECT_FALSE(allReader.ready());
    locks.unlockAll();
    ASSERT_TRUE(reader.ready(kLong));
    ASSERT_TRUE(allReader.ready(kLong));
    locks.unlock("C");
    locks.unlockAll();
    EXPECT_EQ(locks.allState(), 0);
}

// Each death statement runs in a child process, so the object here stays unlocked. The first abort
// comes from the check that some key was ever locked, whose default text equals that of the
// missing-key check.
TEST(KeyedReaderWriterLocksDeathTest, UnlockingWhatIsNotLockedAborts) {
    KeyedReaderWriterLocks locks;
    EXPECT_DEATH(locks.unlock("never"), "assertion failed: it != records_.end");
    EXPECT_DEATH(locks.unlockAll(), "assertion failed: allState_ > 0");
}

}  // namespace
}  // namespace platform

// Main-queue work that waits for the queue to fall idle, and delayed performs filed by target
// and selector, on virtual time.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dispatch/DelayedPerforms.h"
#include "platform/dispatch/IdlePosts.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/VirtualTime.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

class IdleWorkTest : public ::testing::Test {
protected:
    VirtualTime time_;
    std::vector<std::string> order_;  // main queue only
};

TEST_F(IdleWorkTest, PostsOfOneNameCoalesceUntilTheirRunAndRunAfterWorkAlreadyQueued) {
    Queue::main().async([this] { order_.push_back("queued first"); });
    EXPECT_TRUE(postWhenIdle("idle", [this] { order_.push_back("idle 1"); }));
    EXPECT_FALSE(postWhenIdle("idle", [this] { order_.push_back("idle 2"); }));
    EXPECT_TRUE(postWhenIdle("other", [this] { order_.push_back("other"); }));
    time_.runUntilIdle();
    EXPECT_EQ(order_, (std::vector<std::string>{"queued first", "idle 1", "other"}));
    // Once run, the name takes a new post, and a post from inside a run waits for the next moment.
    EXPECT_TRUE(postWhenIdle("idle", [this] {
        order_.push_back("idle 3");
        postWhenIdle("idle", [this] { order_.push_back("idle 4"); });
        Queue::main().async([this] { order_.push_back("queued by idle 3"); });
    }));
    time_.runUntilIdle();
    EXPECT_EQ(order_, (std::vector<std::string>{"queued first", "idle 1", "other", "idle 3", "idle 4", "queued by idle 3"}));
}

TEST_F(IdleWorkTest, CancellingEarlierPerformsOfASelectorDebouncesToOnePerformAfterTheLastCall) {
    int target = 0, other = 0;
    auto debounce = [&](const void* who, const char* tag) {
        cancelPreviousPerforms(who, "refresh");
        performAfterDelay(who, "refresh", 1s, [this, tag] { order_.push_back(tag); });
    };
    debounce(&target, "first");
    debounce(&other, "other target");
    time_.advance(600ms);
    debounce(&target, "second");
    performAfterDelay(&target, "another selector", 500ms, [this] { order_.push_back("another selector"); });
    time_.advance(900ms);
    EXPECT_EQ(order_, (std::vector<std::string>{"other target", "another selector"}));
    time_.advance(100ms);
    EXPECT_EQ(order_, (std::vector<std::string>{"other target", "another selector", "second"}));
    // A cancel after the perform ran changes nothing; one before it runs drops it.
    cancelPreviousPerforms(&target, "refresh");
    performAfterDelay(&target, "refresh", 1s, [this] { order_.push_back("dropped"); });
    cancelPreviousPerforms(&target, "refresh");
    time_.advance(2s);
    EXPECT_EQ(order_.size(), 3u);
}

}  // namespace
}  // namespace platform

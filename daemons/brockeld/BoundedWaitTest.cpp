#include "daemons/brockeld/BoundedWait.h"

#include <gtest/gtest.h>

#include <memory>

namespace brockeld {
namespace {

TEST(BoundedWaitTest, AnAnswerInTimeComesBackAndAHungServiceGivesNone) {
    EXPECT_EQ(within<int>(std::chrono::seconds(10), "test", [] { return std::optional<int>(7); }), 7);
    EXPECT_EQ(within<int>(std::chrono::seconds(10), "test", [] { return std::optional<int>(); }), std::nullopt);

    // The service answers only once the caller gave up; its late answer goes nowhere.
    auto release = std::make_shared<platform::Semaphore>();
    auto answered = std::make_shared<platform::Semaphore>();
    EXPECT_EQ(within<int>(std::chrono::milliseconds(20), "test",
                          [release, answered] {
                              release->wait();
                              answered->signal();
                              return std::optional<int>(1);
                          }),
              std::nullopt);
    release->signal();
    EXPECT_TRUE(answered->waitFor(std::chrono::seconds(10)));
}

}  // namespace
}  // namespace brockeld

#include "platform/notify/NotificationCenter.h"

#include <atomic>
#include <future>

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(NotificationCenterTest, ObserversMatchByNameAndObject) {
    int sender = 0, other = 0;
    struct Case {
        const char* what;
        std::string observedName;
        const void* observedObject;
        std::string postedName;
        const void* postedObject;
        bool heard;
    };
    const Case cases[] = {
        {"same name, any object", "A", nullptr, "A", &sender, true},
        {"other name", "A", nullptr, "B", &sender, false},
        {"every name", "", nullptr, "B", nullptr, true},
        {"same object", "A", &sender, "A", &sender, true},
        {"other object", "A", &sender, "A", &other, false},
        {"object wanted, none posted", "A", &sender, "A", nullptr, false},
        {"every name of one object", "", &sender, "C", &sender, true},
    };
    NotificationCenter center;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int heard = 0;
        auto observation = center.addObserver(c.observedName, c.observedObject, std::nullopt,
                                              [&](const Notification& n) {
                                                  ++heard;
                                                  EXPECT_EQ(n.name, c.postedName);
                                                  EXPECT_EQ(n.object, c.postedObject);
                                              });
        center.post(c.postedName, c.postedObject);
        EXPECT_EQ(heard, c.heard ? 1 : 0);
    }
}

TEST(NotificationCenterTest, PostWaitsForQueuedObserversAndPostAsyncDoesNot) {
    NotificationCenter center;
    Queue queue = Queue::serial("test.observer");
    std::atomic<int> runs = 0;
    common::Value seenDetails;
    auto observation = center.addObserver("Changed", nullptr, queue, [&](const Notification& n) {
        EXPECT_TRUE(queue.isCurrent());
        seenDetails = n.details;
        ++runs;
    });
    common::Value details{common::Dictionary{{"Key", 1}}};
    center.post("Changed", nullptr, details);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(seenDetails, details);

    // Posting from the observer's own queue runs it there without waiting on itself.
    queue.sync([&] { center.post("Changed"); });
    EXPECT_EQ(runs, 2);

    queue.suspend();
    center.postAsync("Changed");
    EXPECT_EQ(runs, 2);
    queue.resume();
    queue.sync([] {});
    EXPECT_EQ(runs, 3);
}

TEST(NotificationCenterTest, RemovedObserversNeverStartAgain) {
    NotificationCenter center;
    Queue queue = Queue::serial("test.observer");
    int runs = 0;
    auto observation = center.addObserver("A", nullptr, queue, [&](const Notification&) { ++runs; });
    queue.suspend();
    center.postAsync("A");  // queued behind the suspension
    observation.remove();
    queue.resume();
    queue.sync([] {});
    center.post("A");
    EXPECT_EQ(runs, 0);

    // An observer may remove itself while it runs.
    NotificationCenter::Observation self;
    int selfRuns = 0;
    self = center.addObserver("B", nullptr, std::nullopt, [&](const Notification&) {
        ++selfRuns;
        self.remove();
    });
    center.post("B");
    center.post("B");
    EXPECT_EQ(selfRuns, 1);
}

}  // namespace
}  // namespace platform

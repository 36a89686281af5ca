/*
 * Scripts counts through the feed and checks that the shared center reports them, waiting on
 * semaphores because the notifications come from the watcher's own queue.
 */
#include "platform/telephony/CallCenter.h"

#include <gtest/gtest.h>

#include <chrono>

#include "common/testing/TempDeviceRoot.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/notify/NotificationCenter.h"

namespace platform::telephony {
namespace {

using namespace std::chrono_literals;

// The count follows the script, and each scripted change reaches this process's observers of
// both notifications, with the shared center as object.
TEST(CallCenterTest, VideoCallCountFollowsTheScriptAndEachChangeIsPosted) {
    // Set up before shared(), whose first call in the process starts the watch on the feed.
    common::testing::TempDeviceRoot root;
    CallCenter& center = CallCenter::shared();
    EXPECT_EQ(center.currentVideoCallCount(), 0);
    Semaphore video, call;
    auto observe = [&](const char* name, Semaphore& heard) {
        return NotificationCenter::defaultCenter().addObserver(name, &center, std::nullopt,
                                                               [&heard](const Notification&) { heard.signal(); });
    };
    // Declared after the semaphores, so the observers are destroyed before the semaphores their
    // callbacks refer to.
    auto a = observe(kCallCenterVideoCallStatusChangedNotification, video);
    auto b = observe(kCallCenterCallStatusChangedNotification, call);
    ASSERT_TRUE(setVideoCallCount(2));
    EXPECT_TRUE(video.waitFor(20s));
    EXPECT_TRUE(call.waitFor(20s));
    EXPECT_EQ(center.currentVideoCallCount(), 2);
    ASSERT_TRUE(setVideoCallCount(0));
    // The previous signal was used up by the first wait, so this one needs a new notification.
    EXPECT_TRUE(video.waitFor(20s));
    EXPECT_EQ(center.currentVideoCallCount(), 0);
}

}  // namespace
}  // namespace platform::telephony

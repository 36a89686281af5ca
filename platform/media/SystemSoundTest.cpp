// System sounds: the completion runs on its queue after the profile's duration, never with a
// negative one, and not once removed.
#include "platform/media/SystemSound.h"

#include <gtest/gtest.h>

#include "platform/device/DeviceTestSupport.h"
#include "platform/dispatch/VirtualTime.h"

namespace platform::media {
namespace {

class SystemSoundTest : public device::testing::InProcessDeviceTest {
protected:
    // Moves the virtual clock, then drains the queues, so a completion that has come due has run
    // before the test checks its counter.
    void advance(double seconds) {
        time_.advance(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds)));
        time_.runUntilIdle();
    }
    VirtualTime time_;
};

TEST_F(SystemSoundTest, TheCompletionFollowsTheProfilesDurationOrNeverComes) {
    struct Case {
        std::optional<double> duration;
        double waited;
        bool completes;
    };
    // No property means the 0.5 second default. With 2.0 the completion is still pending at 1.9
    // and has run at 2.0; with -1 it has not come even after 600 seconds.
    for (const Case c : {Case{std::nullopt, 0.5, true}, Case{2.0, 1.9, false}, Case{2.0, 2.0, true}, Case{-1.0, 600, false}}) {
        SCOPED_TRACE(c.duration.value_or(0));
        ASSERT_TRUE(device().setProperties({{kSystemSoundDurationProperty, c.duration ? common::Value(*c.duration) : common::Value()}}));
        int completed = 0;
        AudioServicesAddSystemSoundCompletion(1488, Queue::main(), [&](SystemSoundID sound) {
            EXPECT_EQ(sound, 1488u);
            ++completed;
        });
        AudioServicesPlaySystemSound(1488);
        advance(c.waited);
        EXPECT_EQ(completed, c.completes ? 1 : 0);
        // In the 1.9 second case the play is still pending here, so advancing 5 more seconds
        // passes its end and shows that removal suppresses it. In the completed cases the count
        // must stay at 1.
        AudioServicesRemoveSystemSoundCompletion(1488);
        advance(5);
        EXPECT_EQ(completed, c.completes ? 1 : 0);
    }
    EXPECT_EQ(playedSystemSounds(), (std::vector<SystemSoundID>{1488, 1488, 1488, 1488}));
}

}  // namespace
}  // namespace platform::media

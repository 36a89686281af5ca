#include "daemons/pivrantor/MigrationProgress.h"

#include <gtest/gtest.h>

namespace pivrantor {
namespace {

// Ticks every 0.1 seconds from the start for `seconds`; the last value shown.
float tickFor(MigrationProgress& progress, double seconds) {
    float shown = 0;
    for (int tick = 1; tick <= static_cast<int>(seconds * 10 + 0.5); ++tick) shown = progress.currentProgress(1000 + tick * 0.1);
    return shown;
}

TEST(MigrationProgress, AdvancesOnTheEstimateThenHalfAsFastThenDecaysBelowTheCap) {
    MigrationProgress progress;
    progress.reset(100);
    EXPECT_FLOAT_EQ(progress.currentProgress(1000), 0);  // not started: unchanged
    progress.noteStart(1000);
    EXPECT_NEAR(tickFor(progress, 100), 0.4, 0.002);
    progress.reset(100);
    progress.noteStart(1000);
    EXPECT_NEAR(tickFor(progress, 300), 0.8, 0.003);
    // Hours past the estimate: approaches the cap, never above it.
    float late = 0;
    for (double at = 1300; at < 1000 + 8 * 3600; at += 60) {
        late = progress.currentProgress(at);
        ASSERT_LE(late, MigrationProgress::kMaximumWhileRunning);
    }
    EXPECT_GT(late, 0.98f);
}

TEST(MigrationProgress, ARunWithoutAnEstimateStaysWithinTheCap) {
    MigrationProgress progress;
    progress.reset(0);
    progress.noteStart(1000);
    EXPECT_LE(progress.currentProgress(1000), MigrationProgress::kMaximumWhileRunning);
    EXPECT_LE(progress.currentProgress(1001), MigrationProgress::kMaximumWhileRunning);
}

}  // namespace
}  // namespace pivrantor

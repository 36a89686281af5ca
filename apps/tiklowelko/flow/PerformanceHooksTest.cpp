// The performance-test hooks as the harness runs them through the application: each pushes its
// screen outside the flow and reports the measured span's start and end.
#include <gmock/gmock.h>

#include "apps/tiklowelko/locale/LanguageScreen.h"
#include "apps/tiklowelko/locale/RegionScreen.h"
#include "apps/tiklowelko/pairing/MovieController.h"
#include "apps/tiklowelko/pairing/PairingScreen.h"
#include "apps/tiklowelko/pairing/WatermarkedPlayerLayerView.h"
#include "apps/tiklowelko/support/LaunchedSetupApp.h"
#include "common/log/Capture.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableView.h"

namespace tiklowelko {
namespace {

namespace ui = platform::ui;
using PerformanceHooksTest = testing::LaunchedSetupAppTest;

common::Value options(common::Dictionary entries) { return common::Value(std::move(entries)); }

TEST_F(PerformanceHooksTest, TheLanguageScrollTestScrollsItsTableAfterASecondBetweenItsReports) {
    launch();
    common::log::Capture capture;
    ASSERT_TRUE(app_->runTest("LanguageScrollFPS", options({{"testName", "LanguageScrollFPS"}, {"iterations", 10}, {"offset", 20}})));
    // The harness's answer comes at once; the test starts a second later.
    drain();
    EXPECT_FALSE(top<WelkoLanguageController>());
    advance(1.0);
    drain();
    auto* screen = top<WelkoLanguageController>();
    ASSERT_TRUE(screen);
    // Outside the flow: pushed at once, listed, and not yet scrolled.
    EXPECT_EQ(setup().topWelkoController(), screen);
    EXPECT_FALSE(capture.contains("started test LanguageScrollFPS"));
    advance(1.0);
    drain();
    EXPECT_TRUE(capture.contains("started test LanguageScrollFPS"));
    EXPECT_TRUE(capture.contains("finished test LanguageScrollFPS"));
    EXPECT_GT(screen->tableView()->contentOffset().y, 0);
}

TEST_F(PerformanceHooksTest, WithoutIterationsOrOffsetTheScrollTestMovesNothing) {
    launch();
    ASSERT_TRUE(app_->runTest("LocaleScrollFPS", options({{"testName", "LocaleScrollFPS"}})));
    advance(1.0);
    drain();
    advance(1.0);
    drain();
    auto* region = top<WelkoLocaleController>();
    ASSERT_TRUE(region);
    ASSERT_TRUE(region->tableView());
    EXPECT_EQ(region->tableView()->contentOffset().y, 0);
}

TEST_F(PerformanceHooksTest, ThePatternTestReportsAroundGeneratingTheSamplePayloadsFrames) {
    launch();
    common::log::Capture capture;
    ASSERT_TRUE(app_->runTest("MagicCodeGeneration", options({{"testName", "MagicCodeGeneration"}})));
    advance(1.0);
    drain();
    EXPECT_EQ(topClass(), "OYMagnetViewController");
    EXPECT_TRUE(capture.contains("started test MagicCodeGeneration"));
    EXPECT_TRUE(capture.contains("finished test MagicCodeGeneration"));
    EXPECT_TRUE(until([] { return OYSetupMovieController::sharedMovieController().movieView()->hasGeneratedWatermark(); }));
}

// A push still animating: the test's measured span starts once that transition is over, not
// in the middle of it.
TEST_F(PerformanceHooksTest, ATestStartedDuringAnAnimatedPushWaitsForThatTransition) {
    launch();
    common::log::Capture capture;
    ASSERT_TRUE(app_->runTest("MagicCodeGeneration", options({{"testName", "MagicCodeGeneration"}})));
    advance(0.9);
    drain();
    setup().navigationController()->pushViewController(ui::make<OYMagnetViewController>(), true);
    ASSERT_TRUE(setup().navigationController()->activeTransitionCoordinator());
    advance(0.2);
    drain();
    EXPECT_FALSE(capture.contains("started test MagicCodeGeneration"));
    ASSERT_TRUE(until([&] { return !setup().navigationController()->activeTransitionCoordinator(); }));
    drain();
    EXPECT_TRUE(capture.contains("started test MagicCodeGeneration"));
    EXPECT_TRUE(capture.contains("finished test MagicCodeGeneration"));
}

TEST_F(PerformanceHooksTest, TheFilmTestPlaysForEightSecondsAndAnUnknownTestIsRefused) {
    launch();
    common::log::Capture capture;
    EXPECT_FALSE(app_->runTest("NoSuchTest", options({})));
    ASSERT_TRUE(app_->runTest("MoviePlaybackFPS", options({{"testName", "MoviePlaybackFPS"}})));
    advance(0.9);
    drain();
    EXPECT_FALSE(capture.contains("started test MoviePlaybackFPS"));
    advance(0.2);
    drain();
    EXPECT_TRUE(capture.contains("started test MoviePlaybackFPS"));
    EXPECT_EQ(OYSetupMovieController::sharedMovieController().movieView()->alpha(), 1.0);
    advance(7.8);
    drain();
    EXPECT_FALSE(capture.contains("finished test MoviePlaybackFPS"));
    advance(0.2);
    drain();
    EXPECT_TRUE(capture.contains("finished test MoviePlaybackFPS"));
}

}  // namespace
}  // namespace tiklowelko

// The movie controller's debug aids on an internal install: the flat and colour-blending
// defaults shape the player view, and the two toggles flip the debug watermark and start and
// stop the once-a-second statistics; on other installs none of it happens.
#include "apps/tiklowelko/pairing/MovieController.h"

#include "apps/tiklowelko/pairing/WatermarkedPlayerLayerView.h"
#include "apps/tiklowelko/support/LaunchedSetupApp.h"
#include "common/log/Capture.h"
#include "platform/notify/Notify.h"
#include "platform/ui/Layer.h"

namespace tiklowelko {
namespace {

namespace ui = platform::ui;

// Puts the install type and the app's debug preferences in place, so that each test differs only
// in whether the install is internal.
class MovieControllerDebugTest : public testing::LaunchedSetupAppTest {
protected:
    // ASSERT_TRUE here leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop the test too. Both tests call it before they first ask for the shared controller.
    void setDebugDefaults(bool internal) {
        ASSERT_TRUE(device_->setProperties({{"InternalBuild", internal}}));
        auto prefs = common::prefs::Preferences::forDomain(kAppDomain);
        ASSERT_TRUE(prefs);
        ASSERT_TRUE(prefs->setValue("ForceFlatMagicCode", true));
        ASSERT_TRUE(prefs->setValue("ColorBlending", true));
    }
    // Counts direct subviews that have both the overlay filter and an alpha of exactly 0.6; deeper
    // views are not searched.
    static std::size_t overlays(const ui::View& view) {
        std::size_t count = 0;
        for (const auto& subview : view.subviews())
            if (subview->layer()->compositingFilter() == ui::CompositingFilter::Overlay && subview->alpha() == 0.6) ++count;
        return count;
    }
};

TEST_F(MovieControllerDebugTest, OnAnInternalInstallTheDebugDefaultsShapeThePlayerViewAndTheTogglesWork) {
    ASSERT_NO_FATAL_FAILURE(setDebugDefaults(true));
    common::log::Capture capture;
    auto& movies = OYSetupMovieController::sharedMovieController();
    const auto& view = *movies.movieView();
    EXPECT_FALSE(view.layer()->allowsGroupOpacity());
    EXPECT_FALSE(view.layer()->allowsGroupBlending());
    EXPECT_EQ(overlays(view), 1u);

    platform::NotificationCenter::defaultCenter().post("ToggleDebugWatermark");
    EXPECT_TRUE(until([&] { return view.debugWatermark(); }));
    EXPECT_TRUE(capture.contains("-[OYSetupMovieController _toggleDebugWatermark]"));

    ASSERT_TRUE(platform::notify::post("ToggleMagicCodeStats"));
    // Two lines, not one, show that the statistics repeat.
    ASSERT_TRUE(until([&] { return capture.count({.text = "Magic Code: "}) >= 2; })) << capture.dump();
    // A second toggle stops the statistics.
    ASSERT_TRUE(platform::notify::post("ToggleMagicCodeStats"));
    // Four matching lines after two toggles mean that the second has been handled. Taking the
    // baseline count before that could let a late statistics line fail the final comparison.
    ASSERT_TRUE(until([&] { return capture.count({.text = "_toggleMagicCodeStats"}) >= 4; }));
    const std::size_t logged = capture.count({.text = "Magic Code: "});
    // Three separate one-second steps give a timer that was still running three chances to log.
    for (int i = 0; i < 3; ++i) advance(1);
    drain();
    EXPECT_EQ(capture.count({.text = "Magic Code: "}), logged);
}

TEST_F(MovieControllerDebugTest, ElsewhereTheDebugDefaultsAndTogglesDoNothing) {
    ASSERT_NO_FATAL_FAILURE(setDebugDefaults(false));
    common::log::Capture capture;
    const auto& view = *OYSetupMovieController::sharedMovieController().movieView();
    EXPECT_TRUE(view.layer()->allowsGroupOpacity());
    EXPECT_EQ(overlays(view), 0u);
    platform::NotificationCenter::defaultCenter().post("ToggleDebugWatermark");
    ASSERT_TRUE(platform::notify::post("ToggleMagicCodeStats"));
    // Time passes and the queues drain before the negative checks, so that a late reaction would
    // be caught.
    for (int i = 0; i < 3; ++i) advance(1);
    drain();
    EXPECT_FALSE(view.debugWatermark());
    EXPECT_FALSE(capture.contains("_toggleMagicCodeStats"));
}

}  // namespace
}  // namespace tiklowelko

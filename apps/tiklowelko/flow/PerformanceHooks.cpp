// The performance-test hooks: each test pushes its screen straight onto the navigation stack,
// outside the flow, and measures scrolling, film playback or pattern generation. The waits the
// tests make run as timers on the main queue, not by holding the main thread.
#include <chrono>

#include "apps/tiklowelko/flow/SetupController.h"
#include "apps/tiklowelko/locale/LanguageScreen.h"
#include "apps/tiklowelko/locale/RegionScreen.h"
#include "apps/tiklowelko/pairing/MovieController.h"
#include "apps/tiklowelko/pairing/PairingScreen.h"
#include "apps/tiklowelko/pairing/WatermarkedPlayerLayerView.h"
#include "apps/tiklowelko/support/SetupUtilities.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Application.h"
#include "platform/ui/TableView.h"

namespace tiklowelko {

namespace ui = platform::ui;

namespace {

// Six fields joined by "--": two one-character fields, 8 hex digits, 68 hex digits, one character
// and the version: 97 characters, as the pairing code's text form has them.
constexpr const char* kSamplePayload =
    "1--2--0A1B2C3D--000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F2021--3--00000002";
static_assert(std::char_traits<char>::length(kSamplePayload) == 97);

void afterSeconds(double seconds, std::function<void()> block) {
    platform::Queue::main().after(std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(seconds)), std::move(block));
}

std::string testName(const common::Value& options) { return std::string(options.stringAt("testName") ? *options.stringAt("testName") : ""); }

// The table's own scroll test, a second after its screen's push completed; a missing
// "iterations" or "offset" counts as 0.
std::function<void()> scrollTestASecondAfterThePush(std::shared_ptr<WelkoTableViewController> screen, const common::Value& options) {
    const std::string name = testName(options);
    const std::int64_t iterations = options.int64At("iterations").value_or(0), offset = options.int64At("offset").value_or(0);
    return [screen = std::move(screen), name, iterations, offset] {
        afterSeconds(1.0, [screen, name, iterations, offset] {
            if (auto table = screen->tableView()) table->performScrollTest(name, iterations, static_cast<double>(offset));
        });
    };
}

}  // namespace

// The harness hears at once whether the name is known; the test itself starts a second later,
// once the launch's own work has settled.
bool SetupController::runPerformanceTest(const std::string& name, const common::Value& options) {
    void (SetupController::*start)(const common::Value&) = nullptr;
    if (name == "LanguageScrollFPS") start = &SetupController::startLanguageScrollTest;
    else if (name == "LocaleScrollFPS") start = &SetupController::startLocaleScrollTest;
    else if (name == "MoviePlaybackFPS") start = &SetupController::startMoviePlaybackTest;
    else if (name == "MagicCodeGeneration") start = &SetupController::startMagicCodeTest;
    else return false;
    afterSeconds(1.0, [weak = std::weak_ptr<SetupController>(sharedSetupController()), start, options] {
        if (auto self = weak.lock()) (self.get()->*start)(options);
    });
    return true;
}

void SetupController::pptPushController(const ScreenPtr& controller, bool animated, std::function<void()> completion) {
    if (!nav_ || !controller) return;
    ui::TransitionCoordinator* running = nav_->topViewController() ? nav_->topViewController()->transitionCoordinator() : nullptr;
    nav_->pushViewController(controller, animated);
    welkoControllers_.push_back(controller);
    if (!completion) return;
    if (running) running->animateAlongsideTransition({}, std::move(completion));
    else completion();
}

void SetupController::startLanguageScrollTest(const common::Value& options) {
    auto screen = ui::make<WelkoLanguageController>();
    pptPushController(screen, false, scrollTestASecondAfterThePush(screen, options));
}

void SetupController::startLocaleScrollTest(const common::Value& options) {
    auto screen = ui::make<WelkoLocaleController>();
    pptPushController(screen, false, scrollTestASecondAfterThePush(screen, options));
}

void SetupController::startMoviePlaybackTest(const common::Value& options) {
    const std::string name = testName(options);
    pptPushController(ui::make<OYMagnetViewController>(), false, [name] {
        auto& movie = OYSetupMovieController::sharedMovieController();
        movie.movieView()->setAlpha(1.0);
        movie.switchToPhase(OYSetupMovieControllerPhaseMagicCodeIntro);
        ui::Application::shared().startedTest(name);
        movie.play();
        afterSeconds(8.0, [name] { ui::Application::shared().finishedTest(name); });
    });
}

void SetupController::startMagicCodeTest(const common::Value& options) {
    const std::string name = testName(options);
    pptPushController(ui::make<OYMagnetViewController>(), false, [name] {
        ui::Application::shared().startedTest(name);
        const std::string payload = kSamplePayload;
        OYSetupMovieController::sharedMovieController().movieView()->setWatermarkData(std::vector<std::uint8_t>(payload.begin(), payload.end()),
                                                                                      {312, 390});
        ui::Application::shared().finishedTest(name);
    });
}

}  // namespace tiklowelko

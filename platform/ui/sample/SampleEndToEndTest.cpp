// The toolkit as a person meets it: wrist-shelld launches the sample app on a booted device and
// the UI driver drives it, through the real launcher, sockets and processes.
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "platform/device/Device.h"
#include "platform/shell/ShellControl.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/Matchers.h"
#include "platform/testkit/Processes.h"
#include "platform/ui/Image.h"
#include "platform/ui/testing/UiClient.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using platform::shell::ShellControl;
using platform::testkit::Succeeded;
using platform::testkit::waitUntil;
using platform::ui::testing::findNode;
using platform::ui::testing::navigationStack;
using platform::ui::testing::UiClient;

// Names the app both to the shell and to the UI client, and also ends the name of its launch job.
constexpr const char* kSample = "com.tamsor.platform.uisample";
// The upper bound for each wait on another process, generous because a whole launch may have to
// fit into it.
constexpr std::chrono::seconds kWait{20};

// Boots a device of its own for each test; the test then calls launch itself, with the screen
// variant it needs. What the app did is read back from the text of its events label, what the
// shell did from the shell's state.
class SampleEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::testkit::DeviceOptions options;
        options.components = {"wrist-shelld", "UISample"};
        device_ = std::make_unique<platform::testkit::Device>(std::move(options));
        ASSERT_THAT(device_->boot(), Succeeded());
    }

    // The order matters: the screen variant is set before the app starts, the shell must answer
    // before it is asked to launch, and the client must exist before seen can read any event. The
    // asserts only leave this helper, which is why tests wrap the call in ASSERT_NO_FATAL_FAILURE.
    void launch(int variant = 1) {
        ASSERT_THAT(device_->simulator().setProperties({{"ScreenVariant", variant}}), Succeeded());
        // The shell is up from boot; it may still be taking its listener.
        ASSERT_TRUE(waitUntil([] { return ShellControl::list().has_value(); }, kWait));
        ASSERT_THAT(ShellControl::launch(kSample), Succeeded());
        ui_ = std::make_unique<UiClient>(kSample);
        ASSERT_TRUE(waitUntil([&] { return seen("active"); }, kWait)) << eventsText();
    }

    // A failed request marks the test as failed but still returns an empty value, so the caller
    // goes on with it.
    common::Value tree() {
        auto t = ui_->tree();
        EXPECT_TRUE(t) << t.error().description();
        return t ? *t : common::Value();
    }
    // Stays quiet on failure, unlike tree, because it is polled while the app may not be serving
    // yet; no client, no tree and no label all read as empty text.
    std::string eventsText() {
        if (!ui_) return {};
        auto t = ui_->tree();
        if (!t) return {};
        const common::Value* label = findNode(*t, "Label", "events");
        return label && label->stringAt("Text") ? *label->stringAt("Text") : "";
    }
    // Splits the label's text at semicolons, since an event such as "selected:0,12" has a comma of
    // its own. For "launch;active" the separator is at 6, the next event starts at 7, and finding
    // no further separator ends the loop. Empty text gives no events instead of one empty one.
    std::vector<std::string> events() {
        std::vector<std::string> out;
        std::string text = eventsText();
        for (std::size_t at = 0; at <= text.size() && !text.empty();) {
            const std::size_t comma = text.find(';', at);
            out.push_back(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
            if (comma == std::string::npos) break;
            at = comma + 1;
        }
        return out;
    }
    // Compares whole events, so "background" is not satisfied by "n:did-enter-background".
    bool seen(const std::string& event) {
        const auto all = events();
        return std::find(all.begin(), all.end(), event) != all.end();
    }
    // For events whose tail varies, such as the delay after "didShow:SampleSecond+". Searching
    // backwards from position 0 can match only at the start.
    bool seenPrefix(const std::string& prefix) {
        for (const auto& e : events())
            if (e.rfind(prefix, 0) == 0) return true;
        return false;
    }
    common::Value shellState() {
        auto state = ShellControl::list();
        EXPECT_TRUE(state) << state.error().description();
        return state ? *state : common::Value();
    }
    // Returns a pointer into the given state, so the caller has to keep that value alive for as
    // long as it uses the result. Null means that the shell does not list the app.
    const common::Value* sampleApp(const common::Value& state) {
        for (const auto& app : *state.find("Apps")->array())
            if (*app.stringAt("BundleIdentifier") == kSample) return &app;
        return nullptr;
    }

    // Declared before the client, so the client is destroyed first and the device it talks to
    // last.
    std::unique_ptr<platform::testkit::Device> device_;
    std::unique_ptr<UiClient> ui_;
};

TEST_F(SampleEndToEndTest, TheShellLaunchesTheSampleIntoOneKeyWindowOfItsScreen) {
    ASSERT_NO_FATAL_FAILURE(launch(1));
    const common::Value state = shellState();
    const common::Value* app = sampleApp(state);
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(*app->stringAt("State"), "active");
    EXPECT_THAT(*app->stringAt("Job"), HasSubstr("com.tamsor.platform.shell.app.com.tamsor.platform.uisample"));
    // Other events may lie between these two, so only the first place and the presence of "active"
    // are fixed.
    const auto seenEvents = events();
    ASSERT_GE(seenEvents.size(), 2u);
    EXPECT_EQ(seenEvents[0], "launch");
    EXPECT_THAT(seenEvents, Contains("active"));
    const common::Value t = tree();
    ASSERT_EQ(t.find("Windows")->array()->size(), 1u);
    EXPECT_EQ(t.int64At("KeyWindow"), 0);
    const common::Array& frame = *t.find("Windows")->array()->front().find("Frame")->array();
    // Elements 2 and 3 of a frame are its width and height; variant 1 gives 156 by 195 points.
    EXPECT_EQ(frame[2].asDouble(), 156);
    EXPECT_EQ(frame[3].asDouble(), 195);
}

TEST_F(SampleEndToEndTest, LargestVariantRendersAtItsPixelSize) {
    ASSERT_NO_FATAL_FAILURE(launch(3));
    const common::Value t = tree();
    const common::Array& frame = *t.find("Windows")->array()->front().find("Frame")->array();
    EXPECT_EQ(frame[2].asDouble(), 184);
    EXPECT_EQ(frame[3].asDouble(), 224);
    auto png = ui_->render();
    ASSERT_TRUE(png);
    auto image = platform::ui::Image::fromPng(*png, 2);
    ASSERT_TRUE(image);
    // Two pixels to a point: 184 by 224 points become 368 by 448 pixels.
    EXPECT_EQ(image->pixelWidth(), 368u);
    EXPECT_EQ(image->pixelHeight(), 448u);
}

TEST_F(SampleEndToEndTest, NavigationTablesAndAlerts) {
    ASSERT_NO_FATAL_FAILURE(launch());
    // Push: willShow inside the push, didShow once the transition's 0.35 s are over.
    ASSERT_THAT(ui_->tap("SampleFirst:next"), Succeeded());
    // Checked without waiting, because the event is recorded before the tap's reply is sent;
    // didShow comes later and has to be waited for.
    EXPECT_TRUE(seen("willShow:SampleSecond"));
    ASSERT_TRUE(waitUntil([&] { return seenPrefix("didShow:SampleSecond+"); }, kWait));
    for (const auto& e : events()) {
        if (e.rfind("didShow:SampleSecond+", 0) == 0) {
            // The prefix is 21 characters long, so "didShow:SampleSecond+0.36" leaves "0.36" to be
            // read as a number.
            EXPECT_GE(std::stod(e.substr(21)), 0.35) << e;
        }
    }
    EXPECT_THAT(navigationStack(tree()), ElementsAre("SampleFirst", "SampleSecond"));

    // A drag, then row 12 of 30; a reload takes its cells from the reuse pool.
    ASSERT_THAT(ui_->drag(78, 120, 0, -400), Succeeded());
    ASSERT_THAT(ui_->selectRow("SampleSecond:rows", 0, 12), Succeeded());
    EXPECT_TRUE(seen("selected:0,12"));
    ASSERT_THAT(ui_->tap("SampleSecond:reload"), Succeeded());
    EXPECT_TRUE(seenPrefix("reused:")) << eventsText();
    EXPECT_FALSE(seen("reused:0"));

    // A pop to the class on top moves nothing and shows nothing; back pops with a didShow.
    const std::size_t before = events().size();
    ASSERT_THAT(ui_->tap("SampleSecond:pop-to-top"), Succeeded());
    EXPECT_TRUE(seen("popped:0"));
    ASSERT_THAT(ui_->tap("NavigationController:back"), Succeeded());
    ASSERT_TRUE(waitUntil([&] { return seenPrefix("didShow:SampleFirst+"); }, kWait));
    for (std::size_t i = before; i < events().size(); ++i) EXPECT_NE(events()[i].rfind("didShow:SampleSecond", 0), 0u);
    EXPECT_THAT(navigationStack(tree()), ElementsAre("SampleFirst"));

    // The alert sheet: a choice runs its handler, dismisses, tells the delegate; no second one.
    ASSERT_THAT(ui_->tap("SampleFirst:alert"), Succeeded());
    ASSERT_TRUE(waitUntil([&] { return tree().find("Alert") != nullptr; }, kWait));
    EXPECT_THAT(*tree().find("Alert")->find("Choices")->array(), ElementsAre("Reset", "Try again"));
    ASSERT_THAT(ui_->chooseAlert("Try again"), Succeeded());
    EXPECT_TRUE(seen("handler:Try again"));
    // Row 1 is "Try again", the second item of the sheet.
    ASSERT_TRUE(waitUntil([&] { return seen("dismissed:1"); }, kWait));
    EXPECT_FALSE(seen("handler:Reset"));
    // The sheet has gone, so the driver finds no alert and the request itself fails.
    EXPECT_FALSE(ui_->chooseAlert("Reset"));
}

TEST_F(SampleEndToEndTest, TapsPassAnOverlayWithoutInteractionButNotAHiddenButton) {
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_THAT(ui_->tap("SampleFirst:hide"), Succeeded());
    EXPECT_TRUE(seen("next-hidden=YES"));
    // The driver still finds the hidden button by its keyword, so the request succeeds; it is the
    // value inside that says no view took the touch. Hence the check on the result first and on
    // its value second.
    auto took = ui_->tap("SampleFirst:next");
    ASSERT_TRUE(took);
    EXPECT_FALSE(*took);
    EXPECT_THAT(navigationStack(tree()), ElementsAre("SampleFirst"));
    // The same button shows the hidden one again.
    ASSERT_THAT(ui_->tap("SampleFirst:hide"), Succeeded());
    took = ui_->tap("SampleFirst:next");
    ASSERT_TRUE(took);
    EXPECT_TRUE(*took);  // under the overlay, which takes no touches
    EXPECT_TRUE(seen("willShow:SampleSecond"));
}

TEST_F(SampleEndToEndTest, StatesButtonsAssertionsAndBackgroundTasks) {
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_THAT(ShellControl::setState(kSample, "background"), Succeeded());
    ASSERT_TRUE(waitUntil([&] { return seen("background"); }, kWait));
    {
        const common::Value state = shellState();
        // The sample begins this task when it resigns and ends it when it is active again, so
        // exactly one is open in between.
        EXPECT_EQ(sampleApp(state)->find("BackgroundTasks")->dictionary()->size(), 1u);
        EXPECT_EQ(*sampleApp(state)->stringAt("State"), "background");
    }
    ASSERT_THAT(ShellControl::setState(kSample, "active"), Succeeded());
    // The launch already left an activation in the log, so "foreground" is needed as proof that
    // the app has been to the background and back.
    ASSERT_TRUE(waitUntil([&] { return events().back() == "n:did-become-active" && seen("foreground"); }, kWait));
    EXPECT_THAT(events(), ::testing::IsSupersetOf({"resign", "n:will-resign-active", "background", "n:did-enter-background",
                                                   "foreground", "n:will-enter-foreground"}));
    auto all = events();
    // Gives the place of an event's first occurrence, so the comparisons below are about the first
    // trip to the background: the delegate hears of a change before the matching notification is
    // posted.
    auto at = [&](const std::string& e) { return std::find(all.begin(), all.end(), e) - all.begin(); };
    EXPECT_LT(at("resign"), at("n:will-resign-active"));
    EXPECT_LT(at("n:will-resign-active"), at("background"));
    EXPECT_LT(at("n:did-enter-background"), at("foreground"));
    EXPECT_TRUE(sampleApp(shellState())->find("BackgroundTasks")->dictionary()->empty());

    // A crown press reaches the listener off the main thread; a side double press nobody hears.
    auto crown = ShellControl::press(1, 2);
    ASSERT_TRUE(crown);
    EXPECT_EQ(crown->boolAt("ReachedSystem"), false);
    ASSERT_TRUE(waitUntil([&] { return seen("crown-press main=NO"); }, kWait));
    auto side = ShellControl::press(2, 3);
    ASSERT_TRUE(side);
    EXPECT_EQ(side->boolAt("ReachedSystem"), true);

    // The 2 s backlight assertion is held until its block runs.
    auto backlights = [&] {
        std::size_t n = 0;
        const common::Value state = shellState();
        for (const auto& a : *state.find("Assertions")->array())
            if (*a.stringAt("Kind") == "Backlight") ++n;
        return n;
    };
    EXPECT_EQ(backlights(), 1u);
    // Moves the device's clocks just past the two seconds, so the test need not sit them out.
    ASSERT_THAT(device_->simulator().advanceClocks(2.1), Succeeded());
    ASSERT_TRUE(waitUntil([&] { return seen("backlight-expired"); }, kWait));
    EXPECT_EQ(backlights(), 0u);

    // Performance tests report their start and end to the shell.
    ASSERT_THAT(ShellControl::runTest(kSample, "SampleScroll", common::Value(common::Dictionary{})), Succeeded());
    // One entry for the start and one for the end; the last must be the end.
    ASSERT_TRUE(waitUntil([&] { return shellState().find("Tests")->array()->size() == 2; }, kWait));
    EXPECT_EQ(*shellState().find("Tests")->array()->back().stringAt("Phase"), "finished");
}

TEST_F(SampleEndToEndTest, PixelBufferLayerFramesAdvanceAndShowAmplified) {
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_THAT(ui_->tap("SampleFirst:movie"), Succeeded());
    ASSERT_TRUE(waitUntil([&] { return seen("movie-playing"); }, kWait));
    auto first = ui_->capture();
    ASSERT_TRUE(first) << first.error().description();
    // Twice the 156 by 195 points of the default variant.
    EXPECT_EQ(first->width, 312u);
    EXPECT_EQ(first->height, 390u);
    EXPECT_NEAR(first->beneath[0], 128 / 255.0, 1e-6);  // the movie's grey still
    ASSERT_THAT(device_->simulator().advanceClocks(0.1), Succeeded());
    // A different surface identifier shows that the layer has moved on to another frame. The
    // clocks were advanced by 0.1 s, but the app needs a moment to follow, hence the polling.
    ASSERT_TRUE(waitUntil([&] {
        auto next = ui_->capture();
        return next && next->surface != first->surface;
    }, kWait));

    auto off = ui_->render("off");
    auto amplified = ui_->render("amplified", 32);
    ASSERT_TRUE(off && amplified);
    auto plain = platform::ui::Image::fromPng(*off, 2), loud = platform::ui::Image::fromPng(*amplified, 2);
    ASSERT_TRUE(plain && loud);
    EXPECT_EQ(plain->pixelWidth(), 312u);
    // With the pixel-buffer layer off, the grey beneath it must show unchanged; the amplified
    // rendering must differ from that, which proves that the layer adds something.
    EXPECT_EQ(plain->pixelAt(100, 200), platform::ui::Color::rgb(128 / 255.0, 128 / 255.0, 128 / 255.0));
    EXPECT_NE(loud->rgba(), plain->rgba());
}

TEST_F(SampleEndToEndTest, DismissalRestartAndPowerOff) {
    ASSERT_NO_FATAL_FAILURE(launch());
    // Asked for before the tap, so that a notification posted during the dismissal is not missed.
    auto removed = device_->notification("com.tamsor.homlet.setupsnapshotremoved");
    ASSERT_THAT(ui_->tap("SampleFirst:dismiss"), Succeeded());
    EXPECT_THAT(removed.get(), Succeeded());
    const common::Value state = shellState();
    EXPECT_EQ(*sampleApp(state)->stringAt("State"), "background");
    const common::Value& dismissal = state.find("Dismissals")->array()->front();
    auto stored = common::fs::readFile(*dismissal.stringAt("Path"));
    ASSERT_TRUE(stored);
    // Folds the stored file into one number, xor with each byte and then a multiplication. The
    // sample reports the size and hash of what it handed over, so both sides must use the same
    // start value and multiplier for the events to match.
    std::uint64_t hash = 1469598103934665603ull;
    for (std::uint8_t byte : *stored) hash = (hash ^ byte) * 1099511628211ull;
    EXPECT_TRUE(seen("dismiss-with:" + std::to_string(stored->size()) + ":" + std::to_string(hash))) << eventsText();
    auto snapshot = platform::ui::Image::fromPng(*stored, 2);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->pixelWidth(), 312u);

    const auto oldPid = sampleApp(state)->int64At("Pid");
    ASSERT_THAT(ui_->tap("SampleFirst:restart"), Succeeded());
    // A new process identifier together with the active state tells the restarted app from the old
    // one still listed. The app may be absent for a while in between, so a null only means another
    // try.
    ASSERT_TRUE(waitUntil([&] {
        const common::Value now = shellState();
        const common::Value* app = sampleApp(now);
        return app && app->int64At("Pid") != oldPid && *app->stringAt("State") == "active";
    }, kWait));
    // A new client for the new process, whose own log must reach "active" before it is tapped.
    ui_ = std::make_unique<UiClient>(kSample);
    ASSERT_TRUE(waitUntil([&] { return seen("active"); }, kWait));

    ASSERT_THAT(ui_->tap("SampleFirst:shutdown"), Succeeded());
    // First the shell must have noted the request, then the simulated device must have received it
    // as its latest power change.
    ASSERT_TRUE(waitUntil([&] { return shellState().find("Shutdowns")->array()->size() == 1; }, kWait));
    auto requests = device_->simulator().powerChangeRequests();
    ASSERT_TRUE(requests);
    ASSERT_FALSE(requests->empty());
    EXPECT_EQ(*requests->back().stringAt("Kind"), "Shutdown");
}

}  // namespace

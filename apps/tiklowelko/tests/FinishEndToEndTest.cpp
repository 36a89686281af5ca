// The end of setup on a booted device without the guided tour: the phone pushes the finish
// screen, or the app starts on it when the device is already paired; the paired sync
// framework's state completes the first sync; the app marks setup done, plays the completion
// sound, tells the phone and the system, and hands the screen back to the shell.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "apps/tiklowelko/tests/SetupAppDeviceTest.h"
#include "common/prefs/Preferences.h"
#include "platform/companion/CompanionProtocol.h"
#include "platform/media/SystemSound.h"
#include "platform/pairedsync/SyncState.h"
#include "platform/setupsupport/SetupSupport.h"
#include "platform/ui/Image.h"

namespace tiklowelko {
namespace {

namespace ps = platform::pairedsync;
namespace support = platform::setupsupport;
using platform::shell::ShellControl;
using platform::testkit::Succeeded;
using platform::testkit::waitUntil;

constexpr std::int64_t kPlainChip = 0x7002;
constexpr const char* kTroubleText = "Having trouble reaching your phone.";

class FinishEndToEndTest : public testing::SetupAppDeviceTest {
protected:
    static void publish(std::int64_t progress, std::uint32_t state) {
        ASSERT_TRUE(ps::publishSyncState({"Syncing", progress, state, false}));
    }
    // Booted on the plain chip, the phone has pushed the finish screen over a placeholder.
    void onTheFinishScreen() {
        ASSERT_NO_FATAL_FAILURE(bootToTheFirstScreen(kPlainChip));
        ASSERT_NO_FATAL_FAILURE(phonePushes(3, "OYTermsViewController"));
        ASSERT_NO_FATAL_FAILURE(phonePushes(10, "OYWelkoFinishedViewController"));
    }
    // Moves the device's clocks by `seconds`; the driver's answer afterwards comes from the app's
    // main queue, so the timers due by then have run.
    void advance(double seconds) {
        ASSERT_THAT(device_->simulator().advanceClocks(seconds), Succeeded());
        ASSERT_TRUE(ui_->tree());
    }
    std::vector<common::Value> nodesWhere(const char* key, const std::string& value) {
        std::vector<common::Value> found;
        if (auto tree = ui_->tree()) collect(*tree, [&](const common::Value& n) { return n.stringAt(key) && *n.stringAt(key) == value; }, found);
        return found;
    }
    // Whether a render of the screen shows the progress ring filled at `fraction` of its way
    // round (clockwise from the top); the rest of the ring is a faint track.
    std::optional<bool> ringFilledAt(double fraction) {
        const auto rings = nodesWhere("Class", "OYCalvrenProgressView");
        const common::Value* frame = rings.empty() ? nullptr : rings.front().find("Frame");
        if (!frame || !frame->array() || frame->array()->size() != 4) return std::nullopt;
        double f[4];
        for (std::size_t i = 0; i < 4; ++i) f[i] = (*frame->array())[i].asDouble().value_or(0);
        auto png = ui_->render();
        auto render = png ? platform::ui::Image::fromPng(*png, 2) : nullptr;
        if (!render) return std::nullopt;
        constexpr double kRingWidth = 6;
        const double radius = std::min(f[2], f[3]) / 2 - kRingWidth;
        const double angle = -std::numbers::pi / 2 + 2 * std::numbers::pi * fraction;
        const double x = (f[0] + f[2] / 2 + radius * std::cos(angle)) * render->scale();
        const double y = (f[1] + f[3] / 2 + radius * std::sin(angle)) * render->scale();
        if (x < 0 || y < 0 || x >= static_cast<double>(render->pixelWidth()) || y >= static_cast<double>(render->pixelHeight())) return std::nullopt;
        return render->pixelAt(static_cast<std::size_t>(x), static_cast<std::size_t>(y)).blue > 0.6;
    }
    // The picture of the app the shell was handed with its last dismissal is a PNG.
    static bool lastDismissalIsAPicture() {
        auto list = ShellControl::list();
        const common::Value* found = list ? list->find("Dismissals") : nullptr;
        if (!found || !found->array() || found->array()->empty()) return false;
        const std::string* path = found->array()->back().stringAt("Path");
        const std::string png = path ? platform::testkit::readText(*path) : std::string();
        return png.size() > 8 && png.compare(0, 4, "\x89PNG") == 0;
    }
    // The app started again by the shell, with its driver reached.
    void relaunch() {
        ASSERT_THAT(ShellControl::terminate(kSetupApp), Succeeded());
        ASSERT_TRUE(waitUntil([&] { return !appRuns(); }, kWait));
        ASSERT_THAT(ShellControl::launch(kSetupApp), Succeeded());
        ASSERT_TRUE(waitUntil([&] { return appIs("active"); }, kWait));
        ui_ = std::make_unique<platform::ui::testing::UiClient>(kSetupApp);
    }
};

TEST_F(FinishEndToEndTest, TheCompletedSyncEndsTheSetupWithTheSoundAndHandsTheScreenBack) {
    ASSERT_NO_FATAL_FAILURE(onTheFinishScreen());
    ASSERT_THAT(phone_->peer().observeRegistry(), Succeeded());
    auto finished = device_->notification(support::PSTikloSetupFinishedNotification);
    // Setup counts as done from here: a restart in the sync trap comes back to this screen.
    EXPECT_TRUE(waitUntil([] { return appValue(support::PSTikloSetupDoneKey) == common::Value(true); }, kWait));
    EXPECT_TRUE(appValue(support::PSTikloSetupVersionKey));
    EXPECT_TRUE(device_->waitForLogLine(appLog(), "We are SyncTrapped"));
    // This chip has no tour: the plain progress ring.
    EXPECT_FALSE(nodesWhere("Controller", "OYInitialSyncProgressViewController").empty());
    EXPECT_TRUE(nodesWhere("Controller", "OYGuidedTourViewController").empty());
    ASSERT_NO_FATAL_FAILURE(publish(37, ps::kSyncProgressStateSyncing));
    EXPECT_TRUE(waitUntil([&] { return ringFilledAt(0.32) == true && ringFilledAt(0.42) == false; }, kWait));
    ASSERT_THAT(device_->simulator().advanceClocks(10), Succeeded());
    ASSERT_TRUE(ui_->tree());
    EXPECT_EQ(dismissals(), 0u);

    ASSERT_NO_FATAL_FAILURE(publish(100, ps::kSyncProgressStateComplete));
    // The completion sound plays; its end hands the screen back.
    ASSERT_TRUE(device_->waitForLogLine(appLog(), "Sync Did Complete!"));
    EXPECT_TRUE(device_->waitForLogLine(appLog(), "Playing system sound 1488"));
    EXPECT_TRUE(advanceUntil([] { return dismissals() == 1; }, 5));
    EXPECT_TRUE(lastDismissalIsAPicture());
    EXPECT_TRUE(phone_->peer().awaitRegistryNotice(platform::companion::protocol::kInitialLocalSyncCompletedNotice));
    EXPECT_THAT(finished.get(), Succeeded());
    EXPECT_EQ(appValue(support::PSSetupFinishedAllStepsKey), common::Value(true));
}

// A completion sound that never ends: three seconds after it started the fallback ends the
// setup all the same.
TEST_F(FinishEndToEndTest, ASoundThatNeverEndsGivesWayToTheFallbackAfterThreeSeconds) {
    ASSERT_NO_FATAL_FAILURE(onTheFinishScreen());
    ASSERT_TRUE(device_->simulator().setProperties({{platform::media::kSystemSoundDurationProperty, -1}}));
    ASSERT_THAT(phone_->peer().observeRegistry(), Succeeded());
    ASSERT_NO_FATAL_FAILURE(publish(100, ps::kSyncProgressStateComplete));
    ASSERT_TRUE(device_->waitForLogLine(appLog(), "Sync Did Complete!"));
    ASSERT_TRUE(ui_->tree());  // the sound and its fallback were started in the same turn
    // The device's clocks run on with the host's meanwhile: a second short of the fallback leaves
    // the test's own steps that much time, as the stalled-sync test leaves them.
    ASSERT_NO_FATAL_FAILURE(advance(2));
    EXPECT_EQ(dismissals(), 0u);
    ASSERT_THAT(device_->simulator().advanceClocks(1.2), Succeeded());
    ASSERT_TRUE(waitUntil([] { return dismissals() == 1; }, kWait));
    EXPECT_TRUE(device_->waitForLogLine(appLog(), "hapticFallbackFired:"));
    EXPECT_TRUE(phone_->peer().awaitRegistryNotice(platform::companion::protocol::kInitialLocalSyncCompletedNotice));
    EXPECT_TRUE(lastDismissalIsAPicture());
}

// 480 s on the device's clock without progress bring the reachability sheet; progress takes it
// away and starts the count again. Reset on it while the sync trap holds erases the device:
// the spinner covers the screen, and the registry unpairs and obliterates.
TEST_F(FinishEndToEndTest, AStalledSyncBringsTheReachabilitySheetAndItsResetErasesTheDevice) {
    ASSERT_NO_FATAL_FAILURE(onTheFinishScreen());
    ASSERT_NO_FATAL_FAILURE(advance(479));
    EXPECT_FALSE(shows(kTroubleText));
    ASSERT_THAT(device_->simulator().advanceClocks(1.5), Succeeded());
    ASSERT_TRUE(waitUntil([&] { return shows(kTroubleText); }, kWait));
    ASSERT_NO_FATAL_FAILURE(publish(40, ps::kSyncProgressStateSyncing));
    ASSERT_TRUE(waitUntil([&] { return !shows(kTroubleText); }, kWait)) << ui_->treeJson().value_or("");

    ASSERT_NO_FATAL_FAILURE(advance(479));
    EXPECT_FALSE(shows(kTroubleText));
    ASSERT_THAT(device_->simulator().advanceClocks(1.5), Succeeded());
    ASSERT_TRUE(waitUntil([&] { return shows(kTroubleText); }, kWait));
    ASSERT_THAT(ui_->chooseAlert("Reset"), Succeeded());
    EXPECT_TRUE(device_->waitForLogLine(appLog(), "Aborted With Reason (User Reset Welko)."));
    EXPECT_TRUE(device_->waitForLogLine(appLog(), "Attempting to unpair and obliterate..."));
    EXPECT_TRUE(waitUntil([&] {
        auto tree = ui_->tree();
        std::vector<common::Value> spinners;
        if (tree) collect(*tree, [](const common::Value& n) { return n.stringAt("Class") && *n.stringAt("Class") == "OYResetDeviceSpinnerView"; }, spinners);
        return !spinners.empty();
    }, kWait));
    ASSERT_TRUE(waitUntil([] { return !unpairs().empty(); }, kWait));
    const common::Array unpaired = unpairs();
    const common::Value* options = unpaired.front().find("Options");
    ASSERT_TRUE(options);
    EXPECT_EQ(options->boolAt(platform::companion::kUnpairObliterateOption), true);
    common::Array requests;
    ASSERT_TRUE(waitUntil([&] { return !(requests = device_->simulator().powerChangeRequests().value_or(common::Array{})).empty(); }, kWait));
    EXPECT_EQ(requests.front().stringAt("Kind") ? *requests.front().stringAt("Kind") : "", "Erase");
}

// Already paired at launch: the app starts on the finish screen while the first sync is
// pending, and ends once it completes; started again with the sync complete, it marks setup
// done and leaves half a second later without waiting.
TEST_F(FinishEndToEndTest, AnAlreadyPairedDeviceStartsOnTheFinishScreen) {
    ASSERT_NO_FATAL_FAILURE(bootToTheFirstScreen(kPlainChip));
    ASSERT_THAT(phone_->peer().setPairedLink(true), Succeeded());
    ASSERT_NO_FATAL_FAILURE(publish(40, ps::kSyncProgressStateSyncing));
    ASSERT_NO_FATAL_FAILURE(relaunch());
    ASSERT_TRUE(waitUntil([&] { return stack() == std::vector<std::string>{"OYWelkoFinishedViewController"}; }, kWait))
        << ::testing::PrintToString(stack());
    ASSERT_THAT(device_->simulator().advanceClocks(5), Succeeded());
    ASSERT_TRUE(ui_->tree());
    EXPECT_EQ(dismissals(), 0u);
    ASSERT_NO_FATAL_FAILURE(publish(100, ps::kSyncProgressStateComplete));
    ASSERT_TRUE(advanceUntil([] { return dismissals() == 1; }, 5));

    ASSERT_TRUE(common::prefs::Preferences::forDomain(kSetupApp)->setValue(support::PSTikloSetupDoneKey, false));
    ASSERT_NO_FATAL_FAILURE(relaunch());
    EXPECT_TRUE(advanceUntil([] { return dismissals() == 2 && appValue(support::PSTikloSetupDoneKey) == common::Value(true); }, 3));
    // No sound and no trap this time.
    EXPECT_EQ(platform::testkit::readText(appLog()).find("Sync Did Complete!"), std::string::npos);
}

}  // namespace
}  // namespace tiklowelko

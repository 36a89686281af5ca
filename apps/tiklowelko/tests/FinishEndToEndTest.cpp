// The end of setup on a booted device without the guided tour: the phone pushes the finish
// screen, or the app starts on it when the device is already paired; the paired sync
// framework's state completes the first sync; the app marks setup done, plays the completion
// sound, tells the phone and the system, and hands the screen back to the shell.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apps/tiklowelko/tests/SetupAppDeviceTest.h"
#include "common/prefs/Preferences.h"
#include "platform/companion/CompanionProtocol.h"
#include "platform/pairedsync/SyncState.h"
#include "platform/setupsupport/SetupSupport.h"

namespace tiklowelko {
namespace {

namespace ps = platform::pairedsync;
namespace support = platform::setupsupport;
using platform::shell::ShellControl;
using platform::testkit::Succeeded;
using platform::testkit::waitUntil;

constexpr std::int64_t kPlainChip = 0x7002;

class FinishEndToEndTest : public testing::SetupAppDeviceTest {
protected:
    static void publish(std::int64_t progress, std::uint32_t state) {
        ASSERT_TRUE(ps::publishSyncState({"Syncing", progress, state, false}));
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
    ASSERT_NO_FATAL_FAILURE(bootToTheFirstScreen(kPlainChip));
    ASSERT_THAT(phone_->peer().observeRegistry(), Succeeded());
    auto finished = device_->notification(support::PSTikloSetupFinishedNotification);
    ASSERT_NO_FATAL_FAILURE(phonePushes(3, "OYTermsViewController"));
    ASSERT_NO_FATAL_FAILURE(phonePushes(10, "OYWelkoFinishedViewController"));
    // Setup counts as done from here: a restart in the sync trap comes back to this screen.
    EXPECT_TRUE(waitUntil([] { return appValue(support::PSTikloSetupDoneKey) == common::Value(true); }, kWait));
    EXPECT_TRUE(appValue(support::PSTikloSetupVersionKey));
    ASSERT_NO_FATAL_FAILURE(publish(37, ps::kSyncProgressStateSyncing));
    ASSERT_THAT(device_->simulator().advanceClocks(10), Succeeded());
    ASSERT_TRUE(ui_->tree());
    EXPECT_EQ(dismissals(), 0u);

    ASSERT_NO_FATAL_FAILURE(publish(100, ps::kSyncProgressStateComplete));
    // The completion sound plays; its end hands the screen back.
    ASSERT_TRUE(device_->waitForLogLine(appLog(), "Sync Did Complete!"));
    EXPECT_TRUE(advanceUntil([] { return dismissals() == 1; }, 5));
    EXPECT_TRUE(lastDismissalIsAPicture());
    EXPECT_TRUE(phone_->peer().awaitRegistryNotice(platform::companion::protocol::kInitialLocalSyncCompletedNotice));
    EXPECT_THAT(finished.get(), Succeeded());
    EXPECT_EQ(appValue(support::PSSetupFinishedAllStepsKey), common::Value(true));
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

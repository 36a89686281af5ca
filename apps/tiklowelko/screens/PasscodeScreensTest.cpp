// The passcode step as the phone drives it: its pushes with and without a fire time, the
// passcode typed into the shell's entry view, the reports the phone hears, unlocking with the
// phone (its refusal and the Exit/Retry sheet), and the passcode removed again by a reset.
#include "apps/tiklowelko/screens/PasscodeScreens.h"

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>

#include "apps/tiklowelko/flow/SetupFlow.h"
#include "apps/tiklowelko/support/LaunchedSetupApp.h"
#include "common/fs/DeviceRoot.h"
#include "common/log/Capture.h"
#include "platform/companionsetup/SetupLinkProtocol.h"
#include "platform/profiles/ProfileConnection.h"
#include "platform/sharing/UnlockManager.h"
#include "platform/ui/Alerts.h"
#include "platform/ui/Indicators.h"
#include "platform/ui/SideBySideButtonsView.h"
#include "tests/peers/phone/UnlockAnswers.h"

namespace tiklowelko {
namespace {

namespace link = platform::companionsetup::setuplink;
namespace ui = platform::ui;

class PasscodeScreensTest : public testing::LaunchedSetupAppTest {
protected:
    void SetUp() override {
        LaunchedSetupAppTest::SetUp();
        auto unlock = link_->connectPhone(platform::sharing::kUnlockChannel);
        ASSERT_TRUE(unlock) << unlock.error().description();
        unlockPhone_ = std::move(*unlock);
    }
    void TearDown() override {
        unlockPhone_.reset();
        LaunchedSetupAppTest::TearDown();
    }
    std::string englishStrings() override {
        return "<key>UNLOCK_FAILED_TITLE</key><string>Unlock failed</string>"
               "<key>UNLOCK_FAILED_TEXT</key><string>general</string>"
               "<key>UNLOCK_FAILED_PHONE_LOCKED_TEXT</key><string>phone locked</string>"
               "<key>EXIT</key><string>Exit</string><key>RETRY</key><string>Retry</string>";
    }
    // The passcode screen pushed by the phone and shown.
    OYPasscodeController& onPasscodeScreen(std::uint64_t type = 9) {
        setup().pushControllerType(type, 0);
        // Shown: the phone's operation is over.
        EXPECT_TRUE(until([&] { return top<OYPasscodeController>() != nullptr && setup().pendingNavigationOperations() == 0; }))
            << topClass();
        return *top<OYPasscodeController>();
    }
    OYPasscodeCreationManager& manager(OYPasscodeController& screen) {
        auto entry = std::dynamic_pointer_cast<OYSnarfingPasscodeViewController>(screen.passcodeViewController());
        return *std::dynamic_pointer_cast<OYPasscodeCreationManager>(entry->asynchronousDelegate());
    }
    bool devicePasscodeSet() { return platform::profiles::ProfileConnection::shared().isPasscodeSet(); }
    // Every file under the device root, searched for `text`.
    bool rootHolds(const std::string& text) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root_.path())) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string content((std::istreambuf_iterator<char>(in)), {});
            if (content.find(text) != std::string::npos) return true;
        }
        return false;
    }

    std::unique_ptr<peers::phone::PhonePeer> unlockPhone_;
};

// The phone's fire time is an offset from the push's arrival: 1.5 holds the screen before for
// 1.5 s, not until 1.5 s past some clock's epoch.
TEST_F(PasscodeScreensTest, APushWithAFireTimeHoldsThePlaceholderUntilThen) {
    launch();
    ASSERT_TRUE(phone_->push(3));
    ASSERT_TRUE(until([&] { return topClass() == "OYTermsViewController" && setup().pendingNavigationOperations() == 0; })) << topClass();
    ASSERT_TRUE(phone_->push(9, 1.5));
    ASSERT_TRUE(until([&] { return setup().nextControllerAfterHold() != nullptr; }));
    EXPECT_EQ(topClass(), "OYTermsViewController");
    EXPECT_FALSE(setup().window()->isUserInteractionEnabled());  // a tap is not delivered meanwhile
    advance(1.4);
    drain();
    EXPECT_EQ(topClass(), "OYTermsViewController");
    advance(0.2);
    settle();
    EXPECT_EQ(topClass(), "OYPasscodeController");
    EXPECT_TRUE(setup().window()->isUserInteractionEnabled());

    // Without a fire time nothing holds.
    auto& screen = *top<OYPasscodeController>();
    EXPECT_EQ(screen.intendedFireTimeOffset(), 1.5);
    auto fresh = std::dynamic_pointer_cast<OYPasscodeController>(manager(screen).passcodeController());
    EXPECT_FALSE(fresh->holdBeforeDisplaying());
}

TEST_F(PasscodeScreensTest, EveryPasscodeScreenIsFreshWithItsOwnEntryViewAndTheSameManager) {
    launch();
    auto& screen = onPasscodeScreen();
    auto& owner = manager(screen);
    auto first = std::dynamic_pointer_cast<OYPasscodeController>(owner.passcodeController());
    auto second = std::dynamic_pointer_cast<OYPasscodeController>(owner.complexPasscodeController());
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_NE(first->passcodeViewController(), second->passcodeViewController());
    EXPECT_TRUE(second->isComplex());
    EXPECT_TRUE(second->passcodeViewController()->isComplex());
    EXPECT_EQ(owner.currentPasscodeViewController(), second->passcodeViewController());
    for (const auto& made : {first, second})
        EXPECT_EQ(made->passcodeViewController()->asynchronousDelegate().get(),
                  static_cast<platform::shell::MUISSetupAsyncPasscodeCreationViewControllerDelegate*>(&owner));
    EXPECT_EQ(owner.unlockController(), owner.unlockController());
}

TEST_F(PasscodeScreensTest, APasscodeSetTellsThePhoneItsLengthAndStartsUnlockingAtOnce) {
    struct Case {
        std::uint64_t type;
        const char* passcode;
        bool isLong;
    };
    for (const Case c : {Case{9, "1234", false}, Case{14, "abcd5", true}}) {
        SCOPED_TRACE(c.passcode);
        if (!app_) launch();
        common::log::Capture capture;
        auto& screen = onPasscodeScreen(c.type);
        screen.passcodeViewController()->enterText(c.passcode);
        auto set = phoneHears(link::kPasscodeSet);
        ASSERT_TRUE(set);
        EXPECT_EQ(set->at(link::kSetKey).asBool(), true);
        EXPECT_EQ(set->at(link::kLongKey).asBool(), c.isLong);
        // The unlock starts before its screen is shown.
        ASSERT_TRUE(phoneHears(link::kUnlockStarted));
        EXPECT_NE(topClass(), "OYUnlockRidarChoiceViewController");
        ASSERT_TRUE(peers::phone::answerUnlockRequest(*unlockPhone_, 0));
        EXPECT_TRUE(until([&] { return devicePasscodeSet(); }));
        advance(3);
        auto finished = phoneHears(link::kUnlockFinished);
        ASSERT_TRUE(finished);
        EXPECT_EQ(finished->at(link::kSuccessKey).asBool(), true);
        EXPECT_TRUE(capture.contains("Set Passcode of length " + std::to_string(std::string(c.passcode).size())));
        EXPECT_FALSE(capture.contains(c.passcode));
        // Reset for the next case: the device's passcode goes with it.
        setup().reset();
        settle();
        EXPECT_FALSE(devicePasscodeSet());
    }
}

TEST_F(PasscodeScreensTest, ALockedPhoneBringsTheExitOrRetrySheetAndRetryingSucceeds) {
    launch();
    auto& screen = onPasscodeScreen();
    screen.passcodeViewController()->enterText("123456");
    ASSERT_TRUE(phoneHears(link::kUnlockStarted));
    // The unlock screen joins; its spinner turns while it shows.
    setup().pushControllerType(15, 0);
    ASSERT_TRUE(until([&] { return top<OYUnlockRidarChoiceViewController>() != nullptr; })) << topClass();
    auto* unlock = top<OYUnlockRidarChoiceViewController>();
    EXPECT_TRUE(unlock->spinner()->isAnimating());
    // A second push of the unlock screen does not stack it twice.
    setup().pushControllerType(15, 0);
    settle();
    const auto stack = stackClasses();
    EXPECT_EQ(std::count(stack.begin(), stack.end(), "OYUnlockRidarChoiceViewController"), 1);
    EXPECT_EQ(setup().pendingNavigationOperations(), 0u);

    ASSERT_TRUE(peers::phone::answerUnlockRequest(*unlockPhone_, platform::sharing::kUnlockErrorPhoneLocked));
    ASSERT_TRUE(until([&] { return dynamic_cast<ui::SideBySideButtonsAlertSheetController*>(unlock->presentedViewController()); }));
    auto* sheet = dynamic_cast<ui::SideBySideButtonsAlertSheetController*>(unlock->presentedViewController());
    EXPECT_EQ(sheet->alertTitle(), "Unlock failed");
    EXPECT_EQ(sheet->alertMessage(), "phone locked");
    EXPECT_THAT(sheet->choiceTitles(), ::testing::ElementsAre("Exit", "Retry"));

    ASSERT_TRUE(sheet->choose(1));  // Retry
    ASSERT_TRUE(phoneHears(link::kUnlockStarted));
    ASSERT_TRUE(peers::phone::answerUnlockRequest(*unlockPhone_, 0));
    auto early = phone_->awaitReport(link::kUnlockFinished, std::chrono::milliseconds(0));
    EXPECT_FALSE(early);
    advance(3);
    auto finished = phoneHears(link::kUnlockFinished);
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->at(link::kSuccessKey).asBool(), true);
}

TEST_F(PasscodeScreensTest, ExitReportsTheFailureThreeSecondsLater) {
    launch();
    onPasscodeScreen().passcodeViewController()->enterText("123456");
    ASSERT_TRUE(phoneHears(link::kUnlockStarted));
    setup().pushControllerType(15, 0);
    ASSERT_TRUE(until([&] { return top<OYUnlockRidarChoiceViewController>() != nullptr; }));
    auto* unlock = top<OYUnlockRidarChoiceViewController>();
    ASSERT_TRUE(peers::phone::answerUnlockRequest(*unlockPhone_, 7));
    ASSERT_TRUE(until([&] { return dynamic_cast<ui::SideBySideButtonsAlertSheetController*>(unlock->presentedViewController()); }));
    auto* sheet = dynamic_cast<ui::SideBySideButtonsAlertSheetController*>(unlock->presentedViewController());
    EXPECT_EQ(sheet->alertMessage(), "general");
    ASSERT_TRUE(sheet->choose(0));  // Exit
    advance(2.9);
    drain();
    EXPECT_FALSE(phone_->awaitReport(link::kUnlockFinished, std::chrono::milliseconds(50)));
    advance(0.2);
    auto finished = phoneHears(link::kUnlockFinished);
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->at(link::kSuccessKey).asBool(), false);
}

// The passcode lives in memory only, and a reset takes it off the device.
TEST_F(PasscodeScreensTest, APasscodeIsInNoFileAndAResetRemovesItFromTheDevice) {
    launch();
    auto& screen = onPasscodeScreen();
    auto entry = std::dynamic_pointer_cast<OYSnarfingPasscodeViewController>(screen.passcodeViewController());
    entry->enterText("918273");
    ASSERT_TRUE(phoneHears(link::kUnlockStarted));
    ASSERT_TRUE(until([&] { return manager(screen).passcode().has_value(); }));
    EXPECT_TRUE(devicePasscodeSet());
    EXPECT_FALSE(rootHolds("918273"));
    // Already set when a passcode screen shows: the phone hears so.
    setup().welkoControllerDone(*setup().navigationController()->topViewController(), kPasscodeScreen);
    auto first = phoneHears(link::kPasscodeSet);  // the wearer's
    ASSERT_TRUE(first);
    EXPECT_EQ(first->at(link::kSetKey).asBool(), true);
    auto second = phoneHears(link::kPasscodeSet);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->at(link::kSetKey).asBool(), false);

    setup().reset();
    settle();
    EXPECT_FALSE(devicePasscodeSet());
    EXPECT_FALSE(entry->snarfedPasscode());
}

// Removing the device's passcode on a reset: nothing to remove is done at once; a passcode this
// run never saw (set before it started) is refused without its old code and stays.
TEST_F(PasscodeScreensTest, RemovingAPasscodeThisRunNeverSawIsRefusedAndKeepsIt) {
    auto& profiles = platform::profiles::ProfileConnection::shared();
    auto fresh = std::make_shared<OYPasscodeCreationManager>();
    EXPECT_TRUE(fresh->removePasscode());
    ASSERT_TRUE(profiles.changePasscodeFrom(std::nullopt, std::string("2580")));
    common::log::Capture capture;
    EXPECT_FALSE(fresh->removePasscode());
    EXPECT_TRUE(capture.contains("Failed to remove passcode."));
    EXPECT_TRUE(devicePasscodeSet());
}

}  // namespace
}  // namespace tiklowelko

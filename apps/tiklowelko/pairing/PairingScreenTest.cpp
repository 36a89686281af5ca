// The pairing screen reached as the wearer reaches it: the phone's setup push on the
// bring-devices-near screen, then pairing by the pattern's key or by PIN, against the registry's
// broker in this process with the phone scripted.
#include "apps/tiklowelko/pairing/PairingScreen.h"

#include <gmock/gmock.h>

#include "apps/tiklowelko/pairing/AdvertisingController.h"
#include "apps/tiklowelko/pairing/AlternatePaths.h"
#include "apps/tiklowelko/pairing/MovieController.h"
#include "apps/tiklowelko/pairing/OutOfBandKeyManager.h"
#include "apps/tiklowelko/support/LaunchedSetupApp.h"
#include "common/log/Capture.h"
#include "platform/companion/CompanionProtocol.h"
#include "platform/companion/RegistryConstants.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"

namespace tiklowelko {
namespace {

namespace companion = platform::companion;

class PairingScreenTest : public testing::LaunchedSetupAppTest {
protected:
    // Launched, and on the pairing screen after the phone's setup push.
    void onPairingScreen() {
        launch();
        ASSERT_EQ(topClass(), "OYBringDevicesNearViewController");
        ASSERT_TRUE(phone_->peer().setupPush());
        ASSERT_TRUE(until([&] { return topClass() == "OYMagnetViewController"; })) << topClass();
        ASSERT_TRUE(until([&] { return !OYAdvertisingController::sharedController().advertisingName().empty(); }));
    }
    OYMagnetViewController& pairing() { return *top<OYMagnetViewController>(); }
    // The phone asks for a passcode once the registry advertises for one.
    void phoneRequestsPasscode(std::int64_t next) {
        bool passcodeMode = false;
        ASSERT_TRUE(until([&] {
            if (passcodeMode) return true;
            auto notice = phone_->peer().awaitRegistryNotice(companion::protocol::kAdvertisingNotice, std::chrono::milliseconds(5));
            auto mode = notice ? notice->userInfo.find("Mode") : common::Dictionary::const_iterator();
            return passcodeMode = notice && mode != notice->userInfo.end() && mode->second.stringOr("") == "Passcode";
        }));
        ASSERT_TRUE(phone_->peer().setNextPasscode(next));
        ASSERT_TRUE(phone_->peer().requestPasscode());
    }
};

TEST_F(PairingScreenTest, TheSetupPushLeadsToThePairingScreenAndItsKeyToThePattern) {
    ASSERT_NO_FATAL_FAILURE(onPairingScreen());
    EXPECT_THAT(stackClasses(), ::testing::ElementsAre("OYBringDevicesNearViewController", "OYMagnetViewController"));
    // The advertising runs out of band, its key in the film's payload.
    ASSERT_TRUE(until([] { return OYOutOfBandKeyManager::sharedManager().oobKey().has_value(); }));
    ASSERT_TRUE(until([] { return OYSetupMovieController::sharedMovieController().magicCodePlayloadString().has_value(); }));
    EXPECT_EQ(OYSetupMovieController::sharedMovieController().magicCodePlayloadString()->size(), 97u);
    EXPECT_TRUE(pairing().securePairingButton()->isEnabled());
}

TEST_F(PairingScreenTest, PinPathShowsTheRegistrysPinPaddedAndThePhonesEntryPairs) {
    ASSERT_NO_FATAL_FAILURE(onPairingScreen());
    common::log::Capture capture;
    pairing().showHelp();
    pairing().showHelp();  // a second tap opens nothing more
    settle();
    auto pin = pairing().pinPathController();
    ASSERT_TRUE(pin);
    EXPECT_TRUE(OYAdvertisingController::sharedController().securePairingEnabled());
    EXPECT_TRUE(pairing().isInUHPFlow());

    ASSERT_NO_FATAL_FAILURE(phoneRequestsPasscode(4271));
    ASSERT_TRUE(until([&] { return pin->pinFlow()->pinCodeLabel()->text() == "004271"; })) << pin->pinFlow()->pinCodeLabel()->text();
    // The wrist confirmed the PIN to the registry at once; the phone's entry pairs.
    ASSERT_TRUE(phoneHearsRegistry(companion::protocol::kPasscodeShownNotice));
    ASSERT_TRUE(phone_->peer().enterPasscode(4271));
    ASSERT_TRUE(until([&] { return !pairing().isInUHPFlow() && pairing().alreadyShowedLockOn(); }));
    ASSERT_TRUE(until([] {
        return OYSetupMovieController::sharedMovieController().phase() == OYSetupMovieControllerPhaseMagicCodeOutro ||
               !OYSetupMovieController::sharedMovieController().hasCompletedLoadingMovies();
    }));
    EXPECT_FALSE(OYAdvertisingController::sharedController().securePairingEnabled());
    // No PIN or key reaches a log.
    for (const auto& message : capture.messages()) EXPECT_EQ(message.find("4271"), std::string::npos) << message;
}

TEST_F(PairingScreenTest, AWrongPinFailsThePairingAndResetsToTheFirstScreen) {
    ASSERT_NO_FATAL_FAILURE(onPairingScreen());
    pairing().showHelp();
    settle();
    ASSERT_NO_FATAL_FAILURE(phoneRequestsPasscode(4271));
    ASSERT_TRUE(phoneHearsRegistry(companion::protocol::kPasscodeShownNotice));
    EXPECT_FALSE(phone_->peer().enterPasscode(4272));
    ASSERT_TRUE(until([&] { return topClass() == "OYBringDevicesNearViewController"; })) << topClass();
    auto code = connectionValue(platform::companionsetup::OYCalvrenLastYEFailureCode);
    ASSERT_TRUE(code);
    EXPECT_EQ(code->asInt64(), companion::kRegistryErrorWrongPasscode);
}

TEST_F(PairingScreenTest, PinTextIsSixDigitsWithLeadingZerosAndLongerOnesStayWhole) {
    struct Case {
        std::int64_t pin;
        const char* shown;
    } cases[] = {{4271, "004271"}, {0, "000000"}, {123456, "123456"}, {99999, "099999"}, {1234567, "1234567"}};
    for (const auto& c : cases) EXPECT_EQ(OYPinDisplayText(c.pin), c.shown) << c.pin;
}

}  // namespace
}  // namespace tiklowelko

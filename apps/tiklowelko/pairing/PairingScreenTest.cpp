// The pairing screen reached as the wearer reaches it: the phone's setup push on the
// bring-devices-near screen, then pairing by the pattern's key or by PIN, against the registry's
// broker in this process with the phone scripted.
#include "apps/tiklowelko/pairing/PairingScreen.h"

#include <algorithm>
#include <cmath>

#include <gmock/gmock.h>

#include "apps/tiklowelko/pairing/AdvertisingController.h"
#include "apps/tiklowelko/pairing/AlternatePaths.h"
#include "apps/tiklowelko/pairing/MovieController.h"
#include "apps/tiklowelko/pairing/OutOfBandKeyManager.h"
#include "apps/tiklowelko/pairing/WatermarkedPlayerLayerView.h"
#include "apps/tiklowelko/support/LaunchedSetupApp.h"
#include "common/log/Capture.h"
#include "platform/companion/CompanionProtocol.h"
#include "platform/companion/RegistryConstants.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Render.h"
#include "platform/ui/Window.h"
#include "tests/peers/phone/PatternReader.h"

namespace tiklowelko {
namespace {

namespace companion = platform::companion;
namespace ui = platform::ui;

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

// The screen hears key changes from its creation, before its view loads, and not once it is gone.
TEST_F(PairingScreenTest, TheScreenObservesTheKeyFromCreationUntilItGoes) {
    launch();
    auto screen = ui::make<OYMagnetViewController>();
    ASSERT_FALSE(screen->isViewLoaded());
    {
        common::log::Capture capture;
        OYOutOfBandKeyManager::sharedManager().setOOBKey(common::Bytes(34, 0x5A));
        EXPECT_TRUE(capture.contains("The out-of-band key changed"));
    }
    screen.reset();
    common::log::Capture capture;
    OYOutOfBandKeyManager::sharedManager().setOOBKey(common::Bytes(34, 0x5B));
    EXPECT_FALSE(capture.contains("The out-of-band key changed"));
}

TEST_F(PairingScreenTest, ThePhoneReadsNameAndKeyFromThePatternAndPairsOutOfBand) {
    common::log::Capture capture;
    launch();
    ASSERT_TRUE(phone_->peer().setupPush());
    // The bring-devices-near screen hands over half a second after the push.
    drain();
    EXPECT_EQ(topClass(), "OYBringDevicesNearViewController");
    ASSERT_TRUE(until([&] { return topClass() == "OYMagnetViewController"; })) << topClass();
    auto& movie = OYSetupMovieController::sharedMovieController();
    ASSERT_TRUE(until([&] { return movie.movieView()->hasGeneratedWatermark(); }));
    // The camera over a grey film.
    movie.movieView()->setBackgroundColor(ui::Color::gray());
    ui::Window& window = *setup().window();
    phone::PatternReader reader;
    for (std::size_t step = 0; step < 32; ++step) {
        advance(0.1);
        drain();
        ui::Layer* shown = ui::findPixelBufferLayer(window);
        ASSERT_NE(shown, nullptr);
        auto frame = ui::capturePixelBufferLayer(window, *shown);
        ASSERT_TRUE(frame) << frame.error().description();
        std::vector<std::uint8_t> beneath(frame->beneath.rgba.size());
        std::transform(frame->beneath.rgba.begin(), frame->beneath.rgba.end(), beneath.begin(),
                       [](float v) { return static_cast<std::uint8_t>(std::lround(v * 255)); });
        reader.addFrame(phone::WatermarkPicture::fromComposite8(frame->composite8, beneath, frame->width, frame->height));
    }
    auto payload = reader.payload();
    ASSERT_TRUE(payload);
    std::string text(payload->begin(), payload->end());
    text = text.substr(0, text.find('\0'));
    ASSERT_EQ(text.size(), 97u) << text.size();
    // "--"-joined: material, size, name, key (68 hex digits), one character, version.
    std::vector<std::string> fields;
    for (std::size_t at = 0;;) {
        const std::size_t next = text.find("--", at);
        fields.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
        if (next == std::string::npos) break;
        at = next + 2;
    }
    ASSERT_EQ(fields.size(), 6u);
    const std::string name = fields[2], hex = fields[3];
    EXPECT_EQ(name, OYAdvertisingController::sharedController().advertisingName());
    ASSERT_EQ(hex.size(), 68u);
    common::Bytes key;
    for (std::size_t i = 0; i < hex.size(); i += 2) key.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    EXPECT_EQ(key, *OYOutOfBandKeyManager::sharedManager().oobKey());

    ASSERT_TRUE(phone_->peer().pairOutOfBand(name, key));
    ASSERT_TRUE(phone_->peer().announcePairing());
    ASSERT_TRUE(until([&] { return pairing().alreadyShowedLockOn() && movie.phase() == OYSetupMovieControllerPhaseMagicCodeOutro; }));
    ASSERT_TRUE(phoneHearsRegistry(companion::protocol::kPairingContinuedNotice));
    // The milestones, in order.
    const std::vector<std::uint32_t> wanted{0x2BBA0014, 0x2BBA0018, 0x2BBA007C, 0x2BBA0070, 0x2BBA000C, 0x2BBA0020, 0x2BBA0084};
    std::vector<std::uint32_t> seen;
    for (auto code : traces())
        if (std::find(wanted.begin(), wanted.end(), code) != wanted.end() &&
            std::find(seen.begin(), seen.end(), code) == seen.end())
            seen.push_back(code);
    EXPECT_EQ(seen, wanted);
    // The phone leads from here.
    ASSERT_TRUE(phone_->push(4));
    ASSERT_TRUE(until([&] { return topClass() == "OYWristViewController"; }));
    // Neither the key nor the payload reaches a log.
    for (const auto& message : capture.messages()) {
        EXPECT_EQ(message.find(hex), std::string::npos) << message;
        EXPECT_EQ(message.find(text), std::string::npos) << message;
    }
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

// A phone asks for the passcode as soon as the wrist advertises for one, while the PIN path is
// still coming up and the pairing screen under it no longer listens: the path shows the PIN once
// it has appeared.
TEST_F(PairingScreenTest, APasscodeRequestWhileThePinPathComesUpIsShownOnceItHasAppeared) {
    ASSERT_NO_FATAL_FAILURE(onPairingScreen());
    pairing().showHelp();
    auto pin = pairing().pinPathController();
    ASSERT_TRUE(pin);
    ASSERT_NO_FATAL_FAILURE(phoneRequestsPasscode(4271));
    drain();
    ASSERT_FALSE(pin->isAppeared());
    ASSERT_TRUE(until([&] { return pin->pinFlow()->pinCodeLabel()->text() == "004271"; })) << pin->pinFlow()->pinCodeLabel()->text();
    ASSERT_TRUE(phoneHearsRegistry(companion::protocol::kPasscodeShownNotice));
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

TEST_F(PairingScreenTest, AnUnpairingUnderWayHoldsThePatternBehindTheStallViewUntilTheRegistryIsIdle) {
    ASSERT_TRUE(phone_->peer().setRegistryStatus(companion::kRegistryStatusRemoving));
    launch();
    ASSERT_TRUE(phone_->peer().setupPush());
    ASSERT_TRUE(until([&] { return topClass() == "OYMagnetViewController"; })) << topClass();
    ASSERT_TRUE(setup().stallView());
    const auto* heldBefore = delegate_->minimumBrightnessAssertion().get();
    // A failure meanwhile waits for the registry.
    common::log::Capture capture;
    ASSERT_TRUE(phone_->peer().failPairing(companion::kRegistryErrorTimedOut));
    ASSERT_TRUE(until([&] { return capture.contains("Wanted to reset but waiting for YE to be ready."); }));
    EXPECT_TRUE(setup().waitingForTikloRegistry());
    // The registry idle again: the stall view goes and the pattern shows at the minimum brightness.
    ASSERT_TRUE(phone_->peer().setRegistryStatus(companion::kRegistryStatusIdle));
    ASSERT_TRUE(until([&] {
        return !setup().stallView() && delegate_->minimumBrightnessAssertion() && delegate_->minimumBrightnessAssertion().get() != heldBefore;
    }));
}

}  // namespace
}  // namespace tiklowelko

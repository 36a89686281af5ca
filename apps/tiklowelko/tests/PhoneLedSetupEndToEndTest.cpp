// The setup app once the phone takes part, with the real shell, broker and app processes: the
// phone pairs by the pattern its camera reads, drives the screens, falls silent on the device's
// clock and speaks again, needs an update, and the flow's time-out in the background resets it;
// a low battery before pairing holds the setup until power comes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <regex>
#include <set>
#include <sstream>

#include "apps/tiklowelko/tests/SetupAppDeviceTest.h"
#include "common/fs/StateFile.h"
#include "common/prefs/Preferences.h"
#include "platform/companion/CompanionProtocol.h"
#include "platform/companion/RegistryConstants.h"
#include "platform/companionsetup/SetupConstants.h"
#include "platform/device/Device.h"
#include "platform/shell/ShellControl.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/Matchers.h"
#include "platform/testkit/Processes.h"
#include "platform/ui/testing/UiClient.h"
#include "tests/peers/phone/PatternReader.h"
#include "tests/peers/phone/SetupScript.h"

namespace {

namespace companion = platform::companion;
namespace cs = platform::companionsetup;
using platform::shell::ShellControl;
using platform::testkit::Succeeded;
using platform::testkit::waitUntil;
using platform::ui::testing::findNodeWhere;
using platform::ui::testing::UiClient;

constexpr const char* kTroubleText = "Having trouble reaching your phone.";
constexpr std::string_view kExtended = "Timeout extension granted.";

bool is(const common::Value& node, const char* key, const std::string& value) {
    const std::string* s = node.stringAt(key);
    return s && *s == value;
}

class PhoneLedSetupEndToEndTest : public tiklowelko::testing::SetupAppDeviceTest {
protected:
    void bootToTheFirstScreen() {
        ASSERT_THAT(device_->boot(), Succeeded());
        ASSERT_TRUE(waitUntil([&] {
            auto connected = connectPhone(peers::phone::kSetupLinkChannel);
            if (connected) phone_ = std::make_unique<peers::phone::SetupScript>(std::move(*connected));
            return phone_ != nullptr;
        }, kWait));
        ASSERT_TRUE(phone_->peer().observeRegistry());
        ASSERT_TRUE(waitUntil([&] { return appIs("active"); }, kWait));
        ui_ = std::make_unique<UiClient>(kSetupApp);
        ASSERT_TRUE(waitUntil([&] { return stack() == std::vector<std::string>{"OYBringDevicesNearViewController"}; }, kWait))
            << ::testing::PrintToString(stack());
    }
    // The phone's setup push hands over to the pairing screen.
    void onThePairingScreen() {
        ASSERT_NO_FATAL_FAILURE(bootToTheFirstScreen());
        ASSERT_TRUE(phone_->peer().setupPush());
        ASSERT_TRUE(waitUntil([&] { return !stack().empty() && stack().back() == "OYMagnetViewController"; }, kWait))
            << ::testing::PrintToString(stack());
    }
    // The phone's camera reads the pattern until its payload decodes, and the phone pairs out of
    // band with the name and key in it (`hex` the key as the pattern spells it, `text` the
    // payload); from here a setup transaction runs.
    void pairedOutOfBand(std::string& hex, std::string& text) {
        ASSERT_NO_FATAL_FAILURE(onThePairingScreen());
        phone::PatternReader reader;
        std::optional<std::vector<std::uint8_t>> payload;
        ASSERT_TRUE(waitUntil([&] {
            (void)device_->simulator().advanceClocks(0.1);
            auto frame = ui_->capture();
            if (frame && !frame->composite8.empty() && frame->beneath.size() == frame->composite8.size()) {
                std::vector<std::uint8_t> beneath(frame->beneath.size());
                std::transform(frame->beneath.begin(), frame->beneath.end(), beneath.begin(),
                               [](float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); });
                reader.addFrame(phone::WatermarkPicture::fromComposite8(frame->composite8, beneath, frame->width, frame->height));
            }
            return (payload = reader.payload()).has_value();
        }, std::chrono::seconds(60))) << "rank " << reader.rank();
        text.assign(payload->begin(), payload->end());
        text = text.substr(0, text.find('\0'));
        // "--"-joined: material, size, name, key (68 hex digits), one character, version.
        std::vector<std::string> fields;
        for (std::size_t at = 0;;) {
            const std::size_t next = text.find("--", at);
            fields.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
            if (next == std::string::npos) break;
            at = next + 2;
        }
        ASSERT_EQ(fields.size(), 6u) << text.size();
        const std::string name = fields[2];
        hex = fields[3];
        ASSERT_EQ(hex.size(), 68u);
        common::Bytes key;
        for (std::size_t i = 0; i < hex.size(); i += 2) key.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));

        ASSERT_TRUE(phone_->peer().pairOutOfBand(name, key));
        ASSERT_TRUE(phone_->peer().announcePairing());
        ASSERT_TRUE(phone_->peer().awaitRegistryNotice(companion::protocol::kPairingContinuedNotice));
        ASSERT_TRUE(phone_->awaitReport("transactionBegin"));
    }
    // The info button of the pairing screen opens the PIN path; the wrist advertises for a
    // passcode pairing, the phone asks for one (the registry's next PIN fixed at `next`), and
    // the wrist shows it.
    void onThePinPathShowing(std::int64_t next, const std::string& shown) {
        ASSERT_NO_FATAL_FAILURE(onThePairingScreen());
        std::string info;
        ASSERT_TRUE(waitUntil([&] { return !(info = buttonWithImageUnder("OYMagnetViewController", "styledInfo")).empty(); }, kWait));
        ASSERT_THAT(ui_->tapObjectPath(info), Succeeded());
        ASSERT_TRUE(waitUntil([&] {
            auto notice = phone_->peer().awaitRegistryNotice(companion::protocol::kAdvertisingNotice, std::chrono::milliseconds(50));
            if (!notice) return false;
            auto mode = notice->userInfo.find(std::string(companion::protocol::kModeKey));
            return mode != notice->userInfo.end() && mode->second.stringOr("") == companion::protocol::kModePasscode;
        }, kWait));
        ASSERT_TRUE(phone_->peer().setNextPasscode(next));
        ASSERT_TRUE(phone_->peer().requestPasscode());
        ASSERT_TRUE(waitUntil([&] { return shows(shown); }, kWait)) << ui_->treeJson().value_or("");
        // The wrist confirmed the display to the registry.
        ASSERT_TRUE(phone_->peer().awaitRegistryNotice(companion::protocol::kPasscodeShownNotice));
    }
    // The app started again by the shell, and active; `whileEnded` runs between its end and the
    // new launch.
    void relaunchApp(const std::function<void()>& whileEnded = {}) {
        ASSERT_THAT(ShellControl::terminate(kSetupApp), Succeeded());
        ASSERT_TRUE(waitUntil([&] { return !appRuns(); }, kWait));
        if (whileEnded) {
            ASSERT_NO_FATAL_FAILURE(whileEnded());
        }
        ASSERT_THAT(ShellControl::launch(kSetupApp), Succeeded());
        ASSERT_TRUE(waitUntil([&] { return appIs("active"); }, kWait));
        ui_ = std::make_unique<UiClient>(kSetupApp);
    }
    // The identifiers of the minimum-brightness assertions the app holds.
    static std::set<std::uint64_t> brightnessAssertions() {
        std::set<std::uint64_t> held;
        auto state = ShellControl::list();
        const common::Value* list = state ? state->find("Assertions") : nullptr;
        if (list && list->array())
            for (const auto& assertion : *list->array())
                if (is(assertion, "Owner", kSetupApp) && is(assertion, "Kind", "MinimumBrightness"))
                    held.insert(assertion.uint64At("Assertion").value_or(0));
        return held;
    }
    // The phone's locale preferences with `languages` as its language list.
    static common::Dictionary localePreferences(common::Value languages) {
        return common::Dictionary{{"TamsorLanguages", std::move(languages)}, {"TamsorLocale", "fr_FR"}};
    }
    // The object path of the button showing `image` in the view of the screen `controller`.
    std::string buttonWithImageUnder(const std::string& controller, const std::string& image) {
        auto tree = ui_->tree();
        const common::Value* screen = tree ? findNodeWhere(*tree, [&](const common::Value& n) { return is(n, "Controller", controller); }) : nullptr;
        const common::Value* button =
            screen ? findNodeWhere(*screen, [&](const common::Value& n) { return is(n, "Class", "Button") && is(n, "Image", image); }) : nullptr;
        return button && button->stringAt("Path") ? *button->stringAt("Path") : std::string();
    }
    // The battery at `percent`, on the charger (charging) or off it.
    void power(std::int64_t percent, bool connected) {
        ASSERT_THAT(device_->simulator().setPowerSource(
                        {{"CurrentCapacity", percent}, {"MaxCapacity", 100}, {"ExternalConnected", connected}, {"IsCharging", connected}}),
                    Succeeded());
    }
    bool showsController(const std::string& cls) {
        auto tree = ui_->tree();
        return tree && findNodeWhere(*tree, [&](const common::Value& n) { return is(n, "Controller", cls); });
    }
    static std::optional<std::int64_t> connectionCode(const char* key) {
        auto prefs = common::prefs::Preferences::forDomain(cs::OYCalvrenConnectionIdentifier);
        auto value = prefs ? prefs->copyValue(key) : std::nullopt;
        return value ? value->asInt64() : std::nullopt;
    }
    // How often the app's log says its background time was extended.
    std::size_t extensions() {
        const std::string log = appLogText();
        std::size_t count = 0;
        for (auto at = log.find(kExtended); at != std::string::npos; at = log.find(kExtended, at + 1)) ++count;
        return count;
    }
    // The device's clocks move on `seconds` (the app follows them).
    void advance(double seconds) { ASSERT_THAT(device_->simulator().advanceClocks(seconds), Succeeded()); }

};

// The phone's camera reads the advertising name and the out-of-band key off the pattern the
// screen shows, and pairs with them; neither reaches the app's log.
TEST_F(PhoneLedSetupEndToEndTest, ThePhoneReadsNameAndKeyOffThePatternAndPairsOutOfBand) {
    std::string hex, text;
    ASSERT_NO_FATAL_FAILURE(pairedOutOfBand(hex, text));
    ASSERT_TRUE(phone_->push(4));
    ASSERT_TRUE(waitUntil([&] { return !stack().empty() && stack().back() == "OYWristViewController"; }, kWait))
        << ::testing::PrintToString(stack());
    const std::string log = appLogText();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.find(hex), std::string::npos);
    EXPECT_EQ(log.find(text), std::string::npos);
}

// Before pairing a low battery off the charger traps the setup on the battery screen until
// power comes; at the threshold, or once the phone leads, it does not.
TEST_F(PhoneLedSetupEndToEndTest, ALowBatteryBeforePairingHoldsTheSetupUntilPowerComes) {
    ASSERT_NO_FATAL_FAILURE(bootToTheFirstScreen());
    std::string info;
    ASSERT_TRUE(waitUntil([&] { return !(info = buttonWithImageUnder("OYBringDevicesNearViewController", "styledInfo")).empty(); }, kWait));
    ASSERT_THAT(ui_->tapObjectPath(info), Succeeded());
    ASSERT_TRUE(waitUntil([&] { return !stack().empty() && stack().back() == "WelkoLanguageController"; }, kWait));
    ASSERT_NO_FATAL_FAILURE(power(30, false));
    // Shown: the pop back to it has ended and the language screen is off the window.
    ASSERT_TRUE(waitUntil([&] {
        return stack() == std::vector<std::string>{"OYBatteryLevelWarningViewController"} && showsController("OYBatteryLevelWarningViewController") &&
               !showsController("WelkoLanguageController");
    }, kWait)) << ::testing::PrintToString(stack());
    ASSERT_NO_FATAL_FAILURE(power(30, true));
    ASSERT_TRUE(waitUntil([&] { return stack() == std::vector<std::string>{"OYBringDevicesNearViewController"}; }, kWait))
        << ::testing::PrintToString(stack());

    ASSERT_NO_FATAL_FAILURE(power(50, false));
    ASSERT_TRUE(phone_->push(3));
    ASSERT_TRUE(waitUntil([&] { return !stack().empty() && stack().back() == "OYTermsViewController"; }, kWait));
    ASSERT_NO_FATAL_FAILURE(power(30, false));
    ASSERT_TRUE(phone_->ping());
    ASSERT_TRUE(waitUntil([&] { return appLogText().find("in the middle of pairing") != std::string::npos; }, kWait));
    EXPECT_EQ(stack().back(), "OYTermsViewController");
}

// A paired phone that needs an update, seen at launch, leaves only the update screen; once the
// registry is normal again the app leaves and hands the shell a picture of its window.
TEST_F(PhoneLedSetupEndToEndTest, APairedPhoneThatNeedsAnUpdateShowsTheUpdateScreenUntilItIsNormal) {
    ASSERT_NO_FATAL_FAILURE(bootToTheFirstScreen());
    ASSERT_TRUE(phone_->peer().addRegistryDevice("Phone", true));
    ASSERT_TRUE(phone_->peer().setCompatibilityState(companion::kCompatibilityUpdate));
    // The app decides at its launch.
    ASSERT_NO_FATAL_FAILURE(relaunchApp());
    ASSERT_TRUE(waitUntil([&] { return stack() == std::vector<std::string>{"OYUpdateViewController"}; }, kWait))
        << ::testing::PrintToString(stack());

    ASSERT_TRUE(phone_->peer().setCompatibilityState(companion::kCompatibilityNormal));
    const common::Value* dismissal = nullptr;
    common::Value state;
    ASSERT_TRUE(waitUntil([&] {
        state = ShellControl::list().value_or(common::Value());
        const common::Value* dismissals = state.find("Dismissals");
        dismissal = dismissals && dismissals->array() && !dismissals->array()->empty() ? &dismissals->array()->front() : nullptr;
        return dismissal != nullptr;
    }, kWait));
    ASSERT_TRUE(dismissal->stringAt("Path"));
    auto picture = common::fs::readFile(*dismissal->stringAt("Path"));
    ASSERT_TRUE(picture);
    ASSERT_GE(picture->size(), 4u);
    EXPECT_EQ(common::Bytes(picture->begin(), picture->begin() + 4), (common::Bytes{0x89, 'P', 'N', 'G'}));
}

// A burst of the phone's commands runs one at a time, in order; a pop to the screen already on
// top moves nothing and lets the next command run; a type the wrist does not know still shows.
TEST_F(PhoneLedSetupEndToEndTest, ThePhonesPushesAndPopsRunInTheOrderSent) {
    ASSERT_NO_FATAL_FAILURE(bootToTheFirstScreen());
    for (std::uint64_t type : {3, 5, 6, 7}) ASSERT_TRUE(phone_->push(type));
    const std::vector<std::string> pushed{"OYBringDevicesNearViewController", "OYTermsViewController", "OYKaldoViewController",
                                          "OYDiagnosticsViewController", "OYLocationViewController"};
    ASSERT_TRUE(waitUntil([&] { return stack() == pushed; }, kWait)) << ::testing::PrintToString(stack());
    ASSERT_TRUE(phone_->pop(3));
    ASSERT_TRUE(phone_->pop(3));
    ASSERT_TRUE(phone_->push(8));
    const std::vector<std::string> popped{"OYBringDevicesNearViewController", "OYTermsViewController", "OYPasscodeChoiceViewController"};
    ASSERT_TRUE(waitUntil([&] { return stack() == popped; }, kWait)) << ::testing::PrintToString(stack());
    ASSERT_TRUE(phone_->push(99));
    ASSERT_TRUE(waitUntil([&] { return !stack().empty() && stack().back() == "OYUnknownViewController"; }, kWait))
        << ::testing::PrintToString(stack());
}

// 30 s without a word from the phone, on the device's clock, bring the trouble sheet; "Try
// again" counts afresh, the phone's next message takes the sheet away, and its reset records
// the dead link.
TEST_F(PhoneLedSetupEndToEndTest, ASilentPhoneBringsTheTroubleSheetUntilItSpeaksAgain) {
    std::string hex, text;
    ASSERT_NO_FATAL_FAILURE(pairedOutOfBand(hex, text));
    ASSERT_NO_FATAL_FAILURE(advance(29));
    ASSERT_TRUE(phone_->ping());  // heard before the silence ran out
    ASSERT_TRUE(waitUntil([&] { return showsController("OYMagnetViewController"); }, kWait));
    ASSERT_NO_FATAL_FAILURE(advance(29));
    EXPECT_FALSE(shows(kTroubleText));
    ASSERT_TRUE(waitUntil([&] {
        (void)device_->simulator().advanceClocks(1);
        return shows(kTroubleText);
    }, kWait));

    ASSERT_THAT(ui_->chooseAlert("Try again"), Succeeded());
    ASSERT_TRUE(waitUntil([&] { return !shows(kTroubleText); }, kWait));
    ASSERT_TRUE(waitUntil([&] {
        (void)device_->simulator().advanceClocks(5);
        return shows(kTroubleText);
    }, kWait));

    ASSERT_TRUE(phone_->ping());
    ASSERT_TRUE(waitUntil([&] { return !shows(kTroubleText); }, kWait)) << ui_->treeJson().value_or("");

    ASSERT_TRUE(waitUntil([&] {
        (void)device_->simulator().advanceClocks(5);
        return shows(kTroubleText);
    }, kWait));
    ASSERT_THAT(ui_->chooseAlert("Reset"), Succeeded());
    EXPECT_TRUE(waitUntil([] { return connectionCode(cs::OYCalvrenLastFailureCode) == 5; }, kWait));
    // The phone hears the wrist give up the pairing and unpairs; the setup starts over once the
    // registry is ready.
    ASSERT_TRUE(phone_->peer().awaitRegistryNotice(companion::protocol::kPairingAbortedNotice));
    ASSERT_TRUE(phone_->peer().unpairFromPhone());
    EXPECT_TRUE(waitUntil([&] { return !shows(kTroubleText) && stack() == std::vector<std::string>{"OYBringDevicesNearViewController"}; }, kWait))
        << ::testing::PrintToString(stack());
}

// In the background the flow holds a task; each message of the phone gives it 600 s more, and
// when they run out the setup starts over (reason 3). Back in front the wrist advertises again.
TEST_F(PhoneLedSetupEndToEndTest, TheBackgroundFlowResetsWhenThePhoneIsQuietFor600Seconds) {
    ASSERT_NO_FATAL_FAILURE(bootToTheFirstScreen());
    ASSERT_TRUE(phone_->push(3));
    ASSERT_TRUE(waitUntil([&] { return !stack().empty() && stack().back() == "OYTermsViewController"; }, kWait));
    ASSERT_THAT(ShellControl::setState(kSetupApp, "background"), Succeeded());
    ASSERT_TRUE(waitUntil([&] { return showsController("OYTermsViewController") && !appIs("active"); }, kWait));
    ASSERT_TRUE(waitUntil([&] { return extensions() == 1; }, kWait));
    ASSERT_NO_FATAL_FAILURE(advance(500));
    ASSERT_TRUE(phone_->ping());
    ASSERT_TRUE(waitUntil([&] { return extensions() == 2; }, kWait));
    ASSERT_NO_FATAL_FAILURE(advance(500));
    EXPECT_EQ(stack().back(), "OYTermsViewController");
    ASSERT_NO_FATAL_FAILURE(advance(100));
    ASSERT_TRUE(waitUntil([&] { return stack() == std::vector<std::string>{"OYBringDevicesNearViewController"}; }, kWait))
        << ::testing::PrintToString(stack());
    ASSERT_TRUE(waitUntil([] { return connectionCode(cs::OYCalvrenLastFailureCode).has_value(); }, kWait));
    EXPECT_EQ(connectionCode(cs::OYCalvrenLastFailureCode), 3);

    ASSERT_THAT(ShellControl::setState(kSetupApp, "active"), Succeeded());
    ASSERT_TRUE(waitUntil([&] {
        auto state = phone_->peer().registryState();
        return state && state->int64At("Status") == companion::kRegistryStatusAdvertising;
    }, kWait));
}

// The PIN path: the registry's PIN shown with six digits, and the phone entering the same PIN
// pairs; the path closes for the lock-on and the phone leads from there. Neither PIN reaches
// the app's log.
TEST_F(PhoneLedSetupEndToEndTest, ThePinPathShowsTheRegistrysPinAndThePhonesEntryPairs) {
    ASSERT_NO_FATAL_FAILURE(onThePinPathShowing(4271, "004271"));
    ASSERT_TRUE(phone_->peer().enterPasscode(4271));
    ASSERT_TRUE(phone_->peer().announcePairing());
    ASSERT_TRUE(phone_->peer().awaitRegistryNotice(companion::protocol::kPairingContinuedNotice));
    ASSERT_TRUE(phone_->awaitReport("transactionBegin"));
    ASSERT_TRUE(waitUntil([&] { return !showsController("OYPinPathViewController"); }, kWait)) << ui_->treeJson().value_or("");
    ASSERT_TRUE(phone_->push(4));
    ASSERT_TRUE(waitUntil([&] { return !stack().empty() && stack().back() == "OYWristViewController"; }, kWait))
        << ::testing::PrintToString(stack());
    // Each line's message: what follows its time stamp, process and subsystem. The PIN as a number
    // of its own, padded or not; a time in a message (its fraction of a second) may hold the same
    // digits.
    const std::regex pin("(^|[^0-9.])0*4271([^0-9]|$)");
    std::istringstream lines(appLogText());
    for (std::string line; std::getline(lines, line);) {
        const std::size_t subsystem = line.find("] ", line.find("] ") + 1);
        if (subsystem != std::string::npos) {
            EXPECT_FALSE(std::regex_search(line.substr(subsystem + 2), pin)) << line;
        }
    }
}

// Another PIN entered on the phone fails the pairing: the path closes, the setup starts over on
// the first screen and the registry's failure code is kept.
TEST_F(PhoneLedSetupEndToEndTest, AWrongPinOnThePhoneFailsThePairingAndStartsOver) {
    ASSERT_NO_FATAL_FAILURE(onThePinPathShowing(4271, "004271"));
    EXPECT_FALSE(phone_->peer().enterPasscode(4272));
    ASSERT_TRUE(waitUntil([&] { return stack() == std::vector<std::string>{"OYBringDevicesNearViewController"} && !showsController("OYPinPathViewController"); },
                          kWait))
        << ::testing::PrintToString(stack());
    ASSERT_TRUE(waitUntil([] { return connectionCode(cs::OYCalvrenLastYEFailureCode) == companion::kRegistryErrorWrongPasscode; }, kWait));
}

// The phone's languages in the localization running now go on at once (status 1); a language
// list that is no list of strings is ignored; another localization restarts the app, which comes
// back on the phone's placeholder with the pairing film done and tells the phone (status 2).
TEST_F(PhoneLedSetupEndToEndTest, ThePhonesLanguageGoesOnOrRestartsTheAppOnItsPlaceholder) {
    ASSERT_NO_FATAL_FAILURE(bootToTheFirstScreen());
    const std::string jobBefore = activeJob();
    ASSERT_TRUE(phone_->localePreferences(localePreferences(common::Value(7))));
    ASSERT_TRUE(phone_->localePreferences(localePreferences(common::Value(common::Array{common::Value("en-GB"), common::Value("fr")}))));
    // Taken in order: the first answer is the second message's.
    auto done = phone_->awaitReport("languageDone");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->at("Status").asInt64(), 1);
    EXPECT_EQ(restarts(), 0u);

    ASSERT_TRUE(phone_->localePreferences(localePreferences(common::Value(common::Array{common::Value("fr")}))));
    ASSERT_TRUE(waitUntil([&] { return restarts() == 1; }, kWait));
    ASSERT_TRUE(waitUntil([&] {
        const std::string job = activeJob();
        return !job.empty() && job != jobBefore;
    }, kWait));
    ui_ = std::make_unique<UiClient>(kSetupApp);
    ASSERT_TRUE(waitUntil([&] { return stack() == std::vector<std::string>{"OYWristViewController"}; }, kWait))
        << ::testing::PrintToString(stack());
    ASSERT_TRUE(phone_->awaitReport("transactionBegin"));
    done = phone_->awaitReport("languageDone");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->at("Status").asInt64(), 2);
    EXPECT_NE(appLogText().find("switch to phase OYSetupMovieControllerPhaseMagicCodeDone"), std::string::npos);
}

// An unpairing still under way at launch: the pairing screen comes up under the stall view and
// the wrist does not advertise, so no pattern shows; a failure meanwhile waits for the registry.
// Once the registry is idle the stall view goes and the pattern shows at the minimum brightness.
TEST_F(PhoneLedSetupEndToEndTest, AnUnpairingAtLaunchHoldsThePatternUnderTheStallViewUntilTheRegistryIsIdle) {
    ASSERT_NO_FATAL_FAILURE(bootToTheFirstScreen());
    // The registry as it is while it removes a pairing: advertising ended, status 5. Made so while
    // the app is ended: a running one advertises again in the moment the unpairing leaves the
    // registry idle, and its advertising would outlast the status set after it.
    ASSERT_NO_FATAL_FAILURE(relaunchApp([&] {
        ASSERT_TRUE(phone_->peer().unpairFromPhone());
        ASSERT_TRUE(phone_->peer().setRegistryStatus(companion::kRegistryStatusRemoving));
    }));
    ASSERT_TRUE(topIs("OYBringDevicesNearViewController")) << ::testing::PrintToString(stack());
    ASSERT_TRUE(phone_->peer().setupPush());
    ASSERT_TRUE(topIs("OYMagnetViewController")) << ::testing::PrintToString(stack());
    ASSERT_TRUE(waitUntil([&] { return shows("Removing the previous pairing..."); }, kWait)) << ui_->treeJson().value_or("");
    // No key for a pattern: the wrist cannot advertise while the registry removes a pairing.
    constexpr std::string_view kPayloadSet = "Set Watermark Payload (97 bytes)";
    EXPECT_EQ(appLogText().find(kPayloadSet), std::string::npos);
    const auto heldBefore = brightnessAssertions();

    ASSERT_TRUE(phone_->peer().failPairing(companion::kRegistryErrorTimedOut));
    ASSERT_TRUE(waitUntil([&] { return appLogText().find("Wanted to reset but waiting for YE to be ready.") != std::string::npos; }, kWait));
    ASSERT_TRUE(phone_->peer().setRegistryStatus(companion::kRegistryStatusIdle));
    ASSERT_TRUE(waitUntil([&] { return !shows("Removing the previous pairing..."); }, kWait)) << ui_->treeJson().value_or("");
    ASSERT_TRUE(waitUntil([&] { return appLogText().find(kPayloadSet) != std::string::npos; }, kWait));
    ASSERT_TRUE(waitUntil([&] {
        const auto held = brightnessAssertions();
        return std::any_of(held.begin(), held.end(), [&](std::uint64_t id) { return !heldBefore.count(id); });
    }, kWait));
}

}  // namespace

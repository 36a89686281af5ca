// The setup controller as the app meets it: the toolkit's application with the app's delegate
// launched in this process, against the registry's broker in this process (its real sockets),
// virtual time for transitions and timers.
#include "apps/tiklowelko/flow/SetupController.h"

#include <atomic>
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>

#include "apps/tiklowelko/app/SetupAppDelegate.h"
#include "apps/tiklowelko/flow/BatteryScreen.h"
#include "apps/tiklowelko/flow/InactivityTimer.h"
#include "apps/tiklowelko/locale/LanguageScreen.h"
#include "apps/tiklowelko/pairing/AdvertisingController.h"
#include "apps/tiklowelko/pairing/BringDevicesNearScreen.h"
#include "apps/tiklowelko/screens/PlaceholderScreens.h"
#include "apps/tiklowelko/support/LaunchedSetupApp.h"
#include "common/fs/DeviceRoot.h"
#include "common/core/Time.h"
#include "common/log/Capture.h"
#include "common/prefs/Preferences.h"
#include "platform/companion/PairedDeviceRegistry.h"
#include "platform/connectiontimers/ConnectionTimer.h"
#include "platform/companion/RegistryConstants.h"
#include "platform/companionsetup/SetupConstants.h"
#include "platform/dispatch/Queue.h"
#include "platform/intlprefs/KeyboardPreferences.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/notify/Notify.h"
#include "platform/setupsupport/SetupSupport.h"
#include "platform/shell/ShellServices.h"
#include "platform/telemetry/TelemetryReader.h"
#include "platform/ui/ActionController.h"
#include "platform/ui/Alerts.h"
#include "platform/ui/CurrentDevice.h"
#include "platform/ui/GUICApplication.h"
#include "platform/ui/NavigationItem.h"
#include "platform/wifi/WiFiManagerClient.h"

namespace tiklowelko {
namespace {

namespace ui = platform::ui;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

using SetupControllerTest = testing::LaunchedSetupAppTest;

// Screens that show another view controller, or none.
class WrappingTestScreen : public OYPlaceholderViewController {
    // The runtime class lets the setup controller make this screen from the string
    // "WrappingTestScreen", through the same registry lookup that the real screens use.
    WRIST_RUNTIME_CLASS(WrappingTestScreen, OYPlaceholderViewController)
public:
    // The controller shows what this returns in place of the screen itself, so the object on the
    // navigation stack and the object in the screen list differ.
    std::optional<std::shared_ptr<ui::ViewController>> viewController() override { return shown; }
    // Static because the controller makes the screen from its class name, which leaves the test no
    // instance to hand the view controller to.
    static inline std::shared_ptr<ui::ViewController> shown;
};
class EmptyTestScreen : public OYPlaceholderViewController {
    // Has a runtime class for the same reason as the wrapping screen: the test asks for it by
    // name.
    WRIST_RUNTIME_CLASS(EmptyTestScreen, OYPlaceholderViewController)
public:
    // The optional is engaged but holds a null pointer. That is an answer of "nothing to show",
    // which is not the same as returning no answer at all (nullopt).
    std::optional<std::shared_ptr<ui::ViewController>> viewController() override { return std::shared_ptr<ui::ViewController>(); }
};

// Covers both answers a screen can give: first a null view controller, which must leave stack and
// list untouched, then a real one, which must reach the stack while the screen itself goes on the
// list.
TEST_F(SetupControllerTest, AScreenIsShownThroughTheViewControllerItNames) {
    launch();
    (void)WrappingTestScreen::runtimeClass();
    (void)EmptyTestScreen::runtimeClass();
    // Set before the flow asks for the screen, since viewController() hands out whatever is stored
    // here at that moment.
    WrappingTestScreen::shown = std::make_shared<ui::ViewController>();
    ui::ViewController* near = setup().navigationController()->topViewController();
    ASSERT_TRUE(near);

    // Nothing to show: no push, the screen is not listed, and the flow is not refused as not top-most.
    common::log::Capture capture;
    // Passing a class name bypasses the flow map. controllerForClass knows only the language
    // screen, so this name falls through to screenNamed, which makes the screen from the registry.
    setup().welkoControllerDone(*near, "EmptyTestScreen");
    settle();
    EXPECT_EQ(setup().navigationController()->topViewController(), near);
    // The one entry is the first screen from the launch, so the empty screen left no trace in the
    // list.
    EXPECT_EQ(setup().welkoControllers().size(), 1u);
    EXPECT_FALSE(capture.contains("wasn't top-most"));

    setup().welkoControllerDone(*near, "WrappingTestScreen");
    settle();
    // Compares addresses: the top of the stack is the plain view controller made above, not the
    // screen that named it.
    EXPECT_EQ(setup().navigationController()->topViewController(), WrappingTestScreen::shown.get());
    ASSERT_EQ(setup().welkoControllers().size(), 2u);
    // The list, unlike the stack, reports the screen, and this is how the flow still knows which
    // step it is on.
    EXPECT_EQ(setup().topWelkoController()->objectClass()->name(), "WrappingTestScreen");
    // Going back finds the screen by the view controller it showed and drops it from the list.
    setup().goBack();
    settle();
    EXPECT_EQ(setup().welkoControllers().size(), 1u);
    // The member is static and would otherwise keep the view controller alive after this test's
    // app has gone.
    WrappingTestScreen::shown.reset();
}

// The marker file and the notification handler must both be in place before launch(), because the
// launch is what consumes the one and posts the other.
TEST_F(SetupControllerTest, FreshLaunchShowsBringDevicesNearWithTheLanguageScreenBehindIt) {
    // hostPath turns the device's absolute path into the place where the test's device root keeps
    // it.
    const auto media = common::fs::hostPath("/var/mobile/Media/Melodra_Control/Melodra");
    std::filesystem::create_directories(media);
    // An empty file is enough here: the checks further down look at which files exist after the
    // launch and at the size of the new ones.
    std::ofstream(media / "FirstTime") << "";
    // The shell hears that the app has launched.
    std::atomic<int> launched{0};
    // The handler runs on the main queue, so the count changes only once that queue is served; the
    // wait after the launch is there for this.
    auto heard = platform::notify::registerHandler(platform::setupsupport::PSTikloSetupDidFinishLaunchingNotification,
                                                   platform::Queue::main(), [&launched] { ++launched; });
    ASSERT_TRUE(heard) << heard.error().description();
    common::log::Capture capture;
    launch();
    ASSERT_TRUE(until([&] { return launched.load() == 1; }));
    // The first screen assertion is the launch's.
    EXPECT_TRUE(capture.contains("New Screen Assertion (Reason Launch) (Enabled YES)"));

    EXPECT_THAT(stackClasses(), ElementsAre("OYBringDevicesNearViewController"));
    // Wi-Fi is switched on.
    auto wifi = platform::wifi::WiFiManagerClient::create();
    // A client made here, apart from the app, reads the power state, so the check sees what the
    // Wi-Fi manager holds and not what the app believes.
    ASSERT_TRUE(wifi);
    EXPECT_TRUE(wifi->power());
    // The language screen already exists although the stack just checked holds a single screen.
    // The legacy route later shows this kept object.
    ASSERT_TRUE(setup().languageController());
    EXPECT_EQ(setup().rootViewController().get(), setup().navigationController()->topViewController());
    EXPECT_EQ(setup().welkoControllers().size(), 1u);
    // The window is key with the navigation as its root, the film behind the screens.
    ASSERT_TRUE(setup().window());
    EXPECT_EQ(ui::Window::keyWindow(), setup().window().get());
    EXPECT_EQ(setup().window()->rootViewController(), setup().navigationController());
    // The markers of the media store's first launch become the three empty "Show" files.
    EXPECT_FALSE(std::filesystem::exists(media / "FirstTime"));
    // Size is checked as well as existence, because the files act as bare markers and must have no
    // content.
    for (const char* name : {"ShowRegistration", "ShowLicense", "ShowMarketing"}) {
        ASSERT_TRUE(std::filesystem::exists(media / name)) << name;
        EXPECT_EQ(std::filesystem::file_size(media / name), 0u);
    }
    // Launch: the alert suppression with its eight services, the launch assertion, the buttons.
    const common::Value shell = platform::shell::testing::shellStateForTesting();
    EXPECT_EQ(SetupAppDelegate::allowedAlertServices().size(), 8u);
    EXPECT_TRUE(delegate_->alertAssertion());
    EXPECT_TRUE(delegate_->screenAssertion());
    EXPECT_FALSE(delegate_->initialLaunch());
}

// Checks that pushes and pops arriving faster than their transitions are queued and replayed in
// order, and that the queue is empty again afterwards.
TEST_F(SetupControllerTest, PhoneCommandsRunOneAtATimeInOrder) {
    launch();
    common::log::Capture capture;
    // No settle between the calls, so types 5, 6 and 7 arrive while the push of type 3 is still
    // under way and have to be deferred.
    for (std::uint64_t type : {3, 5, 6, 7}) setup().pushControllerType(type, 0);
    settle();
    settle();
    EXPECT_THAT(stackClasses(), ElementsAre("OYBringDevicesNearViewController", "OYTermsViewController", "OYKaldoViewController",
                                            "OYDiagnosticsViewController", "OYLocationViewController"));
    EXPECT_TRUE(capture.contains("Nested Deferred Push/Pop"));
    EXPECT_TRUE(capture.contains("Commit Action"));
    // An operation left in the queue would hold back or reorder the next command, so an empty
    // queue is checked after each batch.
    EXPECT_EQ(setup().pendingNavigationOperations(), 0u);
    const auto codes = traces();
    std::vector<std::uint32_t> pushes;
    // Keeps only the three codes of interest, since the trace also holds points from the launch
    // and from other code.
    for (auto code : codes)
        if (code == 0x2BBA00B0 || code == 0x2BBA00B8 || code == 0x2BBA00B4) pushes.push_back(code);
    // Four pushes give three codes because type 3 has no trace point. The order is that of the
    // commands 5, 6, 7 and not numerical: B0, B8, B4.
    EXPECT_THAT(pushes, ElementsAre(0x2BBA00B0u, 0x2BBA00B8u, 0x2BBA00B4u));

    // The second pop finds its screen on top: it moves nothing and lets the push behind it run.
    setup().popToControllerType(3, 0);
    setup().popToControllerType(3, 0);
    setup().pushControllerType(8, 0);
    settle();
    settle();
    EXPECT_THAT(stackClasses(), ElementsAre("OYBringDevicesNearViewController", "OYTermsViewController", "OYPasscodeChoiceViewController"));
    EXPECT_TRUE(capture.contains("Popped to controller already on top of stack."));
    EXPECT_EQ(setup().pendingNavigationOperations(), 0u);

    // 99 has no entry in the type table. The lookup then answers with the unknown screen, which is
    // pushed like any other, so an unfamiliar type still shows something.
    setup().pushControllerType(99, 0);
    settle();
    EXPECT_EQ(topClass(), "OYUnknownViewController");
}

// The flow map would lead from this first screen to the pairing screen. The legacy route goes to
// the language screen instead, and the user needs a way back from there.
TEST_F(SetupControllerTest, InfoButtonRoutesThroughTheLanguageScreenWithABackControl) {
    launch();
    auto* near = dynamic_cast<OYBringDevicesNearViewController*>(setup().navigationController()->topViewController());
    ASSERT_TRUE(near);
    near->continueToLegacyFlow();
    settle();
    EXPECT_THAT(stackClasses(), ElementsAre("OYBringDevicesNearViewController", "WelkoLanguageController"));
    // Compares addresses: the language screen on top is the one the controller keeps, not a second
    // one made from the class name.
    EXPECT_EQ(setup().navigationController()->topViewController(), setup().languageController().get());
    // The flow hides the standard back button of the screens it shows, so the way back has to be a
    // custom view in the left bar item.
    const auto& back = setup().languageController()->navigationItem().leftBarButtonItem();
    ASSERT_TRUE(back);
    EXPECT_TRUE(dynamic_cast<OYUINavBackButtonView*>(back->customView().get()));
    // Going back drops the language screen from the screen list.
    setup().goBack();
    settle();
    EXPECT_THAT(stackClasses(), ElementsAre("OYBringDevicesNearViewController"));
    // The stack and the screen list are separate records, so both are checked after going back.
    EXPECT_EQ(setup().welkoControllers().size(), 1u);
}

// Guards against a late "done" from a covered screen, which would otherwise push a second
// successor on top of whatever is showing now.
TEST_F(SetupControllerTest, DoneFromAScreenNotOnTopIsIgnored) {
    launch();
    // Taken before the push, while the first screen is still on top; afterwards the same screen
    // lies beneath the terms screen.
    auto root = setup().rootViewController();
    setup().pushControllerType(3, 0);
    settle();
    ASSERT_EQ(topClass(), "OYTermsViewController");
    common::log::Capture capture;
    // This one-argument form is the one that compares the screen with the top of the stack and
    // returns early when they differ.
    setup().welkoControllerDone(*root);
    settle();
    EXPECT_EQ(topClass(), "OYTermsViewController");
    EXPECT_TRUE(capture.contains("Tried to dismiss a controller which wasn't top-most"));
}

// A reset asked for during an unpairing must be remembered and not run at once. The test holds the
// unpairing open by hand and checks both sides of its end.
TEST_F(SetupControllerTest, ResetWaitsForTheRegistryOnAPlaceholderAndRunsWhenTheUnpairingEnds) {
    launch();
    setup().pushControllerType(4, 0);
    settle();
    ASSERT_EQ(topClass(), "OYWristViewController");
    auto& advertising = OYAdvertisingController::sharedController();
    // Set directly on the shared advertising controller, so no real unpairing has to be started
    // and timed.
    advertising.setUnpairingInProgress(true);
    common::log::Capture capture;
    setup().reset();
    EXPECT_TRUE(setup().waitingForTikloRegistry());
    EXPECT_TRUE(capture.contains("Wanted to reset but waiting for YE to be ready."));
    // Still the old screen: the request has only been noted so far.
    EXPECT_EQ(topClass(), "OYWristViewController");

    // The flag is cleared before the notification is posted, so whoever reacts to the notification
    // finds no unpairing in progress and the reset can go ahead.
    advertising.setUnpairingInProgress(false);
    platform::NotificationCenter::defaultCenter().post(OYAdvertisingControllerUnpairingFinished);
    settle();
    EXPECT_FALSE(setup().waitingForTikloRegistry());
    EXPECT_EQ(topClass(), "OYBringDevicesNearViewController");
    EXPECT_FALSE(platform::setupsupport::PSTikloSetupIsDone());
}

// Follows the restart from the press on the window, through the menu, to the reset.
TEST_F(SetupControllerTest, FirmPressRestartConfirmedClearsSetupDoneAndReturnsToTheFirstScreen) {
    launch();
    setup().pushControllerType(3, 0);
    settle();
    // Starts from true so that the false read at the end proves that the reset cleared it.
    setAppDefault(platform::setupsupport::PSTikloSetupDoneKey, true);
    const ui::Point middle{50, 50};
    // The press goes through the window and not straight to the controller, so the wiring from the
    // window to the offer is tested too.
    ASSERT_TRUE(setup().window()->firmPress(middle));
    settle();
    auto* menu = dynamic_cast<ui::ActionController*>(setup().navigationController()->presentedViewController());
    ASSERT_TRUE(menu);
    // The restart item comes first.
    ASSERT_TRUE(menu->choose(0));
    settle();
    EXPECT_FALSE(platform::setupsupport::PSTikloSetupIsDone());
    EXPECT_EQ(topClass(), "OYBringDevicesNearViewController");
}

// A second press while the offer shows finds it visible and leaves it as it is.
TEST_F(SetupControllerTest, ASecondFirmPressWhileTheOfferShowsChangesNothing) {
    launch();
    // Calls the offer directly; the route from a press on the window to this call has its own test
    // above.
    setup().offerToResetWelko();
    settle();
    auto* menu = dynamic_cast<ui::ActionController*>(setup().navigationController()->presentedViewController());
    ASSERT_TRUE(menu);
    common::log::Capture capture;
    setup().offerToResetWelko();
    settle();
    // The same address means the first menu is still presented and was not replaced by a new one.
    EXPECT_EQ(setup().navigationController()->presentedViewController(), menu);
    // Leaving the menu alone must also be quiet: an attempt to present over it that failed with an
    // error would show up here.
    EXPECT_FALSE(capture.contains({.level = common::log::Level::Error}));
    ASSERT_TRUE(menu->choose(1));  // cancel
    settle();
    // After a cancel the offer must be possible again, so the check for a visible menu must not
    // stay stuck on the first one.
    setup().offerToResetWelko();
    settle();
    auto* again = dynamic_cast<ui::ActionController*>(setup().navigationController()->presentedViewController());
    ASSERT_TRUE(again);
    EXPECT_NE(again, menu);
}

TEST_F(SetupControllerTest, TheLocaleCheckLogsThePreferenceTheLocaleAndTheKeyboards) {
    auto globals = common::prefs::Preferences::forDomain(common::prefs::kGlobalDomain);
    // Both preferences are written before the launch, so the app starts with them in place.
    ASSERT_TRUE(globals && globals->setValue("TamsorLocale", "fr_BE"));
    ASSERT_TRUE(platform::intlprefs::KeyboardPreferences::sharedPreferencesController().setValue("fr_BE", platform::intlprefs::kKeyboardLocalePreference));
    launch();
    common::log::Capture capture;
    setup().localeCheck(0.0);
    // The number is the delay argument printed with one decimal, 0.0 here. PS is the stored
    // preference, NS the locale of this process and Keyboard the keyboard preference. The test
    // does not set NS itself; it has to agree with the stored preference.
    EXPECT_TRUE(capture.contains("Locale check #0.0: PS (fr_BE); NS (fr_BE) Keyboard (fr_BE)"));
}

// The language screen is reached through the legacy route, and a restart offer there must present
// nothing.
TEST_F(SetupControllerTest, NoRestartOfferOnTheLanguageScreen) {
    launch();
    auto* near = dynamic_cast<OYBringDevicesNearViewController*>(setup().navigationController()->topViewController());
    ASSERT_TRUE(near);
    near->continueToLegacyFlow();
    settle();
    setup().offerToResetWelko();
    settle();
    EXPECT_EQ(setup().navigationController()->presentedViewController(), nullptr);
}

// Walks through the battery trap: the battery drops on the language screen, the trap takes over
// the stack, power releases it, and a reset still works afterwards.
TEST_F(SetupControllerTest, LowBatteryBeforePairingTrapsUntilPowerIsConnected) {
    launch();
    auto* near = dynamic_cast<OYBringDevicesNearViewController*>(setup().navigationController()->topViewController());
    ASSERT_TRUE(near);
    near->continueToLegacyFlow();
    settle();
    ASSERT_EQ(topClass(), "WelkoLanguageController");

    // 0.30 lies below the 0.50 limit and the device is off the charger, which are the two
    // conditions for blocking.
    ui::CurrentDevice::current().setBatteryForTesting(std::pair{0.30, ui::BatteryState::Unplugged});
    settle();
    EXPECT_EQ(topClass(), "OYBatteryLevelWarningViewController");
    // The bottom of the stack is checked as well as the top: the battery screen has taken the
    // place of the first screen, not just covered it.
    EXPECT_EQ(stackClasses().front(), "OYBatteryLevelWarningViewController");

    // The level stays at 0.30, so it is the charging state alone that releases the trap.
    ui::CurrentDevice::current().setBatteryForTesting(std::pair{0.30, ui::BatteryState::Charging});
    settle();
    // The flow map leads from the battery screen to this one. It is a new object, so the pointer
    // taken at the start must not be used any more; the code below asks for the top screen afresh.
    EXPECT_EQ(topClass(), "OYBringDevicesNearViewController");
    // The battery screen no longer needs to run and has left the stack.
    EXPECT_THAT(stackClasses(), ::testing::ElementsAre("OYBringDevicesNearViewController"));

    // A reset still returns to the first screen, though the one made at launch is gone.
    top<OYBringDevicesNearViewController>()->continueToLegacyFlow();
    settle();
    ASSERT_EQ(topClass(), "WelkoLanguageController");
    setup().reset();
    settle();
    // The reset must find or make a first screen by itself, since it cannot pop to the one from
    // the launch.
    EXPECT_THAT(stackClasses(), ::testing::ElementsAre("OYBringDevicesNearViewController"));
}

// First checks the blocking rule by itself, then that the same low battery does not interrupt a
// screen that the phone has pushed.
TEST_F(SetupControllerTest, BatteryThresholdAndWhereATrapApplies) {
    launch();
    struct Case {
        // The battery level as a fraction of full, with -1.0 standing for a level that is not
        // known.
        double level;
        ui::BatteryState state;
        // The answer expected from needsToBlockForBatteryLevel().
        bool blocks;
    } cases[] = {{0.49, ui::BatteryState::Unplugged, true},
                 {0.50, ui::BatteryState::Unplugged, false},
                 {0.10, ui::BatteryState::Charging, false},
                 {0.10, ui::BatteryState::Full, false},
                 {-1.0, ui::BatteryState::Unknown, false}};
    // The first two cases pin the limit: 0.49 blocks and 0.50 does not, so the comparison is
    // strict. The last shows that a level of -1.0, although below the limit, does not block when
    // the state is unknown.
    for (const auto& c : cases) {
        ui::CurrentDevice::current().setBatteryForTesting(std::pair{c.level, c.state});
        EXPECT_EQ(setup().needsToBlockForBatteryLevel(), c.blocks) << c.level;
    }
    // On a screen the phone leads, a low battery is only logged.
    ui::CurrentDevice::current().setBatteryForTesting(std::pair{0.9, ui::BatteryState::Unplugged});
    // The battery was put back to 0.9 first, so the push starts with no trap in force. Type 4 is
    // the wrist screen.
    setup().pushControllerType(4, 0);
    settle();
    common::log::Capture capture;
    // 0.2 and unplugged would block by the rule above, so only the screen on show makes the
    // difference here.
    ui::CurrentDevice::current().setBatteryForTesting(std::pair{0.2, ui::BatteryState::Unplugged});
    settle();
    EXPECT_EQ(topClass(), "OYWristViewController");
    EXPECT_TRUE(capture.contains("...and we're in the middle of pairing"));
}

// Follows one expiry from start to end: background task and timer, activity that postpones it, the
// reset with its failure code, and the return to the front.
TEST_F(SetupControllerTest, BackgroundExpiryResetsTheFlowAndRecordsTheReason) {
    launch();
    setup().pushControllerType(3, 0);
    settle();
    app_->setShellState(ui::ShellState::Background);
    drain();
    // The background task is what the app holds while it waits, so it must exist as long as the
    // timer is armed and be given up after the expiry.
    ASSERT_NE(delegate_->backgroundTaskID(), ui::kInvalidBackgroundTask);
    EXPECT_THAT(app_->backgroundTasks(), ::testing::Contains(std::pair{delegate_->backgroundTaskID(), std::string("TikloSetup-Flow")}));
    EXPECT_TRUE(delegate_->expiryTimerArmed());
    // Activity from the phone restarts the 600 s.
    advance(500);
    platform::NotificationCenter::defaultCenter().post(platform::companionsetup::OYNotifyClientOfActivityNotification);
    // 1000 s have now passed in the background but only 500 s since the activity, so the flow must
    // still be on the terms screen.
    advance(500);
    drain();
    EXPECT_EQ(topClass(), "OYTermsViewController");
    // Completes 600 s since the activity: 500 + 100. Without the restart the expiry would have
    // come 400 s earlier.
    advance(100);
    settle();
    EXPECT_EQ(topClass(), "OYBringDevicesNearViewController");
    EXPECT_EQ(delegate_->backgroundTaskID(), ui::kInvalidBackgroundTask);
    EXPECT_TRUE(delegate_->didExpireInBackground());
    auto code = connectionValue(platform::companionsetup::OYCalvrenLastFailureCode);
    ASSERT_TRUE(code);
    // Code 3 marks this expiry; a reset chosen on the sheet for an unreachable phone records 5
    // instead.
    EXPECT_EQ(code->asInt64(), 3);
    // Back in front, the wrist advertises for the phone again.
    common::log::Capture capture;
    app_->setShellState(ui::ShellState::Active);
    settle();
    EXPECT_TRUE(capture.contains("resumeAfterExpiry"));
    EXPECT_TRUE(OYAdvertisingController::sharedController().shouldBeAdvertising());
    // The registry's status comes from its broker over real sockets, which virtual time does not
    // drive, so the test waits for it instead of checking once.
    EXPECT_TRUE(until([] { return platform::companion::PairedDeviceRegistry::shared().status() == platform::companion::kRegistryStatusAdvertising; }));
}

// The inactivity timer as the app arms it: in the background, off the charger, with the test
// interval; the charger disarms it, unplugging arms it afresh, a plausible firing shuts the
// device down, a firing after the wall clock jumped re-arms.
TEST_F(SetupControllerTest, InTheBackgroundOffTheChargerTheAppShutsTheDeviceDownWhenIdle) {
    // Set before the launch, so the app finds the short interval when it first arms the timer.
    setAppDefault("OYSetupTestInactivityShutdown", true);
    launch();
    // The level stays at 0.9 throughout, well above the limit of 0.50, so the battery trap plays
    // no part and only the charging state changes.
    auto battery = [&](ui::BatteryState state) {
        ui::CurrentDevice::current().setBatteryForTesting(std::pair{0.9, state});
        drain();
    };
    // Counts the power requests that have reached the test device, which stands in for an actual
    // shutdown.
    auto shutdowns = [&] { return device_->powerChangeRequests()->size(); };
    battery(ui::BatteryState::Unplugged);
    app_->setShellState(ui::ShellState::Background);
    drain();
    auto& timer = setup().inactivityTimer();
    ASSERT_TRUE(timer.armed());
    EXPECT_EQ(timer.inactivityTimer()->interval(), 30);
    // Lets 20 of the 30 s pass before charging. If they were carried over, the timer would fire 10
    // s after unplugging, and the check at 29 s would catch it.
    advance(20);
    battery(ui::BatteryState::Charging);
    EXPECT_FALSE(timer.armed());
    battery(ui::BatteryState::Unplugged);
    ASSERT_TRUE(timer.armed());
    advance(29);
    drain();
    EXPECT_EQ(shutdowns(), 0u);

    common::log::Capture capture;
    // Moves only the wall clock, not the virtual time that runs the timer. The two then disagree
    // when the timer fires.
    common::setWallClockOffsetForDevice(90);  // three intervals ahead
    // Second 30 since unplugging: the timer fires, but the wall clock says 30 + 90 = 120 s have
    // gone by, so the firing is not believed and a new interval begins.
    advance(1);
    drain();
    EXPECT_EQ(shutdowns(), 0u);
    EXPECT_TRUE(capture.contains("dates were bogus"));
    ASSERT_TRUE(timer.armed());
    // The offset stays at 90 during the whole new interval, so the wall clock also measures 30 s
    // and this firing counts.
    advance(30);
    drain();
    // Put back only after the firing; moving the clock earlier would disturb the interval being
    // measured.
    common::setWallClockOffsetForDevice(0);
    ASSERT_EQ(shutdowns(), 1u);
    // The device may record other kinds of power change, so the kind is checked and not just the
    // count.
    const std::string* kind = (*device_->powerChangeRequests())[0].stringAt("Kind");
    EXPECT_EQ(kind ? *kind : "", "Shutdown");
    EXPECT_FALSE(timer.armed());
    ui::CurrentDevice::current().setBatteryForTesting(std::nullopt);
}

// Goes through the ways the sheet can end: the phone comes back, the user tries again, or the user
// resets.
TEST_F(SetupControllerTest, UnreachablePhoneOffersResetOnceAndReachabilityDismissesIt) {
    launch();
    setup().pushControllerType(3, 0);
    settle();
    setup().transportBecameUnreachable();
    settle();
    auto* sheet = dynamic_cast<ui::AlertSheetController*>(setup().navigationController()->presentedViewController());
    ASSERT_TRUE(sheet);
    common::log::Capture capture;
    // Called with the sheet still up and without settling, so the log must show the refusal
    // straight away.
    setup().transportBecameUnreachable();
    EXPECT_TRUE(capture.contains("Reachability alert already presented, not presenting twice"));
    setup().transportBecameReachable();
    settle();
    EXPECT_EQ(setup().navigationController()->presentedViewController(), nullptr);

    // "Try again", then silence again: the sheet comes back.
    setup().transportBecameUnreachable();
    settle();
    sheet = dynamic_cast<ui::AlertSheetController*>(setup().navigationController()->presentedViewController());
    ASSERT_TRUE(sheet);
    // Index 1 is "Try again" and index 0 the reset. Trying again only closes the sheet and must
    // not stop a later one from appearing.
    ASSERT_TRUE(sheet->choose(1));
    settle();
    ASSERT_EQ(setup().navigationController()->presentedViewController(), nullptr);

    // Unreachable again: the sheet comes back; its reset records code 5 and resets.
    setup().transportBecameUnreachable();
    settle();
    sheet = dynamic_cast<ui::AlertSheetController*>(setup().navigationController()->presentedViewController());
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(sheet->choose(0));
    settle();
    auto code = connectionValue(platform::companionsetup::OYCalvrenLastFailureCode);
    ASSERT_TRUE(code);
    EXPECT_EQ(code->asInt64(), 5);
    EXPECT_EQ(topClass(), "OYBringDevicesNearViewController");
}

// The first screen depends on what the registry says at launch, so the phone and its state are set
// up before launch().
TEST_F(SetupControllerTest, AnUpdateScreenFirstWhileThePairedPhoneNeedsAnUpdateSuspendsOnceNormal) {
    // Without a paired device the same compatibility state would lead to the wrist screen and not
    // to the update screen.
    ASSERT_TRUE(phone_->peer().addRegistryDevice("Phone", true));
    ASSERT_TRUE(phone_->peer().setCompatibilityState(platform::companion::kCompatibilityUpdate));
    launch();
    EXPECT_THAT(stackClasses(), ElementsAre("OYUpdateViewController"));
    // Once the registry is normal the app leaves, handing the shell its picture.
    ASSERT_TRUE(phone_->peer().setCompatibilityState(platform::companion::kCompatibilityNormal));
    // The change reaches the app through the broker and the dismissal reaches the shell from the
    // app, so the test polls the shell's state until at least one dismissal is recorded.
    ASSERT_TRUE(until([] {
        const common::Value state = platform::shell::testing::shellStateForTesting();
        const common::Value* dismissals = state.find("Dismissals");
        return dismissals && dismissals->array() && !dismissals->array()->empty();
    }));
    EXPECT_TRUE(setup().welkoDone());
}

}  // namespace
}  // namespace tiklowelko

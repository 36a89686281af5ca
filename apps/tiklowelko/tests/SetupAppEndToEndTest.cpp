// The setup app as its users meet it: a booted device whose shell starts the app when the device
// is not set up, driven through the UI driver, with the real launcher, sockets and processes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <functional>

#include "apps/tiklowelko/tests/SetupAppDeviceTest.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/FileTree.h"
#include "common/fs/StateFile.h"
#include "common/fs/Users.h"
#include "common/prefs/Preferences.h"
#include "platform/companion/CompanionProtocol.h"
#include "platform/companion/RegistryConstants.h"
#include "platform/device/Device.h"
#include "platform/dispatch/Queue.h"
#include "platform/launch/Launch.h"
#include "platform/notify/Notify.h"
#include "platform/shell/ShellControl.h"
#include "platform/wifi/WiFiManagerClient.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/Matchers.h"
#include "platform/ui/testing/UiClient.h"

namespace {

using ::testing::ElementsAre;
using platform::shell::ShellControl;
using platform::testkit::Succeeded;
using platform::testkit::waitUntil;
using platform::ui::testing::UiClient;

class SetupAppEndToEndTest : public tiklowelko::testing::SetupAppDeviceTest {
protected:
    const common::Value* setupApp(const common::Value& state) {
        const common::Value* apps = state.find("Apps");
        if (!apps || !apps->array()) return nullptr;
        for (const auto& app : *apps->array())
            if (app.stringAt("BundleIdentifier") && *app.stringAt("BundleIdentifier") == kSetupApp) return &app;
        return nullptr;
    }
    void bootToTheFirstScreen() {
        ASSERT_THAT(device_->boot(), Succeeded());
        ASSERT_TRUE(waitUntil(
            [&] {
                auto state = ShellControl::list();
                const common::Value* app = state ? setupApp(*state) : nullptr;
                return app && app->stringAt("State") && *app->stringAt("State") == "active";
            },
            kWait));
        ui_ = std::make_unique<UiClient>(kSetupApp);
        ASSERT_TRUE(waitUntil([&] { return stack() == std::vector<std::string>{"OYBringDevicesNearViewController"}; }, kWait))
            << ::testing::PrintToString(stack());
    }
    // The object path of the first view of class `cls`, or "".
    std::string firstPathOf(const std::string& cls) {
        auto tree = ui_->tree();
        const common::Value* node = tree ? platform::ui::testing::findNodeWhere(*tree, [&](const common::Value& n) { return n.stringAt("Class") && *n.stringAt("Class") == cls; })
                                         : nullptr;
        return node && node->stringAt("Path") ? *node->stringAt("Path") : std::string();
    }
    std::string pathOfButtonWithImage(const std::string& image) {
        auto tree = ui_->tree();
        const common::Value* button = tree ? platform::ui::testing::findNodeWhere(*tree, [&](const common::Value& n) {
            return n.stringAt("Class") && *n.stringAt("Class") == "Button" && n.stringAt("Image") && *n.stringAt("Image") == image;
        }) : nullptr;
        return button && button->stringAt("Path") ? *button->stringAt("Path") : std::string();
    }
    bool treeHoldsText(const std::string& text) {
        auto tree = ui_->tree();
        return tree && platform::ui::testing::findNodeWhere(*tree, [&](const common::Value& n) { return n.stringAt("Text") && n.stringAt("Text")->find(text) != std::string::npos; });
    }
    // Booted with access points of France (two) and Germany nearby; once the guess is stored the
    // app is started again, and finds it.
    void relaunchAfterAFrenchGuess() {
        auto point = [](const char* name, const char* country) {
            return common::Value(common::Dictionary{{"SSID_STR", name}, {"CountryCode", country}});
        };
        const auto wifiState = common::fs::hostPath(platform::wifi::kStateFile);
        std::filesystem::create_directories(wifiState.parent_path());
        ASSERT_TRUE(platform::testkit::writePlistFile(
            wifiState, common::Value(common::Dictionary{
                           {"Power", true}, {"AccessPoints", common::Array{point("cafe", "FR"), point("gare", "FR"), point("bahnhof", "DE")}}})));
        ASSERT_NO_FATAL_FAILURE(bootToTheFirstScreen());
        auto guessed = [] {
            auto prefs = common::prefs::Preferences::forDomain(kSetupApp);
            auto guess = prefs ? prefs->copyValue("GuessedCountry") : std::nullopt;
            const common::Value* countries = guess ? guess->find("countries") : nullptr;
            return countries ? *countries : common::Value();
        };
        ASSERT_TRUE(waitUntil([&] { return guessed() == common::Value(common::Array{common::Value("FR")}); }, kWait));
        // The list made at launch is not rebuilt when the scan ends; the next launch finds the
        // guess stored (it serves two hours).
        ASSERT_THAT(ShellControl::terminate(kSetupApp), Succeeded());
        ASSERT_TRUE(waitUntil([&] { return device_->zidevectl({"list"}).output.find(kSetupApp) == std::string::npos; }, kWait));
        ASSERT_THAT(ShellControl::launch(kSetupApp), Succeeded());
        ui_ = std::make_unique<UiClient>(kSetupApp);
        ASSERT_TRUE(waitUntil([&] { return stack() == std::vector<std::string>{"OYBringDevicesNearViewController"}; }, kWait));
    }
    // The info button of the first screen opens the language list.
    void openTheLanguageList() {
        const std::string info = pathOfButtonWithImage("styledInfo");
        ASSERT_FALSE(info.empty()) << ui_->treeJson().value_or("");
        ASSERT_THAT(ui_->tapObjectPath(info), Succeeded());
        ASSERT_TRUE(waitUntil([&] { return stack() == std::vector<std::string>{"OYBringDevicesNearViewController", "WelkoLanguageController"}; },
                              kWait))
            << ::testing::PrintToString(stack());
        ASSERT_TRUE(waitUntil([&] { return !languageRows().empty(); }, kWait));
    }
    // The language rows from the top of the list: each cell's text by its place on the screen.
    std::vector<std::string> languageRows() {
        std::vector<std::pair<double, std::string>> found;
        auto tree = ui_->tree();
        if (!tree) return {};
        platform::ui::testing::findNodeWhere(*tree, [&](const common::Value& node) {
            if (!node.stringAt("Class") || *node.stringAt("Class") != "OYLanguageTableViewCell") return false;
            const common::Value* label = platform::ui::testing::findNodeWhere(node, [](const common::Value& n) { return n.stringAt("Text") != nullptr; });
            const common::Value* frame = node.find("Frame");
            if (label && frame && frame->array() && frame->array()->size() == 4)
                found.emplace_back((*frame->array())[1].asDouble().value_or(0), *label->stringAt("Text"));
            return false;
        });
        std::sort(found.begin(), found.end());
        std::vector<std::string> texts;
        for (auto& [y, text] : found) texts.push_back(std::move(text));
        return texts;
    }

};

TEST_F(SetupAppEndToEndTest, TheShellStartsTheSetupAppOnADeviceNotSetUp) {
    const auto media = common::fs::hostPath("/var/mobile/Media/Melodra_Control/Melodra");
    std::filesystem::create_directories(media);
    ASSERT_TRUE(common::fs::writeFileAtomically(media / "FirstTime", std::string_view(), 0644));
    // The media store is mobile's.
    for (const char* path : {"/var/mobile/Media", "/var/mobile/Media/Melodra_Control", "/var/mobile/Media/Melodra_Control/Melodra",
                             "/var/mobile/Media/Melodra_Control/Melodra/FirstTime"})
        ASSERT_TRUE(common::fs::setOwnerOfItem(path, common::fs::kMobileUid, common::fs::kMobileUid));
    ASSERT_NO_FATAL_FAILURE(bootToTheFirstScreen());
    auto state = ShellControl::list();
    ASSERT_TRUE(state);
    // The app runs as mobile and holds its background-free launch state: the launch screen
    // assertion and the alert suppression.
    bool backlight = false, suppression = false;
    for (const auto& assertion : *state->find("Assertions")->array()) {
        if (!assertion.stringAt("Owner") || *assertion.stringAt("Owner") != kSetupApp) continue;
        const std::string* kind = assertion.stringAt("Kind");
        backlight |= kind && *kind == "Backlight";
        suppression |= kind && *kind == "AlertSuppression";
    }
    EXPECT_TRUE(backlight);
    EXPECT_TRUE(suppression);
    // Five of the hardware buttons' events are the app's.
    std::size_t buttons = 0;
    for (const auto& listener : *state->find("ButtonListeners")->array())
        if (listener.stringAt("App") && *listener.stringAt("App") == kSetupApp) ++buttons;
    EXPECT_EQ(buttons, 5u);
    // The media store's first-launch marker became the three "Show" files.
    EXPECT_FALSE(std::filesystem::exists(media / "FirstTime"));
    for (const char* name : {"ShowRegistration", "ShowLicense", "ShowMarketing"}) EXPECT_TRUE(std::filesystem::exists(media / name)) << name;
}

// The country codes the access points nearby broadcast give the guess (the most frequent wins),
// and the guess's language leads the list the info button opens once the app starts again.
TEST_F(SetupAppEndToEndTest, NearbyAccessPointsGuessTheCountryWhoseLanguageLeadsTheList) {
    ASSERT_NO_FATAL_FAILURE(relaunchAfterAFrenchGuess());
    ASSERT_NO_FATAL_FAILURE(openTheLanguageList());
    // French, named in itself, then the others.
    EXPECT_THAT(languageRows().front(), ::testing::MatchesRegex("[Ff]ran.*")) << ::testing::PrintToString(languageRows());
}

// French chosen: the confirmation in French, then the region list with France first; the choice
// is applied and announced, and the app starts again in French on the same screens, going on to
// the companion-app hand-off.
TEST_F(SetupAppEndToEndTest, ChoosingFrenchAndFranceRestartsTheAppInFrenchOnTheSameScreens) {
    ASSERT_NO_FATAL_FAILURE(relaunchAfterAFrenchGuess());
    ASSERT_NO_FATAL_FAILURE(openTheLanguageList());
    ASSERT_THAT(ui_->selectRowAtObjectPath(firstPathOf("OYLanguageTableViewCell"), 0, 0), Succeeded());
    // The confirmation asks in French.
    ASSERT_TRUE(waitUntil([&] { return treeHoldsText("Utiliser le français ?"); }, kWait)) << ui_->treeJson().value_or("");
    ASSERT_THAT(ui_->tapObjectPath(pathOfButtonWithImage("lang-accept")), Succeeded());
    ASSERT_TRUE(waitUntil([&] { return !stack().empty() && stack().back() == "WelkoLocaleController"; }, kWait))
        << ::testing::PrintToString(stack());
    ASSERT_TRUE(waitUntil([&] { return !firstPathOf("OYLocaleTableViewCell").empty(); }, kWait)) << ui_->treeJson().value_or("");
    EXPECT_TRUE(treeHoldsText("France"));
    const std::size_t launchesBefore = restarts();
    const std::string jobBefore = activeJob();
    ASSERT_FALSE(jobBefore.empty());
    // The two language notices other daemons follow, in this order.
    const platform::Queue heard = platform::Queue::serial("test.language-notices");
    std::vector<std::string> notices;
    std::vector<platform::notify::Registration> registrations;
    for (const char* name : {"TamsorLanguagePreferencesChangedNotification", "com.tamsor.language.changed"}) {
        auto registered = platform::notify::registerHandler(name, heard, [&notices, name] { notices.emplace_back(name); });
        ASSERT_TRUE(registered) << registered.error().description();
        registrations.push_back(std::move(*registered));
    }
    ASSERT_THAT(ui_->selectRowAtObjectPath(firstPathOf("OYLocaleTableViewCell"), 0, 0), Succeeded());

    // Applied and the app started again by the shell.
    auto globals = [] { return common::prefs::Preferences::forDomain(common::prefs::kGlobalDomain); };
    ASSERT_TRUE(waitUntil([&] {
        auto prefs = globals();
        auto locale = prefs ? prefs->copyValue("TamsorLocale") : std::nullopt;
        return locale == common::Value("fr_FR");
    }, kWait));
    ASSERT_TRUE(waitUntil([&] { return restarts() > launchesBefore; }, kWait));
    // The restart is counted when asked for: the old app may still serve, or no app yet. The
    // driver is reached once the new job is active.
    ASSERT_TRUE(waitUntil([&] {
        const std::string job = activeJob();
        return !job.empty() && job != jobBefore;
    }, kWait));
    ui_ = std::make_unique<UiClient>(kSetupApp);
    // The same screens again, the region screen last; a quarter of a second later the flow goes
    // on past it to the companion-app hand-off.
    ASSERT_TRUE(waitUntil(
        [&] {
            return stack() == std::vector<std::string>{"OYBringDevicesNearViewController", "WelkoLanguageController", "WelkoLocaleController",
                                                       "OYLaunchCalvrenViewController"};
        },
        kWait))
        << ::testing::PrintToString(stack());
    // Untouched, the hand-off moves on to the pairing screen once its 15 seconds are over.
    bool paired = false;
    for (int second = 0; second < 20 && !paired; ++second) {
        ASSERT_THAT(device_->simulator().advanceClocks(1), Succeeded());
        paired = waitUntil([&] { return !stack().empty() && stack().back() == "OYMagnetViewController"; }, std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(paired) << ::testing::PrintToString(stack());
    // The region screen saved its picture for the restart.
    bool picture = false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(common::fs::hostPath("/private/var")))
        picture |= entry.path().filename() == "languagesPaneBackupAll.png";
    EXPECT_TRUE(picture);
    heard.sync([&] { EXPECT_THAT(notices, ElementsAre("TamsorLanguagePreferencesChangedNotification", "com.tamsor.language.changed")); });
    registrations.clear();
    auto prefs = common::prefs::Preferences::forDomain(kSetupApp);
    ASSERT_TRUE(prefs);
    EXPECT_EQ(prefs->copyValue("OYRebootingForLanguageChange"), common::Value(false));
    auto languages = globals()->copyValue("TamsorLanguages");
    ASSERT_TRUE(languages && languages->array() && !languages->array()->empty());
    EXPECT_EQ((*languages->array())[0].stringOr(""), "fr-FR");
}

// The app runs as the shell's submitted job; its entitlement to unpair comes from the manifest
// fragment it installs, and a process without one is refused the same request.
TEST_F(SetupAppEndToEndTest, ConfirmingTheRestartOfferUnpairsAndErasesTheDevice) {
    ASSERT_NO_FATAL_FAILURE(bootToTheFirstScreen());
    // On a placeholder the phone pushed.
    auto phone = connectPhone(peers::phone::kSetupLinkChannel);
    ASSERT_TRUE(phone) << phone.error().description();
    phone_ = std::make_unique<peers::phone::SetupScript>(std::move(*phone));
    ASSERT_NO_FATAL_FAILURE(phonePushes(3, "OYTermsViewController"));
    ASSERT_THAT(ui_->firmPress(), Succeeded());
    ASSERT_TRUE(waitUntil([&] { return shows("Restart setup"); }, kWait)) << ui_->treeJson().value_or("");
    ASSERT_THAT(ui_->chooseAlert("Reset"), Succeeded());
    ASSERT_TRUE(waitUntil([&] { return !unpairs().empty(); }, kWait));
    const common::Array requests = unpairs();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].boolAt("FromWrist"), true);
    const common::Value* options = requests[0].find("Options");
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->boolAt(platform::companion::kUnpairObliterateOption), true);
    EXPECT_EQ(options->boolAt(platform::companion::kUnpairFromSetupOption), true);
    auto erases = device_->simulator().powerChangeRequests();
    ASSERT_TRUE(erases);
    ASSERT_EQ(erases->size(), 1u);
    EXPECT_EQ((*erases)[0].stringAt("Kind") ? *(*erases)[0].stringAt("Kind") : "", "Erase");
    EXPECT_TRUE(waitUntil(
        [&] {
            auto tree = ui_->tree();
            return tree && platform::ui::testing::findNode(*tree, "OYResetDeviceSpinnerView");
        },
        kWait));
    auto setupDone = common::prefs::Preferences::forDomain(kSetupApp);
    ASSERT_TRUE(setupDone);
    EXPECT_EQ(setupDone->copyValue("SetupDone"), common::Value(false));

    // A mobile process the manifest grants nothing.
    ASSERT_TRUE(device_->installProgram(COMPANION_TEST_JOB, "/usr/local/bin/registry-client"));
    platform::launch::JobSubmission job;
    job.label = "com.example.registry-client";
    job.programArguments = {"/usr/local/bin/registry-client", "--unpair"};
    job.userName = "mobile";
    ASSERT_TRUE(platform::launch::submitJob(job));
    const auto log = device_->jobLog(job.label);
    ASSERT_TRUE(device_->waitForLogLine(log, "refused: ")) << platform::testkit::readText(log);
    EXPECT_NE(platform::testkit::readText(log).find(platform::companion::kRegistryPairingEntitlement), std::string::npos);
    EXPECT_EQ(unpairs().size(), 1u);
    EXPECT_EQ(device_->simulator().powerChangeRequests()->size(), 1u);
}

// Steering a pairing is the setup app's alone: an unentitled process can neither abort the
// advertising nor let a pairing continue; the registry refuses before acting.
TEST_F(SetupAppEndToEndTest, AnUnentitledProcessCannotSteerThePairing) {
    ASSERT_NO_FATAL_FAILURE(bootToTheFirstScreen());
    ASSERT_TRUE(device_->installProgram(COMPANION_TEST_JOB, "/usr/local/bin/registry-client"));
    auto aborts = [] {
        auto state = common::plist::readFile(common::fs::hostPath(platform::companion::kRegistryStatePath));
        const common::Value* list = state ? state->find("Aborts") : nullptr;
        return list && list->array() ? list->array()->size() : 0;
    };
    const std::size_t abortsBefore = aborts();
    namespace protocol = platform::companion::protocol;
    for (auto [how, request] : {std::pair{"--abort", protocol::kRegistryAbort}, std::pair{"--continue", protocol::kRegistryContinuePairing}}) {
        SCOPED_TRACE(how);
        platform::launch::JobSubmission job;
        job.label = std::string("com.example.registry-client") + how;
        job.programArguments = {"/usr/local/bin/registry-client", how};
        job.userName = "mobile";
        ASSERT_TRUE(platform::launch::submitJob(job));
        const auto log = device_->jobLog(job.label);
        ASSERT_TRUE(device_->waitForLogLine(log, "asked")) << platform::testkit::readText(log);
        // The client logs the refusal (its reason is private in the log).
        EXPECT_NE(platform::testkit::readText(log).find("The registry did not answer " + std::string(request)), std::string::npos)
            << platform::testkit::readText(log);
    }
    EXPECT_EQ(aborts(), abortsBefore);
}

// The shell's performance harness names a test; the app reports its start and end to the shell.
// A name the app does not know is refused: nothing is reported for it.
TEST_F(SetupAppEndToEndTest, TheShellsPerformanceTestsReportTheirStartAndEnd) {
    ASSERT_NO_FATAL_FAILURE(bootToTheFirstScreen());
    auto phases = [](const std::string& name) {
        std::vector<std::string> seen;
        auto state = ShellControl::list();
        const common::Value* tests = state ? state->find("Tests") : nullptr;
        if (!tests || !tests->array()) return seen;
        for (const auto& test : *tests->array())
            if (test.stringAt("App") && *test.stringAt("App") == kSetupApp && test.stringAt("Name") && *test.stringAt("Name") == name)
                seen.push_back(test.stringAt("Phase") ? *test.stringAt("Phase") : "");
        return seen;
    };
    ASSERT_THAT(ShellControl::runTest(kSetupApp, "NoSuchTest", common::Value(common::Dictionary{{"testName", "NoSuchTest"}})), Succeeded());
    ASSERT_THAT(ShellControl::runTest(kSetupApp, "MagicCodeGeneration", common::Value(common::Dictionary{{"testName", "MagicCodeGeneration"}})),
                Succeeded());
    ASSERT_TRUE(waitUntil([&] { return phases("MagicCodeGeneration").size() == 2; }, kWait));
    EXPECT_EQ(phases("MagicCodeGeneration"), (std::vector<std::string>{"started", "finished"}));
    EXPECT_TRUE(phases("NoSuchTest").empty());
    ASSERT_THAT(ShellControl::runTest(kSetupApp, "LanguageScrollFPS",
                                      common::Value(common::Dictionary{{"testName", "LanguageScrollFPS"}, {"iterations", 10}, {"offset", 20}})),
                Succeeded());
    ASSERT_TRUE(waitUntil([&] { return phases("LanguageScrollFPS").size() == 2; }, kWait));
    EXPECT_EQ(stack().back(), "WelkoLanguageController");
}

TEST_F(SetupAppEndToEndTest, ASetUpDeviceStartsWithoutTheSetupApp) {
    {
        auto prefs = common::prefs::Preferences::forDomain(kSetupApp);
        ASSERT_TRUE(prefs);
        ASSERT_TRUE(prefs->setValue("SetupDone", true));
    }
    ASSERT_THAT(device_->boot(), Succeeded());
    ASSERT_TRUE(waitUntil([] { return ShellControl::list().has_value(); }, kWait));
    // The shell decides at its start; its list answering means it has.
    auto state = ShellControl::list();
    ASSERT_TRUE(state);
    EXPECT_EQ(setupApp(*state), nullptr);
}

}  // namespace

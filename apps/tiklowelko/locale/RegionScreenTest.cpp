// The region screen: its two sections, rows measured once per name, a choice applied off the
// main thread and handed to the setup controller, the header in the chosen language, the
// picture kept across a restart, and its members by name.
#include "apps/tiklowelko/locale/RegionScreen.h"

#include <filesystem>
#include <thread>

#include <gmock/gmock.h>

#include "apps/tiklowelko/locale/LocationController.h"
#include "apps/tiklowelko/locale/SetupPreferences.h"
#include "apps/tiklowelko/support/RecordingFlow.h"
#include "apps/tiklowelko/support/SetupAppTestSupport.h"
#include "common/fs/DeviceRoot.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Window.h"

namespace tiklowelko {
namespace {

namespace ui = platform::ui;

using testing::RecordingFlow;

// Fixture for one region screen at a time, shown in French with France and Belgium as the guessed
// countries. The location controller, the pending preferences and the saved picture can all
// outlast a test, so TearDown clears each of them. Tests that need another starting state change
// the guess or the app's defaults and then call show() again.
class RegionScreenTest : public testing::SetupAppTest {
protected:
    void SetUp() override {
        SetupAppTest::SetUp();
        installAppBundle("<key>SELECT_COUNTRY_OR_REGION</key><string>Choose your region</string>");
        std::filesystem::create_directories(bundlePath_ / "fr.lproj");
        // The same key has one text in the bundle's default strings and another in fr.lproj. A
        // header reading "Choisissez votre région" therefore proves that the screen used its own
        // language and not the default.
        std::ofstream(bundlePath_ / "fr.lproj/Localizable.strings")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>SELECT_COUNTRY_OR_REGION</key>"
               "<string>Choisissez votre région</string></dict></plist>\n";
        WelkoLocationController::sharedWelkoLocationController().setGuessedCountries(std::vector<std::string>{"FR", "BE"});
    }
    void TearDown() override {
        WelkoLocationController::sharedWelkoLocationController().setGuessedCountries(std::nullopt);
        WelkoPreferencesController::welkoPreferences().reset();
        // The error_code overload keeps a missing picture from throwing, since most tests here
        // save none.
        std::error_code error;
        if (auto path = WelkoLocaleController::localeScreenshotCachePath(true, kScreenshotTag))
            std::filesystem::remove(common::fs::hostPath(*path), error);
        SetupAppTest::TearDown();
    }
    // The language and delegate are set before the window takes the navigation controller, so they
    // are in place when the view is first shown and laid out. A second call replaces navigation_
    // and window_; the earlier screen then lives on through whatever pointer the test still holds.
    std::shared_ptr<WelkoLocaleController> show(bool fakeMode = false) {
        auto screen = ui::make<WelkoLocaleController>(fakeMode);
        screen->setLanguage("fr");
        screen->setDelegate(flow_);
        navigation_ = ui::make<ui::NavigationController>(screen);
        window_ = ui::make<ui::Window>();
        window_->setRootViewController(navigation_);
        window_->makeKeyAndVisible();
        window_->layoutIfNeeded();
        drain();
        return screen;
    }
    // Polls for work that ends on another thread. Each turn drains first, so results handed back
    // to the main thread can arrive, and sleeps a millisecond only if the condition still fails.
    // After 20 seconds it returns false, which lets ASSERT_TRUE end the test instead of hanging
    // it.
    bool until(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            drain();
            if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // Reads the app's defaults directly, so pending values in WelkoPreferencesController don't
    // show here. A domain that cannot be opened looks the same as an absent key.
    std::optional<common::Value> appDefault(const std::string& key) {
        auto prefs = common::prefs::Preferences::forDomain(kAppDomain);
        return prefs ? prefs->copyValue(key) : std::nullopt;
    }

    std::shared_ptr<RecordingFlow> flow_ = std::make_shared<RecordingFlow>();
    std::shared_ptr<ui::NavigationController> navigation_;
    std::shared_ptr<ui::Window> window_;
};

TEST_F(RegionScreenTest, SuggestedRegionsComeFirstUnderTheHeaderThenEveryOther) {
    auto screen = show();
    ui::TableView& table = *screen->tableView();
    EXPECT_EQ(table.numberOfSections(), 2u);
    ASSERT_EQ(table.numberOfRows(0), 2u);
    // The guess was given as FR, BE but the rows come back as BE, FR: the order follows the French
    // names, Belgique before France, not the order of the guess.
    EXPECT_EQ(screen->countryAtIndexPath({0, 0})->code, "BE");  // Belgique
    EXPECT_EQ(screen->countryAtIndexPath({0, 1})->code, "FR");
    // A loose lower bound, so the test doesn't depend on the exact number of regions.
    EXPECT_GT(table.numberOfRows(1), 200u);
    // Section 2 is one past the last section and yields no country instead of failing.
    EXPECT_EQ(screen->countryAtIndexPath({2, 0}), std::nullopt);
    auto cell = std::dynamic_pointer_cast<OYLocaleTableViewCell>(screen->tableViewCellForRow(table, {0, 1}));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->localeName(), "France");
    EXPECT_EQ(cell->language(), "fr");
    EXPECT_EQ(screen->tableViewViewForHeaderInSection(table, 0), screen->regionHeaderContentView());
    EXPECT_EQ(screen->tableViewViewForHeaderInSection(table, 1), nullptr);
    EXPECT_EQ(screen->tableViewHeightForHeaderInSection(table, 0), 13);
    EXPECT_EQ(screen->tableViewHeightForHeaderInSection(table, 1), 17);
    EXPECT_EQ(screen->tableViewHeightForFooterInSection(table, 0), 0);

    // Nothing suggested: the first section is empty and keeps its header.
    WelkoLocationController::sharedWelkoLocationController().setGuessedCountries(std::nullopt);
    auto plain = show();
    EXPECT_EQ(plain->tableView()->numberOfRows(0), 0u);
    EXPECT_EQ(plain->regionHeaderLabel()->text(), "Choisissez votre région");
}

TEST_F(RegionScreenTest, EachNameIsMeasuredOnceAndALongNameGetsItsTextHeightAndTen) {
    auto screen = show();
    ui::TableView& table = *screen->tableView();
    // Row 1 of section 0 is France. Its short name gets the least row height: 49 on variant 0 and
    // 51.5 on variants 1 to 3.
    const double france = *screen->tableViewHeightForRow(table, {0, 1});
    EXPECT_EQ(france, OYScreenMetric(49, 51.5, 51.5, 51.5));
    ui::Size cached;
    ASSERT_TRUE(screen->layoutCacheSize(&cached, "France"));
    // 77 matches neither 49 nor 51.5, so getting it back below shows that the height came from the
    // cache and was not measured again.
    screen->layoutCacheSetSize({156, 77}, "France");  // a stored size is the answer from now on
    EXPECT_EQ(*screen->tableViewHeightForRow(table, {0, 1}), 77);
    // A null size pointer asks only whether the name is cached.
    EXPECT_FALSE(screen->layoutCacheSize(nullptr, "Nowhere"));

    auto cell = ui::make<OYLocaleTableViewCell>();
    // The screen itself is the layout cache, so what this loose cell measures can be read back
    // through the screen.
    cell->setLayoutCache(std::dynamic_pointer_cast<OYLayoutCache>(screen));
    cell->setLocaleName("Territoire britannique de l’océan Indien et îles lointaines du Pacifique");
    // The frame has a width but no height: the text must wrap within 156 points, and layout works
    // out the height from that.
    cell->setFrame({0, 0, 156, 0});
    cell->layoutIfNeeded();
    ASSERT_TRUE(screen->layoutCacheSize(&cached, cell->localeName()));
    const double text = cell->textLabel().frame().height();
    // Makes sure the name is long enough for the text to decide the height. If the text is 60
    // points high, the stored height is 70, above the least height of 49 or 51.5; a one-line name
    // would test only the minimum.
    EXPECT_GT(text + 10, OYScreenMetric(49, 51.5, 51.5, 51.5));
    EXPECT_EQ(cached.height, text + 10);
    EXPECT_EQ(cell->textLabel().frame().x(), 13);
}

TEST_F(RegionScreenTest, AChoiceIsAppliedOffTheMainThreadAndThenHandedToTheSetupController) {
    auto screen = show();
    screen->selectCountry({"France", "FR"});
    // Checked before anything is drained: touches are off as soon as the choice is made, so a
    // second choice cannot start while the first is being applied.
    EXPECT_FALSE(screen->view().isUserInteractionEnabled());
    ASSERT_TRUE(navigation_->topViewController()->navigationItem().rightBarButtonItem());  // the spinner
    ASSERT_TRUE(until([&] { return !flow_->done.empty(); }));
    EXPECT_EQ(flow_->done.front(), screen.get());
    // By the time the delegate is told, the screen accepts touches again.
    EXPECT_TRUE(flow_->interactionWhenDone);
    EXPECT_THAT(flow_->checks, ::testing::ElementsAre(0.0));
    // The screen's language and the chosen code are joined as fr-FR, while the pending locale
    // takes the region with en, giving en_FR.
    EXPECT_EQ(screen->selectedLanguage(), "fr-FR");
    EXPECT_EQ(WelkoPreferencesController::welkoPreferences().objectForKey(kWelkoLocaleKey), common::Value("en_FR"));
    screen->controllerWasPopped();
    // Popping the screen withdraws the pending locale. objectForKey() falls back to the app's
    // defaults, so an empty answer also shows that the choice was not written there.
    EXPECT_EQ(WelkoPreferencesController::welkoPreferences().objectForKey(kWelkoLocaleKey), std::nullopt);
}

TEST_F(RegionScreenTest, TheHeaderStaysInPlaceAndTheMaskCoversTheTopWhileShown) {
    auto screen = show();
    // Appearing again must not move the header further. If the offset were added on each pass, the
    // origin would drift by 3.5 points every time and fail by the second turn.
    for (int i = 0; i < 3; ++i) {
        screen->viewWillAppear(false);
        EXPECT_EQ(screen->regionHeaderLabel()->frame().origin, (ui::Point{3.5, -3.5}));
    }
    EXPECT_EQ(screen->regionHeaderLabel()->text(), "Choisissez votre région");
    ASSERT_TRUE(screen->maskView());
    EXPECT_EQ(screen->maskView()->frame().height(), 28);
    const auto& siblings = screen->view().subviews();
    auto table = std::find(siblings.begin(), siblings.end(), std::static_pointer_cast<ui::View>(screen->tableView()));
    ASSERT_NE(table, siblings.end());
    ASSERT_NE(table + 1, siblings.end());
    // The mask comes right after the table among the subviews, so it is drawn directly over it.
    // The count below shows that repeated appearances replaced the mask and did not stack new
    // ones.
    EXPECT_EQ(*(table + 1), std::static_pointer_cast<ui::View>(screen->maskView()));
    EXPECT_EQ(std::count(siblings.begin(), siblings.end(), std::static_pointer_cast<ui::View>(screen->maskView())), 1);
    screen->viewWillDisappear(false);
    EXPECT_EQ(screen->maskView(), nullptr);
}

TEST_F(RegionScreenTest, ThePictureSavedBeforeARestartStandsInForTheListOnce) {
    auto real = show();
    real->tableView()->setContentOffset({0, 120});
    // With no view to draw there is no picture, so the call fails and no placement is written.
    EXPECT_FALSE(real->takeScreenshot(nullptr, kScreenshotTag));
    EXPECT_EQ(appDefault("SetupScreenshotBackupAllPresent"), std::nullopt);
    real->takeScreenshots();
    EXPECT_EQ(appDefault("SetupScreenshotBackupAllPresent"), common::Value(true));
    EXPECT_EQ(appDefault("SetupScreenshotBackupAllScroll"), common::Value(120.0));
    auto path = WelkoLocaleController::localeScreenshotCachePath(true, kScreenshotTag);
    ASSERT_TRUE(path);
    EXPECT_THAT(*path, ::testing::EndsWith("/languagesPaneBackupAll.png"));

    auto fake = show(true);
    // In fake mode the table exists but is not in the view tree; the saved picture takes its place
    // as the rearmost subview.
    EXPECT_EQ(fake->tableView()->superview(), nullptr);
    ASSERT_EQ(fake->fakeViews().size(), 1u);
    EXPECT_EQ(fake->view().subviews().front(), fake->fakeViews().front());
    EXPECT_EQ(appDefault("SetupScreenshotBackupAllPresent"), std::nullopt);  // placement used once
    // The first restore, made while the screen was being shown, used up the placement, so a second
    // one finds nothing to place.
    EXPECT_FALSE(fake->restoreScreenshot(kScreenshotTag));
    fake->switchToRealMode();
    EXPECT_TRUE(fake->fakeViews().empty());
    EXPECT_EQ(fake->view().subviews().front(), std::static_pointer_cast<ui::View>(fake->tableView()));
    // The list returns at the offset of 120 saved with the picture, so the swap from picture to
    // list doesn't jump.
    EXPECT_EQ(fake->tableView()->contentOffset().y, 120);
    fake->switchToRealMode();  // already real: nothing changes
    EXPECT_EQ(fake->tableView()->contentOffset().y, 120);
}

// The placement is written only once its picture is: a picture that cannot be saved takes the
// placement of an earlier one with it, so the restarted screen does not place a missing picture.
TEST_F(RegionScreenTest, APictureThatCannotBeSavedLeavesNoPlacement) {
    auto screen = show();
    screen->takeScreenshots();
    ASSERT_EQ(appDefault("SetupScreenshotBackupAllPresent"), common::Value(true));
    auto path = WelkoLocaleController::localeScreenshotCachePath(true, kScreenshotTag);
    ASSERT_TRUE(path);
    const auto host = common::fs::hostPath(*path);
    // The file has to go first, because a directory cannot be created where a file of that name
    // stands.
    std::filesystem::remove(host);
    std::filesystem::create_directories(host / "in-the-way");  // the picture's place is taken
    // The view is a real one here, so the failure comes from saving and not from a missing view.
    // The placement left by the first, successful save must go with it.
    EXPECT_FALSE(screen->takeScreenshot(&screen->view(), kScreenshotTag));
    for (const char* key : {"SetupScreenshotBackupAllPresent", "SetupScreenshotBackupAllX", "SetupScreenshotBackupAllScroll"})
        EXPECT_EQ(appDefault(key), std::nullopt) << key;
    // TearDown removes a single file or an empty directory only, so this non-empty one has to be
    // cleared here.
    std::filesystem::remove_all(host);
}

TEST_F(RegionScreenTest, WithoutAPlacedPictureTheFakeScreenIsEmptyUntilTheListReturnsAtTheTop) {
    auto withoutFile = show(true);
    EXPECT_TRUE(withoutFile->fakeViews().empty());
    withoutFile->switchToRealMode();
    EXPECT_EQ(withoutFile->tableView()->contentOffset().y, 0);

    show()->takeScreenshots();
    // The picture and the rest of the placement stay; only the flag says there is nothing to show.
    // The screen must obey the flag and still clear the other keys, as the check on X shows.
    setAppDefault("SetupScreenshotBackupAllPresent", false);
    auto notPresent = show(true);
    EXPECT_TRUE(notPresent->fakeViews().empty());
    EXPECT_EQ(appDefault("SetupScreenshotBackupAllX"), std::nullopt);
}

TEST_F(RegionScreenTest, TheScreensMembersAreReachedByName) {
    auto screen = show();
    platform::runtime::Object& object = *screen;
    // The name "language" is reached in two ways, as a field and as a method, and both must give
    // the same value.
    EXPECT_EQ(platform::runtime::readField<std::string>(object, "language"), std::string("fr"));
    EXPECT_EQ(*object.perform("language"), common::Value("fr"));
    auto label = platform::runtime::readField<std::shared_ptr<ui::Label>>(object, "_regionHeaderLabel");
    ASSERT_TRUE(label);
    EXPECT_EQ(*label, screen->regionHeaderLabel());
    EXPECT_TRUE(platform::runtime::readField<std::shared_ptr<ui::View>>(object, "_regionHeaderContentView"));
    auto cell = ui::make<OYLocaleTableViewCell>();
    // The index path is passed as a two-element array, section then row, so 0, 1 is France among
    // the guessed countries.
    ASSERT_TRUE(object.perform("configureLocaleCell:forIndexPath:",
                               {platform::runtime::objectValue(cell), common::Array{0, 1}}));
    EXPECT_EQ(platform::runtime::readField<std::string>(*cell, "_localeName"), std::string("France"));
    EXPECT_TRUE(object.conformsToProtocol("WelkoController"));
    EXPECT_EQ(*WelkoLocaleController::runtimeClass().performClassMethod("controllerNeedsToRun"), common::Value(true));
    auto subViews = WelkoLocaleController::runtimeClass().performClassMethod("subViews");
    ASSERT_TRUE(subViews && subViews->array());
    // subViews answers an array of arrays, and the first entry of the first one is the class's own
    // name.
    EXPECT_EQ(*subViews->array()->front().array()->front().string(), "WelkoLocaleController");
}

}  // namespace
}  // namespace tiklowelko

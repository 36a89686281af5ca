// The language screen: its rows (the guess's languages first, the device's after a restart), the
// choice applied and handed on, the internal rows, the cells warmed ahead of display.
#include "apps/tiklowelko/locale/LanguageScreen.h"

#include <gmock/gmock.h>

#include "apps/tiklowelko/locale/LocationController.h"
#include "apps/tiklowelko/support/RecordingFlow.h"
#include "apps/tiklowelko/support/SetupAppTestSupport.h"
#include "platform/intlprefs/IntlPreferences.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"

namespace tiklowelko {
namespace {

namespace ui = platform::ui;
using ::testing::ElementsAreArray;

// Puts a real screen in a window with a recording delegate, so tests can check both the rows and
// how often the screen reported itself done.
class LanguageScreenTest : public testing::SetupAppTest {
protected:
    // The location controller is shared by the whole process, so a guess left behind would reorder
    // the rows of the next test.
    void TearDown() override {
        location().setGuessedCountries(std::nullopt);
        SetupAppTest::TearDown();
    }
    static WelkoLocationController& location() { return WelkoLocationController::sharedWelkoLocationController(); }
    // The guess and the device properties are read while the screen is being constructed, so a
    // test must set them before calling this. A second call replaces the window and navigation
    // controller, while the earlier screen lives on only through the test's own pointer.
    std::shared_ptr<WelkoLanguageController> show(bool fakeMode = false) {
        auto screen = ui::make<WelkoLanguageController>(fakeMode);
        screen->setDelegate(flow_);
        navigation_ = ui::make<ui::NavigationController>(screen);
        window_ = ui::make<ui::Window>();
        window_->setRootViewController(navigation_);
        window_->makeKeyAndVisible();
        window_->layoutIfNeeded();
        return screen;
    }
    // Reads the stored locale back from the global preferences, so the tests see what was really
    // written and not what the screen remembers.
    std::optional<common::Value> locale() {
        auto globals = common::prefs::Preferences::forDomain(common::prefs::kGlobalDomain);
        return globals ? globals->copyValue("TamsorLocale") : std::nullopt;
    }
    std::shared_ptr<testing::RecordingFlow> flow_ = std::make_shared<testing::RecordingFlow>();
    std::shared_ptr<ui::NavigationController> navigation_;
    std::shared_ptr<ui::Window> window_;
};

// Covers the three orders in turn: system languages alone, a guessed country's languages first,
// and the device language ahead of both.
TEST_F(LanguageScreenTest, RowsAreTheGuessedLanguagesThenTheSystemsOnceEach) {
    location().setGuessedCountries(std::nullopt);
    auto plain = show();
    EXPECT_THAT(plain->languageCodes(), ElementsAreArray(platform::intlprefs::baseSystemLanguages()));
    EXPECT_EQ(plain->tableView()->numberOfRows(0), plain->languageCodes().size());
    EXPECT_EQ(plain->displayName("fr"), "Français");

    location().setGuessedCountries(std::vector<std::string>{"DE"});
    auto guessed = show();
    ASSERT_FALSE(guessed->languageCodes().empty());
    EXPECT_EQ(guessed->languageCodes().front(), "de");
    // "de" is also a system language, so a count of one shows that the second mention was dropped.
    EXPECT_EQ(std::count(guessed->languageCodes().begin(), guessed->languageCodes().end(), "de"), 1);
    location().setGuessedCountries(std::vector<std::string>{"FR"});  // a later guess changes nothing
    guessed->countryScanComplete();
    EXPECT_EQ(guessed->languageCodes().front(), "de");

    auto globals = common::prefs::Preferences::forDomain(common::prefs::kGlobalDomain);
    // The device language carries a region and is expected to lead the list as plain "th". The
    // "fr" expected in second place comes from the FR guess set above, which is still in force.
    ASSERT_TRUE(globals && globals->setValue("TamsorLanguages", common::Array{"th-TH"}));
    auto fake = show(true);
    EXPECT_EQ(fake->languageCodes().front(), "th");
    EXPECT_EQ(fake->languageCodes().at(1), "fr");
    // The cell is requested straight from the data source, which also proves that the name is
    // worked out on demand and written in its own language.
    auto cell = fake->tableViewCellForRow(*fake->tableView(), {0, 0});
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->textLabel().text(), "ไทย");
}

// The name for "zh-Hant" contains such a qualifier; the assertion on its position stops the test
// early if that ever changes, before the character in front of it is read.
TEST_F(LanguageScreenTest, AQualifierInFullWidthParenthesesGoesToItsOwnLine) {
    auto screen = show();
    const std::string& name = screen->displayName("zh-Hant");
    const auto open = name.find("\xEF\xBC\x88");
    ASSERT_NE(open, std::string::npos) << name;
    EXPECT_EQ(name[open - 1], '\n');
}

TEST_F(LanguageScreenTest, AChoiceJoinsTheGuessedCountryAppliesTheLocaleAndMovesOn) {
    location().setGuessedCountries(std::nullopt);
    auto screen = show();
    // Without a guess the selection has no region, yet the locale still ends in US. The second
    // half shows the same: the selection becomes "fr-FR" and the locale "fr_US", so the guessed
    // country affects the first and not the second.
    screen->selectLanguage("de");
    EXPECT_EQ(screen->selectedLanguage(), "de");
    EXPECT_EQ(locale(), common::Value("de_US"));
    ASSERT_EQ(flow_->done.size(), 1u);

    location().setGuessedCountries(std::vector<std::string>{"FR", "BE"});
    // The row is looked up because its position depends on the system's list. FR was guessed after
    // the screen was built, so this also shows that the country is read at the moment of choice.
    const auto row = std::find(screen->languageCodes().begin(), screen->languageCodes().end(), "fr") - screen->languageCodes().begin();
    screen->tableViewDidSelectRow(*screen->tableView(), {0, static_cast<std::size_t>(row)});
    EXPECT_EQ(screen->selectedLanguage(), "fr-FR");
    EXPECT_EQ(locale(), common::Value("fr_US"));
    EXPECT_EQ(flow_->done.size(), 2u);
}

// Begins with an ordinary device, where a crown press must change nothing, and then repeats the
// press on an internal one.
TEST_F(LanguageScreenTest, InternalBuildsOfferThePairRowOnACrownPressAndTheBugReportRowAtTheEnd) {
    auto ordinary = show();
    ordinary->crownPressed();
    EXPECT_FALSE(ordinary->shouldShowSubmitBugrel());
    EXPECT_EQ(std::count(ordinary->languageCodes().begin(), ordinary->languageCodes().end(), kSubmitBugrelRow), 0);

    // The property is set before a new screen is made, because the bug report row is added only
    // when the list is built.
    ASSERT_TRUE(device_->setProperties({{"InternalBuild", true}}));
    auto screen = show();
    EXPECT_EQ(screen->languageCodes().back(), kSubmitBugrelRow);
    screen->crownPressed();
    EXPECT_EQ(screen->languageCodes().front(), kPairRow);
    // Taken before the taps so that the later comparison holds whatever the device's locale is.
    const auto before = locale();
    screen->tableViewDidSelectRow(*screen->tableView(), {0, 0});
    EXPECT_EQ(screen->selectedLanguage(), kPairRow);
    screen->tableViewDidSelectRow(*screen->tableView(), {0, screen->languageCodes().size() - 1});
    EXPECT_EQ(screen->selectedLanguage(), kSubmitBugrelRow);
    EXPECT_EQ(locale(), before);  // neither row is a language
    EXPECT_EQ(flow_->done.size(), 2u);
    // The second press removes the pair row again, and the rebuild behind it clears the selection
    // left by the last tap.
    screen->crownPressed();
    EXPECT_NE(screen->languageCodes().front(), kPairRow);
    EXPECT_EQ(screen->selectedLanguage(), std::nullopt);  // rebuilt
}

TEST_F(LanguageScreenTest, CellsAreWarmedAfterTheScreenAppearsAndTheTopIsMasked) {
    auto screen = show();
    // Called directly to queue the warming. Nothing may be cached until the queue is drained, and
    // afterwards there is exactly one cell per code, even if the blocks were queued more than
    // once.
    screen->viewWillAppear(false);
    EXPECT_TRUE(screen->cellCache().empty());  // one step per turn of the main queue
    drain();
    EXPECT_EQ(screen->cellCache().size(), screen->languageCodes().size());
    ASSERT_TRUE(screen->maskView());
    EXPECT_EQ(screen->maskView()->frame().height(), 28);
    screen->viewDidDisappear(false);
    EXPECT_EQ(screen->maskView(), nullptr);
    // Checks that reset() on its own leaves the list and the cache empty, without a rebuild.
    screen->reset();
    EXPECT_TRUE(screen->languageCodes().empty());
    EXPECT_TRUE(screen->cellCache().empty());

    setAppDefault(kRebootingForLanguageChangeKey, true);
    WelkoLanguageController::resetRebootingForLanguageChange();
    auto prefs = common::prefs::Preferences::forDomain(kAppDomain);
    EXPECT_EQ(prefs->copyValue(kRebootingForLanguageChangeKey), std::nullopt);
}

// Reads the fields through the runtime by name, as outside callers do, and compares them with the
// accessors; a renamed or dropped registration fails here.
TEST_F(LanguageScreenTest, TheRowsAndTheTableAreReachedByName) {
    auto screen = show();
    auto codes = platform::runtime::readField<std::vector<std::string>>(*screen, "languageCodes");
    ASSERT_TRUE(codes);
    EXPECT_EQ(*codes, screen->languageCodes());
    auto table = platform::runtime::readField<std::shared_ptr<ui::TableView>>(*screen, "_tableView");
    ASSERT_TRUE(table);
    EXPECT_EQ(*table, screen->tableView());
    EXPECT_TRUE(screen->conformsToProtocol("WelkoController"));
    // The comparison is exact, so the trailing space is part of the expected value.
    EXPECT_EQ(*WelkoLanguageController::runtimeClass().performClassMethod("bugrelComponent"), common::Value("Saffel "));
}

}  // namespace
}  // namespace tiklowelko

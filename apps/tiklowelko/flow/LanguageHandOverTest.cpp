// The language hand-over as the phone drives it: its locale preferences either fit the app's
// running localization (the phone hears status 1) or restart the app for another one, after
// which the app comes back on the phone's placeholder (status 2).
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>

#include "apps/tiklowelko/pairing/MovieController.h"
#include "apps/tiklowelko/support/LaunchedSetupApp.h"
#include "apps/tiklowelko/support/SetupUtilities.h"
#include "common/prefs/Preferences.h"
#include "platform/shell/ShellServices.h"

namespace tiklowelko {
namespace {

// Adds a second localization to the bundle, since whether a language restarts the app depends on
// there being another one to load.
class LanguageHandOverTest : public testing::LaunchedSetupAppTest {
protected:
    void SetUp() override {
        LaunchedSetupAppTest::SetUp();
        // A French localization beside the English one.
        std::filesystem::create_directories(bundlePath_ / "fr.lproj");
        // The table is an empty dictionary: the localization only has to exist, and no test reads
        // a French text.
        std::ofstream(bundlePath_ / "fr.lproj/Localizable.strings")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict></dict></plist>\n";
        auto globals = common::prefs::Preferences::forDomain(common::prefs::kGlobalDomain);
        // Makes English the preferred language before launch, so the app's start-up localization
        // is the English one that the phone's lists are measured against.
        ASSERT_TRUE(globals && globals->setValue("TamsorLanguages", common::Value(common::Array{common::Value("en")})));
    }
    std::size_t restarts() {
        const common::Value state = platform::shell::testing::shellStateForTesting();
        const common::Value* list = state.find("Restarts");
        return list && list->array() ? list->array()->size() : 0;
    }
    // Takes a plain value rather than a list, so that malformed languages can be sent through the
    // same helper.
    common::Dictionary preferences(common::Value languages) {
        return common::Dictionary{{"TamsorLanguages", std::move(languages)}, {"TamsorLocale", "fr_FR"}};
    }
};

TEST_F(LanguageHandOverTest, ThePhonesLanguageInTheRunningLocalizationGoesOnWithoutARestart) {
    launch();
    // \"en-GB\" comes first and fits the English localization, so \"fr\" further down the list
    // must not cause a restart.
    ASSERT_TRUE(phone_->localePreferences(preferences(common::Value(common::Array{common::Value("en-GB"), common::Value("fr")}))));
    auto done = phoneHears("languageDone");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->at("Status").asInt64(), 1);
    // Settling first gives a wrongly queued restart the chance to show up before the count is
    // compared with zero.
    settle();
    EXPECT_EQ(restarts(), 0u);
    EXPECT_FALSE(OYAppBool("WelkoRelaunchingForLanguageChangeKey"));
}

TEST_F(LanguageHandOverTest, AnotherLocalizationRestartsTheAppAndItComesBackOnThePhonesPlaceholder) {
    launch();
    ASSERT_TRUE(phone_->localePreferences(preferences(common::Value(common::Array{common::Value("fr")}))));
    ASSERT_TRUE(until([&] { return restarts() == 1; }));
    // The two flags come from different steps: the first from taking in the phone's preferences,
    // the second from preparing the restart.
    EXPECT_TRUE(OYAppBool("WelkoRelaunchingForLanguageChangeKey"));
    EXPECT_TRUE(OYAppBool("OYRebootingForLanguageChange"));
    EXPECT_FALSE(setup().window()->isUserInteractionEnabled());
}

TEST_F(LanguageHandOverTest, ARelaunchAfterThePhonesLanguageStartsOnItsPlaceholderAndTellsThePhone) {
    // Stands in for the earlier run by setting the flag it would have left behind, so one launch
    // is enough.
    setAppDefault("WelkoRelaunchingForLanguageChangeKey", true);
    launch();
    EXPECT_THAT(stackClasses(), ::testing::ElementsAre("OYWristViewController"));
    // The launch uses the flag up, so the launch after it would not open on the placeholder again.
    EXPECT_FALSE(OYAppBool("WelkoRelaunchingForLanguageChangeKey"));
    ASSERT_TRUE(phoneHears("transactionBegin"));
    auto done = phoneHears("languageDone");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->at("Status").asInt64(), 2);
    EXPECT_EQ(OYSetupMovieController::sharedMovieController().phase(), OYSetupMovieControllerPhaseMagicCodeDone);
}

TEST_F(LanguageHandOverTest, LanguagesThatAreNotAShortListOfStringsAreIgnored) {
    launch();
    common::Array many;
    for (int i = 0; i < 65; ++i) many.emplace_back("fr");
    // One value of the wrong type, one list of 65 strings and one list holding a number: each goes
    // wrong in a different way.
    for (auto bad : {common::Value(7), common::Value(std::move(many)), common::Value(common::Array{common::Value(3)})}) {
        ASSERT_TRUE(phone_->localePreferences(preferences(std::move(bad))));
    }
    // An answered ping shows that the link outlived the bad input; only then do the checks for
    // nothing having happened mean anything.
    ASSERT_TRUE(phone_->ping());
    settle();
    EXPECT_EQ(restarts(), 0u);
    EXPECT_FALSE(phone_->awaitReport("languageDone", std::chrono::milliseconds(200)));
    EXPECT_FALSE(OYAppBool("WelkoRelaunchingForLanguageChangeKey"));
}

}  // namespace
}  // namespace tiklowelko

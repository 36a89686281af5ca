// The region list's data source and the language utilities over the platform's regions.
#include "apps/tiklowelko/locale/LocaleData.h"

#include <algorithm>
#include <fstream>

#include <gmock/gmock.h>

#include "apps/tiklowelko/locale/LocationController.h"
#include "apps/tiklowelko/locale/SetupPreferences.h"
#include "apps/tiklowelko/support/SetupAppTestSupport.h"
#include "common/fs/DeviceRoot.h"
#include "platform/intlprefs/KeyboardPreferences.h"

namespace tiklowelko {
namespace {

using ::testing::ElementsAre;

// Runs the tests with AQ as the one restricted region and clears the guess after each, because the
// location controller is shared by the whole process.
class LocaleDataTest : public testing::SetupAppTest {
protected:
    void SetUp() override {
        SetupAppTest::SetUp();
        // Written before a test builds a data source, since reloadData reads the restricted codes
        // on each rebuild. The temporary stream closes at the end of its statement, so the file is
        // complete by then.
        const auto restricted = common::fs::hostPath(platform::intlprefs::kRestrictedRegionsFile);
        std::filesystem::create_directories(restricted.parent_path());
        std::ofstream(restricted) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array>"
                                     "<string>AQ</string></array></plist>\n";
    }
    void TearDown() override {
        location().setGuessedCountries(std::nullopt);
        SetupAppTest::TearDown();
    }
    static WelkoLocationController& location() { return WelkoLocationController::sharedWelkoLocationController(); }
    static std::vector<std::string> codes(const std::vector<WelkoLocaleCountry>& countries) {
        std::vector<std::string> out;
        for (const auto& c : countries) out.push_back(c.code);
        return out;
    }
    // Equality compares codes alone, so an entry with an empty name is enough to search with.
    static bool has(const std::vector<WelkoLocaleCountry>& countries, const std::string& code) {
        return std::find(countries.begin(), countries.end(), WelkoLocaleCountry{"", code}) != countries.end();
    }
};

TEST_F(LocaleDataTest, GuessedRegionsAreSuggestedAndEveryOtherNamedRegionFollowsSorted) {
    // FR and DE should be suggested; XY has no entry among the platform's named regions and AQ is
    // restricted, so both must be missing from either list.
    location().setGuessedCountries(std::vector<std::string>{"FR", "DE", "XY", "AQ"});
    auto source = WelkoLocaleDataSource::newWithLanguage("fr");
    EXPECT_THAT(codes(source->suggestedCountries()), ElementsAre("DE", "FR"));  // Allemagne, France
    EXPECT_EQ(source->recommendedLocaleAtIndex(0).name, "Allemagne");
    EXPECT_EQ(source->recommendedLocaleAtIndex(1).description(), "FR: France");
    for (const char* code : {"FR", "DE", "XY", "AQ"}) EXPECT_FALSE(has(source->moreCountries(), code)) << code;
    EXPECT_TRUE(has(source->moreCountries(), "US"));
    EXPECT_GT(source->numberOfOtherLocales(), 200u);
    const auto& more = source->moreCountries();
    platform::intlprefs::NameCollator french("fr");
    // Strictly less, so this also fails if two neighbouring names compare equal.
    for (std::size_t i = 1; i < more.size(); ++i) EXPECT_LT(french.compare(more[i - 1].name, more[i].name), 0) << more[i].name;
    // The accented name sorts among the E's, as French does.
    auto position = [&](const char* code) {
        return std::find(more.begin(), more.end(), WelkoLocaleCountry{"", code}) - more.begin();
    };
    // A plain byte comparison would put É after every ASCII letter, and so Égypte after Espagne;
    // this pair shows that the collator is used.
    EXPECT_LT(position("EG"), position("ES"));  // Égypte before Espagne
    EXPECT_LT(position("DK"), position("EG"));  // Danemark before Égypte
}

TEST_F(LocaleDataTest, TheSameLanguageKeepsTheListsAndAnotherRebuildsThem) {
    location().setGuessedCountries(std::vector<std::string>{"FR"});
    auto source = WelkoLocaleDataSource::newWithLanguage("en");
    ASSERT_THAT(codes(source->suggestedCountries()), ElementsAre("FR"));
    // The source isn't told of the new guess, so its suggestions reveal whether a call rebuilt the
    // lists: FR means they were kept, DE that they were rebuilt.
    location().setGuessedCountries(std::vector<std::string>{"DE"});
    source->setLanguage("en");
    source->setLanguage(std::nullopt);
    EXPECT_THAT(codes(source->suggestedCountries()), ElementsAre("FR"));
    source->setLanguage("de");
    EXPECT_THAT(codes(source->suggestedCountries()), ElementsAre("DE"));
    EXPECT_EQ(source->recommendedLocaleAtIndex(0).name, "Deutschland");

    location().setGuessedCountries(std::nullopt);
    // An empty language is still a language, unlike none, so the lists get built; without a guess
    // every region goes to the second one.
    auto rootNames = WelkoLocaleDataSource::newWithLanguage("");
    EXPECT_EQ(rootNames->numberOfRecommendedLocales(), 0u);
    EXPECT_GT(rootNames->numberOfOtherLocales(), 200u);
}

TEST_F(LocaleDataTest, LanguagesJoinTheirRegionOnlyWhenBothAreGiven) {
    // Each row holds language, region and expected result. The last two differ: no language stays
    // none, an empty one stays empty.
    const std::vector<std::tuple<std::optional<std::string>, std::optional<std::string>, std::optional<std::string>>> cases = {
        {"fr", "CA", "fr-CA"}, {"fr", "", "fr"}, {"fr", std::nullopt, "fr"}, {std::nullopt, "CA", std::nullopt}, {"", "CA", ""}};
    for (const auto& [language, region, joined] : cases)
        EXPECT_EQ(OYLanguageUtility::languageCodeWithRegionFromLanguageCode(language, region), joined);

    // Covers an array, a value of another type and a missing key.
    const common::Dictionary stored{{"countries", common::Array{"FR"}}, {"name", "FR"}};
    ASSERT_NE(welkoArrayForKey(stored, "countries"), nullptr);
    EXPECT_EQ(welkoArrayForKey(stored, "name"), nullptr);
    EXPECT_EQ(welkoArrayForKey(stored, "absent"), nullptr);
}

TEST_F(LocaleDataTest, ARegionChosenOffTheMainThreadIsRecordedOnIt) {
    bool completed = false;
    bool completedOnMain = false;
    // sync returns once the region is applied, but the block it queued on the main queue is still
    // waiting. The system and keyboard values can therefore be checked before drain(), the
    // completion and the setup preference only after it.
    platform::Queue::global().sync([&] {
        OYLanguageUtility::setLocaleAfterRegionChange("FR", [&] {
            completed = true;
            completedOnMain = platform::Queue::main().isCurrent();
        });
    });
    auto globals = common::prefs::Preferences::forDomain(common::prefs::kGlobalDomain);
    // Only the region part comes from the call; the language part "en" was in place before.
    EXPECT_EQ(globals->copyValue("TamsorLocale"), common::Value("en_FR"));
    EXPECT_EQ(platform::intlprefs::KeyboardPreferences::sharedPreferencesController().valueForKey(
                  platform::intlprefs::kKeyboardLocalePreference),
              common::Value("en_FR"));
    // Still false here, which shows that the completion isn't run directly on the calling queue.
    EXPECT_FALSE(completed);
    drain();
    EXPECT_TRUE(completed && completedOnMain);
    EXPECT_EQ(WelkoPreferencesController::welkoPreferences().objectForKey(kWelkoLocaleKey), common::Value("en_FR"));
    // These preferences are shared too, so the recorded locale is cleared for the tests that
    // follow.
    WelkoPreferencesController::welkoPreferences().reset();
}

}  // namespace
}  // namespace tiklowelko

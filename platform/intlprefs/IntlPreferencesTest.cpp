// The international preferences library over ICU and the device root's data files.
#include "platform/intlprefs/IntlPreferences.h"

#include <algorithm>
#include <fstream>

#include <gmock/gmock.h>

#include "common/fs/DeviceRoot.h"
#include "common/prefs/Preferences.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/intlprefs/KeyboardPreferences.h"

namespace platform::intlprefs {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// GoogleTest builds a new fixture object, and with it a new root_, for each test, so the tests
// here start from defaults and do not depend on their order.
class IntlPreferencesTest : public ::testing::Test {
protected:
    // The body goes in unescaped, so callers pass a whole property-list element such as an array.
    // Opening the stream truncates, so a second call for the same path replaces the file, and the
    // temporary stream closes it before the next statement reads it.
    void writeStrings(const char* devicePath, const std::string& body) {
        const auto path = common::fs::hostPath(devicePath);
        // An ofstream creates no directories: without this the open would fail silently and the
        // test would run as if no file had been written.
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" << body << "</plist>\n";
    }
    // Gives nullopt when the domain cannot be opened, the key is absent or the value is not a
    // string, so a comparison with expected text fails cleanly in each case.
    std::optional<std::string> locale() {
        auto globals = common::prefs::Preferences::forDomain(common::prefs::kGlobalDomain);
        auto value = globals ? globals->copyValue("TamsorLocale") : std::nullopt;
        return value && value->string() ? std::optional(*value->string()) : std::nullopt;
    }
    common::testing::TempDeviceRoot root_;
};

TEST_F(IntlPreferencesTest, RegionsAndTheirNames) {
    const auto codes = isoCountryCodes();
    EXPECT_GT(codes.size(), 200u);
    EXPECT_THAT(codes, Contains("FR"));
    // Contains would accept duplicates; the count shows that the code is listed once.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), "FR"), 1);

    EXPECT_EQ(displayNameForRegion("FR", "fr"), "France");
    EXPECT_EQ(displayNameForRegion("DE", "en"), "Germany");
    // The language may carry a region of its own: "fr-CA" still yields the French name.
    EXPECT_EQ(displayNameForRegion("DE", "fr-CA"), "Allemagne");
    EXPECT_EQ(displayNameForRegion("US", "fr"), "États-Unis");
    EXPECT_EQ(displayNameForRegion("TH", "th"), "ไทย");
    EXPECT_FALSE(displayNameForRegion("FR", "").empty());
    EXPECT_EQ(displayNameForRegion("XY", "en"), "");  // no such region: no name

    // Both separators are accepted and a script subtag is not taken for the region: "zh-Hant-TW"
    // gives "TW". Without a region the result is an empty string.
    EXPECT_EQ(countryOfLocaleIdentifier("fr_CA"), "CA");
    EXPECT_EQ(countryOfLocaleIdentifier("zh-Hant-TW"), "TW");
    EXPECT_EQ(countryOfLocaleIdentifier("de"), "");
    EXPECT_THAT(availableLocaleIdentifiers(), Contains("fr_CA"));
}

TEST_F(IntlPreferencesTest, DataFilesNameTheRestrictedRegionsAndTheSystemLanguages) {
    // With no file written yet, the restricted list is empty while the system languages still have
    // entries. The later calls see the new files, so these first answers must not be cached.
    EXPECT_THAT(restrictedCountryCodes(), IsEmpty());
    EXPECT_THAT(systemLanguages(), Contains("zh-Hans"));
    // The integer between the strings is skipped without failing the list, and file order is kept.
    writeStrings(kRestrictedRegionsFile, "<array><string>AQ</string><integer>3</integer><string>BV</string></array>");
    writeStrings(kSystemLanguagesFile, "<array><string>en</string><string>fr</string></array>");
    EXPECT_THAT(restrictedCountryCodes(), ElementsAre("AQ", "BV"));
    EXPECT_THAT(systemLanguages(), ElementsAre("en", "fr"));
    // A root that is not an array counts as an empty list; the earlier "AQ" and "BV" must not
    // survive.
    writeStrings(kRestrictedRegionsFile, "<dict/>");
    EXPECT_THAT(restrictedCountryCodes(), IsEmpty());
}

TEST_F(IntlPreferencesTest, LanguageIdentifiersWithRegionsAndParents) {
    // A new region replaces the old one ("en-GB" with "US" gives "en-US"), a script stays, and an
    // underscore comes out as a hyphen ("pt_BR" with "PT" gives "pt-PT").
    const std::vector<std::tuple<std::string, std::string, std::string>> joins = {
        {"fr", "CA", "fr-CA"}, {"en-GB", "US", "en-US"}, {"zh-Hans", "SG", "zh-Hans-SG"}, {"pt_BR", "PT", "pt-PT"}};
    for (const auto& [language, region, joined] : joins) EXPECT_EQ(languageIdentifierFromIdentifier(language, region), joined);
    // Each step drops the last subtag; a bare language has no parent, which is nullopt and not an
    // empty string.
    EXPECT_EQ(parentLocaleIdentifierForIdentifier("fr-CA"), "fr");
    EXPECT_EQ(parentLocaleIdentifierForIdentifier("zh-Hant-TW"), "zh-Hant");
    EXPECT_EQ(parentLocaleIdentifierForIdentifier("fr"), std::nullopt);
    const std::vector<std::pair<std::string, std::string>> regions = {
        {"FR", "fr"}, {"DE", "de"}, {"TW", "zh-Hant"}, {"CN", "zh-Hans"}, {"TH", "th"}, {"IL", "he"}};
    for (const auto& [region, language] : regions) EXPECT_THAT(preferredLanguagesForRegion(region), ElementsAre(language)) << region;
    EXPECT_THAT(preferredLanguagesForRegion("XY"), IsEmpty());

    // Chinese keeps a script in its base even where the identifier has none: "zh-HK" gives
    // "zh-Hant" and plain "zh" gives "zh-Hans".
    const std::vector<std::pair<std::string, std::string>> bases = {
        {"en-GB", "en"}, {"fr_CA", "fr"}, {"zh-HK", "zh-Hant"}, {"zh-Hans-SG", "zh-Hans"}, {"zh", "zh-Hans"}, {"de", "de"}};
    for (const auto& [identifier, base] : bases) EXPECT_EQ(baseLanguageIdentifierFromIdentifier(identifier), base) << identifier;
    const auto systemBases = baseSystemLanguages();
    EXPECT_EQ(std::count(systemBases.begin(), systemBases.end(), "en"), 1);
    EXPECT_EQ(systemBases.front(), "en");
    EXPECT_EQ(languageNameInItself("fr"), "Français");
    EXPECT_EQ(languageNameInItself("de"), "Deutsch");
    EXPECT_EQ(languageNameInItself("th"), "ไทย");
    EXPECT_FALSE(languageNameInItself("zh-Hant").empty());
}

TEST_F(IntlPreferencesTest, ChoicesOfLanguageAndRegionMoveTheLocale) {
    // Each step starts from the locale the previous one stored, so a failed change has to stop the
    // test here.
    ASSERT_TRUE(setLocaleAfterRegionChange("FR"));  // from the default en_US
    EXPECT_EQ(locale(), "en_FR");
    // Only the language is taken from "fr-CA"; the region chosen before stays, giving fr_FR and
    // not fr_CA.
    ASSERT_TRUE(setLocaleAfterLanguageChange("fr-CA"));
    EXPECT_EQ(locale(), "fr_FR");
    ASSERT_TRUE(setLocaleAfterLanguageChange("zh-Hant"));
    EXPECT_EQ(locale(), "zh_Hant_FR");
    ASSERT_TRUE(setLocaleAfterRegionChange("TW"));
    EXPECT_EQ(locale(), "zh_Hant_TW");
}

TEST_F(IntlPreferencesTest, NamesSortAsTheLanguageSortsThemWithNumbersByValueAndATotalOrder) {
    std::vector<std::string> names = {"France", "Item 10", "Égypte", "Danemark", "Item 2", "item 2", "Allemagne"};
    const NameCollator french("fr");
    // std::sort takes its comparator by value; the reference wrapper makes it use this one
    // collator instead of copies.
    std::sort(names.begin(), names.end(), std::cref(french));
    // É sorts as an E, between D and F, and 2 comes before 10 by value. Names that differ only in
    // case still have a fixed order, lower case first.
    EXPECT_THAT(names, ElementsAre("Allemagne", "Danemark", "Égypte", "France", "item 2", "Item 2", "Item 10"));
    NameCollator root(std::nullopt);
    EXPECT_LT(root.compare("Item 2", "Item 10"), 0);
    // Only identical strings compare equal here; a difference in case alone must give a nonzero
    // result.
    EXPECT_NE(root.compare("item 2", "Item 2"), 0);
    EXPECT_EQ(root.compare("Item 2", "Item 2"), 0);
}

TEST_F(IntlPreferencesTest, KeyboardPreferencesKeepTheirValues) {
    // This object is shared by the whole process, but it holds no values, so what it returns comes
    // from the domain at the time of the call.
    auto& keyboard = KeyboardPreferences::sharedPreferencesController();
    EXPECT_EQ(keyboard.valueForKey(kKeyboardLocalePreference), std::nullopt);
    EXPECT_TRUE(keyboard.setValue("fr_FR", kKeyboardLocalePreference));
    EXPECT_EQ(keyboard.valueForKey(kKeyboardLocalePreference), common::Value("fr_FR"));
    // Key 4 is stored under a different name from the locale's, so the write above does not show
    // through it.
    EXPECT_EQ(keyboard.valueForKey(4), std::nullopt);
}

}  // namespace
}  // namespace platform::intlprefs

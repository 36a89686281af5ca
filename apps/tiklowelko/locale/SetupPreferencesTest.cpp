// The setup preferences: pending values over the app's defaults, kept only on persist().
#include "apps/tiklowelko/locale/SetupPreferences.h"

#include "apps/tiklowelko/support/SetupAppTestSupport.h"

namespace tiklowelko {
namespace {

// Each test has a store of its own instead of the process-wide one, so nothing is pending at the
// start. The defaults behind it are the app's domain, which setAppDefault() fills.
class SetupPreferencesTest : public testing::SetupAppTest {
protected:
    // Goes past the store, so a test can tell a value that was written from one that is only
    // pending.
    std::optional<common::Value> defaultsValue(const char* key) {
        auto prefs = common::prefs::Preferences::forDomain(kAppDomain);
        return prefs ? prefs->copyValue(key) : std::nullopt;
    }
    WelkoPreferencesController store_;
};

TEST_F(SetupPreferencesTest, PendingValuesHideTheDefaultsUntilRemoved) {
    setAppDefault(kWelkoLocaleKey, "en_GB");
    EXPECT_EQ(store_.objectForKey(kWelkoLocaleKey), common::Value("en_GB"));
    store_.setObject("fr_FR", kWelkoLocaleKey);
    EXPECT_EQ(store_.objectForKey(kWelkoLocaleKey), common::Value("fr_FR"));
    // The pending fr_FR hides en_GB but doesn't overwrite it, which is why removing it below
    // brings en_GB back.
    EXPECT_EQ(defaultsValue(kWelkoLocaleKey), common::Value("en_GB"));
    store_.removeObjectForKey(kWelkoLocaleKey);
    EXPECT_EQ(store_.objectForKey(kWelkoLocaleKey), common::Value("en_GB"));
    EXPECT_EQ(store_.objectForKey("Absent"), std::nullopt);

    setAppDefault("GuessedCountry", common::Dictionary{{"Countries", common::Array{"FR"}}});
    ASSERT_TRUE(store_.dictionaryForKey("GuessedCountry"));
    EXPECT_EQ(store_.dictionaryForKey("GuessedCountry")->size(), 1u);
    EXPECT_EQ(store_.dictionaryForKey(kWelkoLocaleKey), std::nullopt);  // a string
}

TEST_F(SetupPreferencesTest, PersistWritesEveryPendingValueAndKeepsThem) {
    store_.setObject("fr", kWelkoLanguageKey);
    store_.setObject("fr_FR", kWelkoLocaleKey);
    store_.persist();
    // Pending values survive the first call, so the second writes the same values again and
    // changes nothing.
    store_.persist();
    EXPECT_EQ(defaultsValue(kWelkoLanguageKey), common::Value("fr"));
    EXPECT_EQ(defaultsValue(kWelkoLocaleKey), common::Value("fr_FR"));
    EXPECT_EQ(store_.objectForKey(kWelkoLanguageKey), common::Value("fr"));

    store_.reset();
    EXPECT_EQ(defaultsValue(kWelkoLanguageKey), common::Value("fr"));
    // A new default of de tells the two sources apart: had fr still been pending after reset(),
    // the read below would return it.
    setAppDefault(kWelkoLanguageKey, "de");
    EXPECT_EQ(store_.objectForKey(kWelkoLanguageKey), common::Value("de"));
    store_.persist();  // nothing pending: the defaults stay
    EXPECT_EQ(defaultsValue(kWelkoLanguageKey), common::Value("de"));
}

}  // namespace
}  // namespace tiklowelko

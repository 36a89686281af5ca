// The country guess: the stored guess and its age, the Wi-Fi scan's country elements, aliases,
// valid codes, and the likely languages.
#include "apps/tiklowelko/locale/LocationController.h"

#include <fstream>

#include <gmock/gmock.h>

#include "apps/tiklowelko/support/SetupAppTestSupport.h"
#include "common/core/Time.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "platform/notify/NotificationCenter.h"

namespace tiklowelko {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using Codes = std::vector<std::string>;

// Fixture that counts the guess notifications and the scan callbacks. Settings and Wi-Fi state
// have to be in place before made() is called, because a controller reads them as it starts.
class LocationControllerTest : public testing::SetupAppTest {
protected:
    void SetUp() override {
        SetupAppTest::SetUp();
        // The callback captures this fixture, so TearDown removes the observation before the base
        // class takes down the environment the callback lives in.
        observation_ = platform::NotificationCenter::defaultCenter().addObserver(
            kWelkoGuessedLanguagesChanged, nullptr, std::nullopt, [this](const platform::Notification&) { ++posted_; });
    }
    void TearDown() override {
        observation_.remove();
        SetupAppTest::TearDown();
    }
    // Access points that announce these country elements.
    void scriptAccessPoints(const std::vector<std::string>& elements) {
        common::Array points;
        for (std::size_t i = 0; i < elements.size(); ++i)
            points.push_back(common::Dictionary{{"SSID_STR", "ap" + std::to_string(i)}, {"CountryCode", elements[i]}});
        auto bytes = common::plist::writeBinary(common::Value(common::Dictionary{{"AccessPoints", std::move(points)}}));
        // A failed ASSERT in a helper returns from the helper only; the test that called it
        // carries on, already marked as failed.
        ASSERT_TRUE(bytes);
        const auto host = common::fs::hostPath(platform::wifi::kStateFile);
        ASSERT_TRUE(common::fs::makeDirectories(host.parent_path()));
        ASSERT_TRUE(common::fs::writeFileAtomically(host, *bytes));
    }
    // Writes the whole stored value anew, so a part left out is really absent, not left over from
    // an earlier call. A negative age gives a date ahead of now: -60 stores now + 60.
    void storeGuess(std::optional<Codes> countries, std::optional<double> secondsAgo) {
        common::Dictionary stored;
        if (countries) stored["countries"] = common::Array(countries->begin(), countries->end());
        if (secondsAgo) stored["at"] = common::Date{common::now().seconds - *secondsAgo};
        setAppDefault(kGuessedCountryKey, std::move(stored));
    }
    // A controller made now; its scan, if any, has ended.
    std::unique_ptr<WelkoLocationController> made() {
        auto controller = std::make_unique<WelkoLocationController>();
        // The handler goes in before drain(), which lets the pending scan finish; set afterwards,
        // it would miss that scan and scanUpdates_ would stay 0.
        controller->setCountryScanUpdateHandler([this] { ++scanUpdates_; });
        drain();
        return controller;
    }
    // Networks to hand straight to scanComplete(), without going through the state file that
    // scriptAccessPoints() writes.
    std::vector<platform::wifi::Network> results(const std::vector<std::string>& elements) {
        std::vector<platform::wifi::Network> out;
        for (const auto& e : elements) out.emplace_back(common::Dictionary{{"CountryCode", e}});
        return out;
    }

    platform::NotificationCenter::Observation observation_;
    int posted_ = 0;
    int scanUpdates_ = 0;
};

TEST_F(LocationControllerTest, AStoredGuessServesForTwoHoursAndNotFromTheFuture) {
    scriptAccessPoints({"DE", "DE"});
    struct Case {
        std::optional<Codes> countries;
        std::optional<double> secondsAgo;
        Codes guessed;
    };
    // The limit is 7200 seconds: 7199 still serves and 7201 does not. A future date, a missing
    // date, a missing list and an empty list also fall through to the scan, which answers DE.
    const std::vector<Case> cases = {
        {Codes{"FR"}, 7199, {"FR"}}, {Codes{"FR"}, 0, {"FR"}},  {Codes{"FR"}, 7201, {"DE"}},
        {Codes{"FR"}, -60, {"DE"}},  {std::nullopt, 10, {"DE"}}, {Codes{"FR"}, std::nullopt, {"DE"}},
        {Codes{}, 10, {"DE"}},
    };
    for (const auto& c : cases) {
        // Needed in each round, since a scan in the round before has stored its own fresh DE
        // guess.
        storeGuess(c.countries, c.secondsAgo);
        auto controller = made();
        ASSERT_TRUE(controller->guessedCountries());
        EXPECT_EQ(*controller->guessedCountries(), c.guessed) << (c.secondsAgo ? *c.secondsAgo : -1);
    }
}

TEST_F(LocationControllerTest, AForcedCountryNeedsAnInternalBuildAndAStoredDate) {
    ASSERT_TRUE(device_->setProperties({{"InternalBuild", true}}));
    setAppDefault("ForceCountryForLanguage", "JP");
    storeGuess(Codes{"FR"}, 60);
    // JP wins although the stored FR is only a minute old.
    EXPECT_THAT(*made()->guessedCountries(), ElementsAre("JP"));
    scriptAccessPoints({"DE"});
    // The forced country is still set and the build still internal; taking away the stored date
    // alone is enough to bring back the scan.
    storeGuess(std::nullopt, std::nullopt);
    EXPECT_THAT(*made()->guessedCountries(), ElementsAre("DE"));  // no date: scanned
    ASSERT_TRUE(device_->setProperties({{"InternalBuild", false}}));
    storeGuess(Codes{"FR"}, 60);
    // With the build no longer internal the same JP setting is ignored, and the dated guess serves
    // as usual.
    EXPECT_THAT(*made()->guessedCountries(), ElementsAre("FR"));
}

TEST_F(LocationControllerTest, TheMostFrequentValidCodesOfAScanWinAndAreStored) {
    // "FR " and "FRI" both count for FR, which makes two. DE has one, since "de" is not taken as
    // DE; if it were, the two would tie and both be kept. "X" is too short and "ZZ" is no valid
    // code.
    scriptAccessPoints({"FR ", "FRI", "DE", "X", "ZZ", "de"});
    auto controller = made();
    EXPECT_THAT(*controller->guessedCountries(), ElementsAre("FR"));
    EXPECT_EQ(posted_, 1);
    EXPECT_EQ(scanUpdates_, 1);
    auto prefs = common::prefs::Preferences::forDomain(kAppDomain);
    auto stored = prefs->copyValue(kGuessedCountryKey);
    ASSERT_TRUE(stored && stored->dictionary());
    EXPECT_EQ(*stored->find("countries"), common::Value(common::Array{"FR"}));
    ASSERT_TRUE(stored->find("at") && stored->find("at")->asDate());
    EXPECT_NEAR(stored->find("at")->asDate()->seconds, common::now().seconds, 60);

    // A later scan of a controller that has its guess changes nothing; ties are all kept.
    controller->scanComplete(results({"DE", "DE"}), false);
    EXPECT_THAT(*controller->guessedCountries(), ElementsAre("FR"));
    WelkoLocationController fresh;
    drain();
    // The new controller starts from the FR just stored. Clearing that guess is what lets the next
    // scan count; with it in place the scan would be ignored, as above.
    fresh.setGuessedCountries(std::nullopt);
    // Each of the three codes appears twice. The matcher ignores order, so the test fixes which
    // codes are kept but not their sequence.
    fresh.scanComplete(results({"DE", "FR", "US", "US", "DE", "FR"}), false);
    EXPECT_THAT(*fresh.guessedCountries(), UnorderedElementsAre("DE", "FR", "US"));
}

TEST_F(LocationControllerTest, AScanThatFailsOrFindsNothingValidGuessesNothing) {
    scriptAccessPoints({"ZZ", "Q"});
    auto none = made();
    EXPECT_FALSE(none->guessedCountries());
    EXPECT_EQ(posted_, 1);  // it ended without error
    auto failed = made();
    failed->setGuessedCountries(std::nullopt);
    // Taken after made() and the clearing, so that only what scanComplete() posts is compared.
    const int before = posted_;
    // FR is valid here; the error flag alone makes the results count for nothing.
    failed->scanComplete(results({"FR"}), true);
    EXPECT_FALSE(failed->guessedCountries());
    EXPECT_EQ(posted_, before);
}

TEST_F(LocationControllerTest, AliasesStandInPlaceAndTheNextCodesAreStillLookedUp) {
    installAppBundle();
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the controller is made.
    std::ofstream(bundlePath_ / "CountryAlias.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>countryAlias</key><dict>"
           "<key>UK</key><string>GB</string><key>XA</key><array><string>FR</string><string>BE</string></array>"
           "<key>FR</key><string>MC</string></dict></dict></plist>\n";
    scriptAccessPoints({});
    auto controller = made();
    // XA becomes FR and BE in its own place, and that FR is not looked up again. The FR given last
    // is looked up and becomes MC.
    EXPECT_THAT(controller->checkForAliases({"XA", "UK", "DE", "FR"}), ElementsAre("FR", "BE", "GB", "DE", "MC"));
    // Repeats are kept, so UK twice gives GB twice, while ZZ, neither alias nor valid code, drops
    // out.
    EXPECT_THAT(controller->checkForAliasesOrInvalid({"UK", "ZZ", "UK", "XA"}), ElementsAre("GB", "GB", "FR", "BE"));
}

TEST_F(LocationControllerTest, LikelyLanguagesTakeEachCountrysFirstThenTheNext) {
    scriptAccessPoints({});
    auto controller = made();
    controller->setGuessedCountries(std::nullopt);
    // No guess gives no list at all, and this call does not settle the first languages: they are
    // still open below.
    EXPECT_EQ(controller->guessedLanguages(), std::nullopt);
    controller->setGuessedCountries(Codes{"FR", "CA", "MC", "TW"});  // Monaco's French is there already
    // FR gives fr, CA adds en, MC adds nothing new and TW adds zh-Hant.
    EXPECT_THAT(*controller->guessedLanguages(), ElementsAre("fr", "en", "zh-Hant"));
    EXPECT_THAT(*controller->firstGuessedLanguages(), ElementsAre("fr", "en", "zh-Hant"));
    controller->setGuessedCountries(Codes{"DE"});
    EXPECT_THAT(*controller->guessedLanguages(), ElementsAre("de"));
    EXPECT_THAT(*controller->firstGuessedLanguages(), ElementsAre("fr", "en", "zh-Hant"));  // the first stays

    auto unsupported = made();
    unsupported->setGuessedCountries(Codes{"ET"});
    // A country without a supported language gives an empty list, which differs from no list. It
    // also counts as the first result, so the later DE does not replace it.
    EXPECT_THAT(*unsupported->guessedLanguages(), IsEmpty());
    unsupported->setGuessedCountries(Codes{"DE"});
    unsupported->guessedLanguages();
    EXPECT_THAT(*unsupported->firstGuessedLanguages(), IsEmpty());
}

}  // namespace
}  // namespace tiklowelko

// Restrictions a built-in app enforces on itself: its restriction file becomes its client truth
// at start and again after each change of the current locale, and stays through orphan checks.

#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/prefs/Preferences.h"
#include "daemons/tavrind/tests/TavrindTestSupport.h"
#include "platform/appregistry/AppRegistrySimulator.h"
#include "platform/notify/PreferenceChanges.h"
#include "platform/profiles/AppEnforcedRestrictions.h"
#include "platform/profiles/RestrictionManager.h"
#include "platform/profiles/StorePaths.h"

namespace tavrind::testing {
namespace {

using common::Array;
using common::Dictionary;
using Reader = platform::profiles::RestrictionManager;

class TavrindAppEnforcedTest : public TavrindDeviceTest {
protected:
    std::filesystem::path restrictionFile() const {
        return device_->host(profiles::kNewsServicesFrameworkPath) / profiles::kAppEnforcedRestrictionsFileName;
    }
    // The news app's file, enforcing `restrictions`; none removes the file.
    void writeRestrictions(std::optional<Value> restrictions) {
        // Removing a file that isn't there is no error, so this may be called whether or not one
        // was written.
        if (!restrictions) {
            std::filesystem::remove(restrictionFile());
            return;
        }
        std::filesystem::create_directories(restrictionFile().parent_path());
        auto bytes = common::plist::write(Value(Dictionary{{std::string(profiles::kAppEnforcedRestrictionsKey), *restrictions}}),
                                          common::plist::Format::Xml);
        // A failed ASSERT in a helper leaves only the helper; the calling test is marked as failed
        // but goes on.
        ASSERT_TRUE(bytes);
        ASSERT_TRUE(common::fs::writeFileAtomically(restrictionFile(), *bytes, 0644));
    }
    // The stored truth of the news app; null when there is none.
    Value storedTruth() const {
        auto stored = common::plist::readFile(device_->host(profiles::kSystemClientRestrictionsFilePath));
        const Value* entry = stored ? stored->find(profiles::clientUUIDForBundleID(profiles::kNewsBundleIdentifier)) : nullptr;
        return entry ? *entry : Value();
    }
    // A missing key gives "(none)", so a comparison fails with readable text instead of following
    // a null pointer.
    static std::string text(const Value& entry, std::string_view key) {
        const std::string* s = entry.stringAt(key);
        return s ? *s : std::string("(none)");
    }
    // The daemon applies a change in its own time, so the answer is polled for. Call this before
    // storedTruth, which reads once and doesn't wait.
    static bool effectively(std::string_view feature, int answer) {
        return platform::testkit::waitUntil([&] { return Reader::shared().effectiveRestrictedBoolForSetting(feature) == answer; });
    }
    // Written as the settings app would, so that the daemon hears of it.
    static void changeLocale(const char* identifier) {
        // Publishing has to be switched on before the write, or the change of locale would not be
        // announced to the daemon.
        platform::notify::publishPreferenceChanges();
        ASSERT_TRUE(common::prefs::Preferences::forDomain(common::prefs::kGlobalDomain)->setValue("TamsorLocale", identifier));
    }
};

TEST_F(TavrindAppEnforcedTest, TheAppsFileBecomesItsTruthNamedAfterItAndIsReadAgainWhenTheLocaleChanges) {
    // The restriction file and the app's registration are handed to boot, so both are in place
    // when startDaemon runs and the start itself must pick them up.
    boot([&] {
        writeRestrictions(boolRestrictions(profiles::kFeatureCameraAllowed, false));
        platform::appregistry::ApplicationProxy news;
        news.bundleIdentifier = profiles::kNewsBundleIdentifier;
        news.localizedName = "News";
        ASSERT_TRUE(platform::appregistry::AppRegistrySimulator::install({news}));
    });
    const std::string client = probe("tavrin-client", {{std::string(profiles::kSetEntitlement), Value(Array{Value("ClientRestrictions")})}});
    startDaemon(client);
    ASSERT_TRUE(effectively(profiles::kFeatureCameraAllowed, Reader::kNo)) << daemonLog();
    const Value truth = storedTruth();
    EXPECT_EQ(text(truth, profiles::kClientRestrictionsType), profiles::kAppEnforcedRestrictionsClientType);
    EXPECT_EQ(text(truth, profiles::kClientRestrictionsLocalizedClientDescription), "News");

    // The daemon's own type is never orphan-checked.
    ASSERT_EQ(reply(client, {profiles::kRemoveOrphanedClientRestrictions, {}}), Value(Array{Value()}));
    EXPECT_FALSE(storedTruth().isNull());

    // The new file must be written before the locale changes, because the change is what makes the
    // daemon read it again.
    writeRestrictions(boolRestrictions(profiles::kFeatureDictationAllowed, false));
    changeLocale("fr_FR");
    EXPECT_TRUE(effectively(profiles::kFeatureDictationAllowed, Reader::kNo)) << daemonLog();
    // The new truth replaces the old one and isn't merged with it: the file now names dictation
    // alone, so the camera must be allowed again.
    EXPECT_TRUE(effectively(profiles::kFeatureCameraAllowed, Reader::kYes));
}

TEST_F(TavrindAppEnforcedTest, AnAppWithoutANameIsDescribedByItsIdentifierAndAGoneFileClearsItsTruth) {
    // No app is registered here, unlike in the test above, so there is no localized name to take
    // and the description falls back to the bundle identifier.
    boot([&] { writeRestrictions(boolRestrictions(profiles::kFeatureCameraAllowed, false)); });
    startDaemon(probe("tavrin-client"));
    ASSERT_TRUE(effectively(profiles::kFeatureCameraAllowed, Reader::kNo)) << daemonLog();
    EXPECT_EQ(text(storedTruth(), profiles::kClientRestrictionsLocalizedClientDescription), profiles::kNewsBundleIdentifier);

    writeRestrictions(std::nullopt);
    changeLocale("de_DE");
    // Waiting for the camera to be allowed again shows that the daemon has handled the change, so
    // the single read of the stored truth below comes late enough.
    EXPECT_TRUE(effectively(profiles::kFeatureCameraAllowed, Reader::kYes)) << daemonLog();
    EXPECT_TRUE(storedTruth().isNull());
}

}  // namespace
}  // namespace tavrind::testing

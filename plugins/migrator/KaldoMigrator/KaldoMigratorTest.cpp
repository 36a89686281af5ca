/*
 * Runs whole migrations against an in-process device and checks the preferences and files they
 * leave, next to a table test of compareVersions. A test sets the device properties, fills the
 * domains or files that the migration reads, calls run() and then reads the domains back through
 * the fixture. The state lives in the device's file tree, so tests that loop over cases wipe the
 * preferences folder before each case. Expectations cover keys that must be gone as well as values
 * that must be present.
 */
#include "plugins/migrator/KaldoMigrator/KaldoMigrator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/fs/DeviceRoot.h"
#include "platform/assistant/AssistantPreferences.h"
#include "platform/device/DeviceTestSupport.h"
#include "plugins/migrator/KaldoMigrator/VersionCompare.h"

namespace {

namespace fs = std::filesystem;
namespace assistant = platform::assistant;
using common::prefs::Preferences;

TEST(VersionCompare, NumericRunsCompareByValue) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    // "010.0" against "10.0" shows that leading zeros do not count, and "10.0" against "10.0.1"
    // that a version with further parts is the newer one.
    const Case cases[] = {{"10.0", "9.2", 1}, {"9.2", "9.2", 0}, {"8.2.1", "8.3", -1}, {"1.0", "8.3", -1},
                          {"10.0", "10.0.1", -1}, {"010.0", "10.0", 0}, {"3.2b", "3.2a", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const int result = compareVersions(c.a, c.b);
        // compareVersions promises only a sign, so the result is reduced to -1, 0 or 1 before the
        // check.
        EXPECT_EQ((result > 0) - (result < 0), c.sign);
    }
}

class KaldoMigratorTest : public platform::device::testing::InProcessDeviceTest {
protected:
    Preferences prefs(std::string_view domain) { return Preferences::forDomain(domain).value(); }
    std::optional<common::Value> internal(std::string_view key) { return prefs(assistant::kInternalDomain).copyValue(key); }
    std::optional<common::Value> backedUp(std::string_view key) { return prefs(assistant::kBackedUpDomain).copyValue(key); }
    void setDevice(const char* version, const char* deviceClass = "Watch", bool internalBuild = false) {
        // A failed ASSERT ends only this helper; the calling test carries on with the failure
        // recorded.
        ASSERT_TRUE(device_->setProperties(
            {{"ProductVersion", version}, {"DeviceClass", deviceClass}, {"InternalBuild", internalBuild}}));
    }
    void run() { EXPECT_TRUE(KaldoMigrator().performMigration()); }
};

TEST_F(KaldoMigratorTest, DictationRulesFireOnceWhenAMigrationCrossesTheirThreshold) {
    struct Case {
        const char* name;
        // Empty means that no version is stored, as before a first migration.
        std::optional<const char*> from;  // stored migration version
        const char* to;
        const char* deviceClass;
        bool dictationBefore;
        // Empty leaves the global key unset, which is a different case from false.
        std::optional<bool> globalSuppress;
        bool dictationAfter;
        std::optional<bool> suppressAfter;  // the assistant's own opt-in suppression
        bool globalKept;
    };
    // A rule fires when the stored version is below its threshold and the new one is not. From 9.0
    // to 10.1 crosses 10.0, so the global value moves into the assistant's store; from 8.0 to 9.2
    // does not, although "9.2" would sort after "10.0" as plain text.
    const Case cases[] = {
        {"first migration crosses both thresholds", std::nullopt, "10.1", "Watch", false, std::nullopt, true, false, false},
        {"from 9.0: only the 10.0 rule, which takes the global value", "9.0", "10.1", "Watch", false, true, false, true, false},
        {"the same version again changes nothing", "10.1", "10.1", "Watch", false, true, false, std::nullopt, true},
        {"numeric order: 9.2 has not reached 10.0", "8.0", "9.2", "Watch", false, false, true, std::nullopt, true},
        {"a suppressed opt-in keeps dictation off", "8.0", "9.2", "Watch", false, true, false, std::nullopt, true},
        {"a home speaker never dictates", "10.1", "10.1", assistant::kHomeSpeakerDeviceClass, true, std::nullopt, false, std::nullopt, false},
        {"set-top crossing 9.2", "9.0", "10.1", assistant::kSetTopDeviceClass, true, true, false, true, true},
        {"set-top again: only the opt-in suppression", "10.1", "10.1", assistant::kSetTopDeviceClass, true, std::nullopt, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one device. Without this wipe the suppression value left by the second
        // case would still be there in the third, which expects none.
        fs::remove_all(common::fs::hostPath("/private/var/mobile/Library/Preferences"));
        setDevice(c.to, c.deviceClass);
        auto internalStore = prefs(assistant::kInternalDomain);
        ASSERT_TRUE(internalStore.setValue(assistant::kAssistantEnabledKey, true));
        ASSERT_TRUE(internalStore.setValue(assistant::kDictationEnabledKey, c.dictationBefore));
        if (c.from) {
            ASSERT_TRUE(internalStore.setValue("KaldoMigrationVersion", *c.from));
        }
        auto global = prefs(common::prefs::kGlobalDomain);
        if (c.globalSuppress) {
            ASSERT_TRUE(global.setValue("UIKeyboardSupressDictationOptIn", *c.globalSuppress));
        }

        run();
        EXPECT_EQ(internal(assistant::kDictationEnabledKey), common::Value(c.dictationAfter));
        EXPECT_EQ(internal(assistant::kSuppressDictationOptInKey),
                  c.suppressAfter ? std::optional<common::Value>(*c.suppressAfter) : std::nullopt);
        // A key that was never set cannot be kept, so globalKept counts only for cases that set
        // globalSuppress.
        EXPECT_EQ(prefs(common::prefs::kGlobalDomain).copyValue("UIKeyboardSupressDictationOptIn").has_value(),
                  c.globalKept && c.globalSuppress.has_value());
        // The new version is stored whether or not a rule fired; the next migration is measured
        // against it.
        EXPECT_EQ(internal("KaldoMigrationVersion"), common::Value(c.to));
    }
}

TEST_F(KaldoMigratorTest, InternalKeysMoveToTheBackedUpStoreWithoutOverwriting) {
    setDevice("10.1");
    auto internalStore = prefs(assistant::kInternalDomain);
    ASSERT_TRUE(internalStore.setValue(assistant::kSessionLanguageKey, "fr-FR"));
    // The voice exists in both stores and the language only in the internal one, so one run shows
    // both the move and the refusal to overwrite.
    ASSERT_TRUE(internalStore.setValue(assistant::kOutputVoiceKey, "internal voice"));
    ASSERT_TRUE(prefs(assistant::kBackedUpDomain).setValue(assistant::kOutputVoiceKey, "backed-up voice"));
    // Without this the session language would be dropped after all, as for the disabled assistant
    // in the last test.
    ASSERT_TRUE(internalStore.setValue(assistant::kAssistantEnabledKey, true));
    run();
    EXPECT_EQ(backedUp(assistant::kSessionLanguageKey), common::Value("fr-FR"));
    EXPECT_EQ(backedUp(assistant::kOutputVoiceKey), common::Value("backed-up voice"));
    EXPECT_FALSE(internal(assistant::kSessionLanguageKey));
    EXPECT_FALSE(internal(assistant::kOutputVoiceKey));
}

TEST_F(KaldoMigratorTest, SpeakerModeIsDerivedFromTheOldSettings) {
    struct Case {
        const char* name;
        common::Dictionary backedUpBefore;
        long long mode;
    };
    // Each case sets at most one old key, so the table fixes what a key leads to but not which key
    // wins when several are set.
    const Case cases[] = {
        {"an existing mode stays", {{std::string(assistant::kUseDeviceSpeakerForTTSKey), 3}}, 3},
        {"respects mute", {{std::string(assistant::kRespectsSystemMuteKey), true}}, 1},
        {"ignores mute", {{std::string(assistant::kRespectsSystemMuteKey), false}}, 2},
        {"hands-free mode 2", {{std::string(assistant::kHandsFreeModeKey), 2}}, 3},
        {"other hands-free mode", {{std::string(assistant::kHandsFreeModeKey), 1}}, 2},
        {"nothing set", {}, 2},
    };
    setDevice("10.1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the mode derived for the previous case, which would otherwise be kept as an
        // existing one, and the stored migration version with it.
        fs::remove_all(common::fs::hostPath("/private/var/mobile/Library/Preferences"));
        auto store = prefs(assistant::kBackedUpDomain);
        for (const auto& [key, value] : c.backedUpBefore) ASSERT_TRUE(store.setValue(key, value));
        run();
        EXPECT_EQ(backedUp(assistant::kUseDeviceSpeakerForTTSKey), common::Value(c.mode));
    }
}

TEST_F(KaldoMigratorTest, VoiceLanguageLoggingAndOldFiles) {
    // On an internal build the speech logging key is carried over to the file logging key. The
    // last test shows that a customer build leaves it alone.
    setDevice("10.1", "Watch", /*internalBuild=*/true);
    ASSERT_TRUE(prefs(assistant::kBackedUpDomain).setValue(assistant::kLanguageCodeKey, "de-DE"));
    ASSERT_TRUE(prefs(assistant::kInternalDomain).setValue(assistant::kAssistantEnabledKey, true));
    ASSERT_TRUE(prefs(assistant::kLogPreferencesDomain).setValue("AFSpeechLoggingEnabled", true));
    ASSERT_TRUE(prefs("com.tamsor.kaldo.backedup.encrypted").setValue("Bootstrap Speech Identifier", "id"));
    const std::vector<fs::path> oldFiles{
        common::fs::hostPath("/private/var/mobile/Library/Caches/com.tamsor.kaldo.bundleservicecache.plist"),
        common::fs::hostPath("/private/var/mobile/Library/Caches/com.tamsor.kaldo.PresentationPluginCache.plist"),
        common::fs::hostPath("/private/var/mobile/Library/Preferences/com.tamsor.assistant.token.plist"),
        common::fs::hostPath("/private/var/mobile/Library/Kaldo/album.plist"),
        common::fs::hostPath("/private/var/mobile/Library/Assistant/NeurillBundleIDRegistry.plist"),
        common::fs::hostPath("/private/var/mobile/Library/Assistant/KaldoMetrics/m1"),
    };
    for (const auto& file : oldFiles) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "x";
    }
    // The loop above has already created this folder. The extra file checks that the cleanup takes
    // named items and not the whole folder.
    const fs::path kept = common::fs::hostPath("/private/var/mobile/Library/Assistant/Kept.plist");
    std::ofstream(kept) << "x";

    run();
    // No voice is stored beforehand, so the expected one follows from the language code.
    EXPECT_EQ(backedUp(assistant::kOutputVoiceKey), assistant::voiceInfo("de-DE", 0, true));
    EXPECT_EQ(internal(assistant::kVoiceServicesLanguageKey), common::Value("de-DE"));
    EXPECT_FALSE(prefs(assistant::kLogPreferencesDomain).copyValue("AFSpeechLoggingEnabled"));
    EXPECT_EQ(prefs(assistant::kLogPreferencesDomain).copyValue(assistant::kFileLoggingEnabledKey), common::Value(true));
    EXPECT_FALSE(prefs("com.tamsor.kaldo.backedup.encrypted").copyValue("Bootstrap Speech Identifier"));
    for (const auto& file : oldFiles) EXPECT_FALSE(fs::exists(file)) << file;
    EXPECT_FALSE(fs::exists(common::fs::hostPath("/private/var/mobile/Library/Assistant/KaldoMetrics")));
    EXPECT_TRUE(fs::exists(kept));
}

TEST_F(KaldoMigratorTest, ADisabledAssistantLosesItsSessionLanguage) {
    // The enabled key is never set in this test; its absence counts as disabled.
    setDevice("10.1");
    ASSERT_TRUE(prefs(assistant::kBackedUpDomain).setValue(assistant::kSessionLanguageKey, "fr-FR"));
    ASSERT_TRUE(prefs(assistant::kLogPreferencesDomain).setValue("AFSpeechLoggingEnabled", true));
    run();
    EXPECT_FALSE(backedUp(assistant::kSessionLanguageKey));
    EXPECT_TRUE(prefs(assistant::kLogPreferencesDomain).copyValue("AFSpeechLoggingEnabled"));  // customer build
}

}  // namespace

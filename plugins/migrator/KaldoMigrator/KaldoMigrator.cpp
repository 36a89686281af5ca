#include "plugins/migrator/KaldoMigrator/KaldoMigrator.h"

#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/Users.h"
#include "common/log/Log.h"
#include "platform/assistant/AssistantPreferences.h"
#include "plugins/migrator/KaldoMigrator/VersionCompare.h"

namespace {

namespace fs = std::filesystem;
namespace assistant = platform::assistant;
using common::prefs::Preferences;

constexpr common::Log kLog{"com.tamsor.kaldo", "Utility"};
constexpr std::string_view kMigrationVersionKey = "KaldoMigrationVersion";
constexpr std::string_view kSuppressDictationOptInKey = "UIKeyboardSupressDictationOptIn";

// Failed preference writes are only logged: the next run starts from what was stored.
void check(const common::Result<void>& result, const char* what) {
    if (!result) kLog.error("%{public}s failed: %@", what, result.error());
}

std::optional<Preferences> domain(std::string_view name) {
    auto preferences = Preferences::forDomain(name);
    if (!preferences) return std::nullopt;
    return std::move(*preferences);
}

bool boolOf(const std::optional<common::Value>& value) { return value && value->asBool() == true; }

// Whether a rule with this threshold fires on the migration from `from` to `to`.
bool crosses(const std::string& from, const std::string& to, std::string_view threshold) {
    return isOlderVersion(from, threshold) && !isOlderVersion(to, threshold);
}

void removeInMobileHome(std::initializer_list<const char*> components) {
    const auto mobile = common::fs::userNamed("mobile");
    fs::path path = common::fs::hostPath(mobile ? mobile->home : "/private/var/mobile");
    for (const char* component : components) path /= component;
    std::error_code ec;
    fs::remove_all(path, ec);
}

void removeIgnoringErrors(const char* devicePath) {
    std::error_code ec;
    fs::remove_all(common::fs::hostPath(devicePath), ec);
}

class Migration {
public:
    Migration(assistant::AssistantPreferences preferences, std::string from, std::string to)
        : prefs_(std::move(preferences)), from_(std::move(from)), to_(std::move(to)) {}

    void run() {
        internalToBackedUp();
        if (assistant::isInternalInstall()) logging();
        outputVoice();
        if (prefs_.assistantIsEnabled()) check(prefs_.synchronizeVoiceServicesLanguageCode(), "voice services language");
        if (!prefs_.assistantIsEnabled()) check(prefs_.resetSessionLanguage(), "session language reset");
        bootstrapSpeechId();
        dictation();
        if (assistant::isSetTop()) setTopDictation();
        audioFeedback();
        removeInMobileHome({"Library", "Caches", "com.tamsor.kaldo.bundleservicecache.plist"});
        removeInMobileHome({"Library", "Caches", "com.tamsor.kaldo.PresentationPluginCache.plist"});
        removeInMobileHome({"Library", "Preferences", "com.tamsor.assistant.token.plist"});
        removeIgnoringErrors("/var/mobile/Library/Kaldo/");
        removeIgnoringErrors("/var/mobile/Library/Assistant/NeurillBundleIDRegistry.plist");
        removeInMobileHome({"Library", "Assistant", "KaldoMetrics"});
    }

private:
    void internalToBackedUp() {
        bool copied = false, removed = false;
        for (std::string_view key : {assistant::kHandsFreeModeKey, assistant::kSessionLanguageKey, assistant::kOutputVoiceKey}) {
            auto value = prefs_.internal().copyValue(key);
            if (!value) continue;
            if (!prefs_.backedUp().copyValue(key)) {
                check(prefs_.backedUp().setValue(key, *value), "backed-up copy");
                copied = true;
            }
            check(prefs_.internal().removeValue(key), "internal removal");
            removed = true;
        }
        if (copied) check(prefs_.backedUp().synchronize(), "backed-up synchronise");
        if (removed) check(prefs_.internal().synchronize(), "internal synchronise");
    }

    void logging() {
        auto log = domain(assistant::kLogPreferencesDomain);
        if (!log) return;
        auto speechLogging = log->copyValue("AFSpeechLoggingEnabled");
        if (speechLogging) {
            check(log->removeValue("AFSpeechLoggingEnabled"), "speech logging removal");
            if (boolOf(speechLogging) && !prefs_.fileLoggingIsEnabled()) check(prefs_.setFileLoggingIsEnabled(true), "file logging");
        }
        check(log->synchronize(), "logging synchronise");
    }

    void outputVoice() {
        if (prefs_.outputVoice()) return;
        auto language = prefs_.languageCode();
        if (!language) return;
        const std::string voiceLanguage = assistant::outputVoiceLanguageForRecognitionLanguage(*language);
        check(prefs_.setOutputVoice(assistant::voiceInfo(voiceLanguage, 0, true)), "output voice");
        check(prefs_.backedUp().synchronize(), "backed-up synchronise");
    }

    void bootstrapSpeechId() {
        if (!prefs_.assistantIsEnabled()) return;
        auto encrypted = domain("com.tamsor.kaldo.backedup.encrypted");
        if (!encrypted || !encrypted->copyValue("Bootstrap Speech Identifier")) return;
        check(encrypted->removeValue("Bootstrap Speech Identifier"), "speech identifier removal");
        check(encrypted->synchronize(), "encrypted synchronise");
    }

    void dictation() {
        if (assistant::isHomeSpeaker()) {
            check(prefs_.setDictationIsEnabledLocal(false), "dictation off");
            check(prefs_.synchronize(), "synchronise");
            return;
        }
        auto anyApplication = domain(common::prefs::kGlobalDomain);
        if (crosses(from_, to_, "8.3") && !prefs_.dictationIsEnabled() &&
            !(anyApplication && boolOf(anyApplication->copyValue(kSuppressDictationOptInKey)))) {
            check(prefs_.setDictationIsEnabledLocal(prefs_.assistantIsEnabled()), "dictation");
            check(prefs_.synchronize(), "synchronise");
        }
        if (assistant::isSetTop() || !crosses(from_, to_, "10.0") || !anyApplication) return;
        const bool suppress = boolOf(anyApplication->copyValue(kSuppressDictationOptInKey));
        check(anyApplication->removeValue(kSuppressDictationOptInKey), "opt-in removal");
        check(anyApplication->synchronize(), "global synchronise");
        check(prefs_.setSuppressDictationOptInLocal(suppress), "suppress opt-in");
    }

    void setTopDictation() {
        if (crosses(from_, to_, "9.2")) check(prefs_.setDictationIsEnabledLocal(false), "dictation off");
        check(prefs_.setSuppressDictationOptInLocal(true), "suppress opt-in");
        check(prefs_.synchronize(), "synchronise");
    }

    void audioFeedback() {
        if (prefs_.backedUp().copyValue(assistant::kUseDeviceSpeakerForTTSKey)) {
            check(prefs_.setUseDeviceSpeakerForTTS(prefs_.useDeviceSpeakerForTTS()), "speaker mode");
            return;
        }
        long long mode = 2;
        if (auto respectsMute = prefs_.backedUp().copyValue(assistant::kRespectsSystemMuteKey)) {
            mode = boolOf(respectsMute) ? 1 : 2;
        } else if (auto handsFree = prefs_.backedUp().copyValue(assistant::kHandsFreeModeKey);
                   handsFree && handsFree->integer() && handsFree->integer()->bits == 2) {
            mode = 3;
        }
        check(prefs_.setUseDeviceSpeakerForTTS(mode), "speaker mode");
        check(prefs_.synchronize(), "synchronise");
    }

    assistant::AssistantPreferences prefs_;
    const std::string from_;
    const std::string to_;
};

}  // namespace

bool KaldoMigrator::performMigration() {
    auto preferences = assistant::AssistantPreferences::open();
    if (!preferences) {
        kLog.error("assistant preferences unavailable: %@", preferences.error());
        return true;
    }
    auto stored = preferences->internal().copyValue(kMigrationVersionKey);
    const std::string from = stored && stored->string() ? *stored->string() : "1.0";
    const std::string to = assistant::productVersion();
    kLog.info("%s Start Kaldo data migration from %{public}@ to %{public}@...", "-[KaldoMigrator performMigration]", from, to);

    auto internal = preferences->internal();
    Migration(std::move(*preferences), from, to).run();

    check(internal.setValue(kMigrationVersionKey, to), "migration version");
    check(internal.synchronize(), "internal synchronise");
    kLog.info("%s Finished Kaldo data migration from %{public}@ to %{public}@.", "-[KaldoMigrator performMigration]", from, to);
    return true;
}

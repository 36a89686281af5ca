#pragma once
// The voice assistant's preferences. Two stores, each a preference domain of the mobile user:
// the internal store (this device only) and the backed-up store (carried in backups); the
// settings object reads and writes keys of both. Device facts come from the device's
// properties: "ProductVersion", "InternalBuild" and "DeviceClass" (kHomeSpeakerDeviceClass,
// kSetTopDeviceClass).

#include <optional>
#include <string>
#include <string_view>

#include "common/core/Result.h"
#include "common/prefs/Preferences.h"
#include "common/value/Value.h"

namespace platform::assistant {

inline constexpr std::string_view kInternalDomain = "com.tamsor.kaldo";
inline constexpr std::string_view kBackedUpDomain = "com.tamsor.kaldo.backedup";
inline constexpr std::string_view kLogPreferencesDomain = "com.tamsor.kaldo.logging";

inline constexpr std::string_view kHandsFreeModeKey = "Hands Free Mode";
inline constexpr std::string_view kSessionLanguageKey = "Session Language";
inline constexpr std::string_view kOutputVoiceKey = "Output Voice";
inline constexpr std::string_view kUseDeviceSpeakerForTTSKey = "Use Device Speaker For TTS";
inline constexpr std::string_view kRespectsSystemMuteKey = "Respects System Mute";
// Keys of the settings object.
inline constexpr std::string_view kAssistantEnabledKey = "Assistant Enabled";         // internal
inline constexpr std::string_view kDictationEnabledKey = "Dictation Enabled";         // internal
inline constexpr std::string_view kSuppressDictationOptInKey = "Suppress Dictation Opt In";  // internal
inline constexpr std::string_view kLanguageCodeKey = "Kaldo Language Code";           // backed up
inline constexpr std::string_view kVoiceServicesLanguageKey = "Voice Services Language Code";  // internal
inline constexpr std::string_view kFileLoggingEnabledKey = "File Logging Enabled";   // logging domain

inline constexpr const char* kHomeSpeakerDeviceClass = "HomeSpeaker";
inline constexpr const char* kSetTopDeviceClass = "SetTopBox";

// The running system's product version; "" when the device cannot say.
std::string productVersion();
bool isInternalInstall();
// The device kinds with rules of their own: a home speaker has no dictation; a set-top box
// asks before using dictation.
bool isHomeSpeaker();
bool isSetTop();

// The output voice for a recognition language (the same language for every supported one).
std::string outputVoiceLanguageForRecognitionLanguage(std::string_view language);
// A voice description as the stores keep it.
common::Value voiceInfo(std::string_view languageCode, int gender, bool isCustom);

// Both stores and the settings on them. Writes go to the domain files at once; synchronize()
// rereads them.
class AssistantPreferences {
public:
    static common::Result<AssistantPreferences> open();

    common::prefs::Preferences& internal() { return internal_; }
    common::prefs::Preferences& backedUp() { return backedUp_; }

    bool assistantIsEnabled() const;
    bool dictationIsEnabled() const;
    common::Result<void> setDictationIsEnabledLocal(bool enabled);
    common::Result<void> setSuppressDictationOptInLocal(bool suppress);
    // 0 when unset.
    long long useDeviceSpeakerForTTS() const;
    common::Result<void> setUseDeviceSpeakerForTTS(long long mode);
    bool fileLoggingIsEnabled() const;
    common::Result<void> setFileLoggingIsEnabled(bool enabled);
    std::optional<common::Value> outputVoice() const;
    common::Result<void> setOutputVoice(common::Value voice);
    std::optional<std::string> languageCode() const;
    // Voice services speak the assistant's language.
    common::Result<void> synchronizeVoiceServicesLanguageCode();
    common::Result<void> resetSessionLanguage();
    common::Result<void> synchronize();

private:
    AssistantPreferences(common::prefs::Preferences internal, common::prefs::Preferences backedUp,
                         common::prefs::Preferences logging)
        : internal_(std::move(internal)), backedUp_(std::move(backedUp)), logging_(std::move(logging)) {}
    common::prefs::Preferences internal_;
    common::prefs::Preferences backedUp_;
    common::prefs::Preferences logging_;
};

}  // namespace platform::assistant

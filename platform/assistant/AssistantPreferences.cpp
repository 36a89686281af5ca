/*
 * Keeps the assistant's settings in three preference domains and answers a few questions about the
 * device from its properties. open() obtains the three handles, and each getter or setter then
 * works on the one that holds its key, while synchronize() goes through them all. Values that are
 * missing or of the wrong type are not reported as errors by the getters: they read as false, zero
 * or empty.
 */
#include "platform/assistant/AssistantPreferences.h"

#include "platform/device/Device.h"

namespace platform::assistant {

namespace {

// Drops the error, so callers cannot tell a failed lookup from a missing property.
std::optional<common::Value> deviceProperty(const char* key) {
    auto value = device::Device::shared().property(key);
    if (!value) return std::nullopt;
    return *value;
}

bool boolIn(const common::prefs::Preferences& preferences, std::string_view key) {
    auto value = preferences.copyValue(key);
    return value && value->asBool() == true;
}

}  // namespace

// An empty string means that the version is unknown or not stored as text.
std::string productVersion() {
    auto version = deviceProperty("ProductVersion");
    return version && version->string() ? *version->string() : std::string();
}

// A property that cannot be read counts as not internal.
bool isInternalInstall() {
    auto internal = deviceProperty("InternalBuild");
    return internal && internal->asBool() == true;
}

bool isHomeSpeaker() {
    auto kind = deviceProperty("DeviceClass");
    return kind && kind->stringOr("") == kHomeSpeakerDeviceClass;
}

bool isSetTop() {
    auto kind = deviceProperty("DeviceClass");
    return kind && kind->stringOr("") == kSetTopDeviceClass;
}

// The voice language is the recognition language unchanged: "en-AU" gives "en-AU". The result is a
// copy and may outlive the view passed in.
std::string outputVoiceLanguageForRecognitionLanguage(std::string_view language) { return std::string(language); }

common::Value voiceInfo(std::string_view languageCode, int gender, bool isCustom) {
    return common::Dictionary{{"LanguageCode", languageCode}, {"Gender", gender}, {"IsCustom", isCustom}};
}

// All or nothing: the first domain that fails to open ends the call with its error.
common::Result<AssistantPreferences> AssistantPreferences::open() {
    TRY_ASSIGN(auto internal, common::prefs::Preferences::forDomain(kInternalDomain));
    TRY_ASSIGN(auto backedUp, common::prefs::Preferences::forDomain(kBackedUpDomain));
    TRY_ASSIGN(auto logging, common::prefs::Preferences::forDomain(kLogPreferencesDomain));
    return AssistantPreferences(std::move(internal), std::move(backedUp), std::move(logging));
}

bool AssistantPreferences::assistantIsEnabled() const { return boolIn(internal_, kAssistantEnabledKey); }
bool AssistantPreferences::dictationIsEnabled() const { return boolIn(internal_, kDictationEnabledKey); }

common::Result<void> AssistantPreferences::setDictationIsEnabledLocal(bool enabled) {
    return internal_.setValue(kDictationEnabledKey, enabled);
}

common::Result<void> AssistantPreferences::setSuppressDictationOptInLocal(bool suppress) {
    return internal_.setValue(kSuppressDictationOptInKey, suppress);
}

// An unset or non-integer value gives 0, so it looks the same as a stored 0.
long long AssistantPreferences::useDeviceSpeakerForTTS() const {
    auto value = backedUp_.copyValue(kUseDeviceSpeakerForTTSKey);
    const common::Integer* mode = value ? value->integer() : nullptr;
    return mode ? static_cast<long long>(mode->bits) : 0;
}

common::Result<void> AssistantPreferences::setUseDeviceSpeakerForTTS(long long mode) {
    return backedUp_.setValue(kUseDeviceSpeakerForTTSKey, common::Value(mode));
}

bool AssistantPreferences::fileLoggingIsEnabled() const { return boolIn(logging_, kFileLoggingEnabledKey); }

common::Result<void> AssistantPreferences::setFileLoggingIsEnabled(bool enabled) {
    return logging_.setValue(kFileLoggingEnabledKey, enabled);
}

// Returned as stored, with no check of its shape.
std::optional<common::Value> AssistantPreferences::outputVoice() const { return backedUp_.copyValue(kOutputVoiceKey); }

common::Result<void> AssistantPreferences::setOutputVoice(common::Value voice) {
    return backedUp_.setValue(kOutputVoiceKey, std::move(voice));
}

// An empty string counts as unset, so synchronizeVoiceServicesLanguageCode() removes its copy for
// it and does not write an empty one.
std::optional<std::string> AssistantPreferences::languageCode() const {
    auto value = backedUp_.copyValue(kLanguageCodeKey);
    if (!value || !value->string() || value->string()->empty()) return std::nullopt;
    return *value->string();
}

// Copies the language from the backed-up domain to the internal one. With no language set the copy
// is removed, since otherwise the previous language would stay behind.
common::Result<void> AssistantPreferences::synchronizeVoiceServicesLanguageCode() {
    auto language = languageCode();
    if (!language) return internal_.removeValue(kVoiceServicesLanguageKey);
    return internal_.setValue(kVoiceServicesLanguageKey, *language);
}

common::Result<void> AssistantPreferences::resetSessionLanguage() { return backedUp_.removeValue(kSessionLanguageKey); }

// Stops at the first failure. If the backed-up domain fails, the internal one has already been
// synchronized and the logging one is not attempted.
common::Result<void> AssistantPreferences::synchronize() {
    TRY(internal_.synchronize());
    TRY(backedUp_.synchronize());
    return logging_.synchronize();
}

}  // namespace platform::assistant

#include "JobWindowLog.h"

#include <time.h>

#include <memory>

#include "common/core/Time.h"
#include "common/prefs/Preferences.h"
#include "platform/notify/Notify.h"

extern "C" {
const char* const kZADPluginIdentifier = "com.tamsor.JobWindowPlugin";
const char* const kZADLogToFileKey = "logToFile";
const char* const kZADLogToConsoleKey = "logToConsole";
const char* const kZADLoggingSettingsDidChangeNotification = "ZADLoggingSettingsDidChangeNotification";
const char* const kZADFileLogFacility = "com.tamsor.BackgroundTaskAgent.file";
const char* const kZADConsoleLogFacility = "com.tamsor.BackgroundTaskAgent.console";
}

namespace jobwindow {

namespace logging {
std::atomic<bool> gChannelsOpen = false, gLogToFile = false, gLogToConsole = false;
}

namespace {

std::optional<bool> boolSetting(const common::prefs::Preferences& prefs, const char* key) {
    auto value = prefs.copyValue(key);
    return value ? value->asBool() : std::nullopt;
}

}  // namespace

void readLoggingSettings() {
    auto prefs = common::prefs::Preferences::forDomain(kZADPluginIdentifier, common::prefs::User::Mobile);
    if (!prefs) return;
    (void)prefs->synchronize();
    if (auto toFile = boolSetting(*prefs, kZADLogToFileKey)) {
        const bool wasOn = logging::gLogToFile.exchange(*toFile);
        if (*toFile && !wasOn) kLogControl.notice("%{public}s", kCheckpointCommand);
    }
    if (auto toConsole = boolSetting(*prefs, kZADLogToConsoleKey)) logging::gLogToConsole = *toConsole;
}

void initializeLogging() {
    // Lives for the process, as the channels do.
    static platform::Queue settingsQueue = platform::Queue::serial("com.tamsor.JobWindowPlugin.settings");
    static std::unique_ptr<platform::notify::Registration> registration;
    if (auto registered = platform::notify::registerHandler(kZADLoggingSettingsDidChangeNotification, settingsQueue,
                                                            [] { readLoggingSettings(); }))
        registration = std::make_unique<platform::notify::Registration>(std::move(*registered));
    else
        kConsoleChannel.error("Could not observe %{public}s: %@", kZADLoggingSettingsDidChangeNotification, registered.error());
    readLoggingSettings();
    logging::gChannelsOpen = true;
}

void resetLoggingForTesting() {
    logging::gChannelsOpen = false;
    logging::gLogToFile = false;
    logging::gLogToConsole = false;
}

std::string stringFromCFAbsoluteTime(double absoluteTime) {
    const auto seconds = static_cast<time_t>(common::referenceToUnix(absoluteTime));
    struct tm local {};
    char text[32] = "";
    if (!localtime_r(&seconds, &local) || strftime(text, sizeof text, "%Y-%m-%d %X %z", &local) == 0) return "";
    return text;
}

}  // namespace jobwindow

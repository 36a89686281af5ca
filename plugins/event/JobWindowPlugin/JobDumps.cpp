/*
 * Builds readable text from a device state or a job and hands it to the log. Each dump is
 * assembled in one string through appendf() and then logged whole, so its lines stay together. The
 * printing functions return before formatting anything when logging is off, while jobDescription()
 * builds its text regardless.
 */
#include "JobDumps.h"

#include <cstdarg>
#include <cstdio>

#include "platform/events/BackgroundTaskAgentKeys.h"
#include "JobDescriptor.h"
#include "JobWindowLog.h"

namespace jobwindow {

namespace {

// Formats twice: once without a buffer to learn the length, then into the string. The attribute
// lets the compiler check direct calls against their format.
__attribute__((format(printf, 2, 3))) void appendf(std::string& out, const char* format, ...) {
    va_list args, again;
    va_start(args, format);
    // The measuring pass uses up the first argument list, so the writing pass needs its own copy.
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // A negative length is a formatting error and zero is empty text; either way the string stays
    // as it was.
    if (n > 0) {
        const std::size_t at = out.size();
        // vsnprintf also writes a terminating null, so one extra byte is made and then cut off.
        // Adding 5 characters to 20 grows the string to 26 and leaves 25.
        out.resize(at + static_cast<std::size_t>(n) + 1);
        std::vsnprintf(out.data() + at, static_cast<std::size_t>(n) + 1, format, again);
        out.resize(at + static_cast<std::size_t>(n));
    }
    va_end(again);
}

}  // namespace

void printCurrentDeviceState(const CurrentDeviceState& state) {
    if (!anyLogSwitchOn()) return;
    std::string text = "CurrentDeviceState = {\n";
    appendf(text, "    currentTime               = %s;\n", stringFromCFAbsoluteTime(state.currentTime).c_str());
    appendf(text, "    currentBatteryLevel       = %.1f;\n", state.currentBatteryLevel);
    appendf(text, "    currentScreenBlankedTime  = %.1f;\n", state.currentScreenBlankedTime);
    appendf(text, "    currentPowerPluggedinTime = %.1f;\n", state.currentPowerPluggedinTime);
    appendf(text, "    isInVoiceCall             = %d;\n", state.isInVoiceCall);
    appendf(text, "    isRoaming                 = %d;\n", state.isRoaming);
    appendf(text, "    primaryLinkQuality        = %d;\n", state.primaryLinkQuality);
    appendf(text, "    primaryLinkIsCellular     = %d;\n", state.primaryLinkIsCellular);
    logNotice("%{public}s}", text);
}

// Keys that are absent leave no entry. The text ends without its closing brace, which printJob()
// adds.
std::string jobDescription(const common::Value& job, std::uint64_t token, const std::optional<std::string>& eventName,
                           const char* prefix, bool withStatus) {
    std::string text;
    appendf(text, "%s\n(%s, %llu) = {\n", prefix, clientNameOf(job).c_str(), static_cast<unsigned long long>(token));
    if (eventName) appendf(text, "--- Job Name = %s\n", eventName->c_str());
    text += "--- Job Requirements ---------\n";
    // The formats reach these helpers as variables, so each must be matched by hand to the type
    // its helper passes: text, int, long long or double.
    auto time = [&](const char* key, const char* format) {
        if (auto t = job.doubleAt(key)) appendf(text, format, stringFromCFAbsoluteTime(*t).c_str());
    };
    auto flag = [&](const char* key, const char* format) {
        if (auto b = job.boolAt(key)) appendf(text, format, static_cast<int>(*b));
    };
    auto integer = [&](const char* key, const char* format) {
        if (auto i = job.int64At(key)) appendf(text, format, static_cast<long long>(*i));
    };
    auto number = [&](const char* key, const char* format) {
        if (auto d = job.doubleAt(key)) appendf(text, format, *d);
    };
    time(kBackgroundTaskAgentJobWindowStartTime, "    StartTime              = %s;\n");
    time(kBackgroundTaskAgentJobWindowEndTime, "    EndTime                = %s;\n");
    // A format without a line break lets the next entry continue on the same line.
    flag(kBackgroundTaskAgentJobWindowAdjustTime, "    AdjustTime             = %3d;");
    flag(kBackgroundTaskAgentNetworkRequired, "    NetworkRequired        = %3d;");
    flag(kBackgroundTaskAgentCellularAllowed, "    CellularAllowed        = %3d;\n");
    flag(kBackgroundTaskAgentAllowedDuringVoiceCall, "    allowedDuringVoiceCall = %3d;");
    flag(kBackgroundTaskAgentAllowedDuringRoaming, "    allowedDuringRoaming   = %3d;");
    integer(kBackgroundTaskAgentPowerOptLevel, "    PowerOptLevel          = %3lld;\n");
    number(kBackgroundTaskAgentScreenBlankedTime, "    ScreenBlankedTime      = %.1f;");
    number(kBackgroundTaskAgentPowerPluggedinTime, "    PowerPluggedinTime     = %.1f;");
    number(kBackgroundTaskAgentRequiredBatteryLevel, "    RequiredBatteryLevel   = %.1f;\n");
    if (withStatus) {
        text += "\n--- Status Info --------------\n";
        integer(kBackgroundTaskAgentJobStatus, "    JobStatus              = %3lld;");
        flag(kBackgroundTaskAgentJobExpired, "    JobExpired             = %3d;");
        flag(kBackgroundTaskAgentJobStatusNetwork, "    JobStatusNetwork       = %3d;\n");
        flag(kBackgroundTaskAgentJobStatusScreenBlanked, "    JobStatusScreenBlanked = %3d;");
        flag(kBackgroundTaskAgentJobStatusPowerPluggedin, "    JobStatusPowerPluggedin= %3d;");
    }
    return text;
}

void printJob(const common::Value& job, std::uint64_t token, const std::optional<std::string>& eventName,
              const char* prefix, common::log::Level level, bool withStatus) {
    if (!anyLogSwitchOn() || !logging::gChannelsOpen) return;
    const std::string text = jobDescription(job, token, eventName, prefix, withStatus);
    using common::log::Level;
    // An error goes to the console even when only the file switch is on. Debug and info messages
    // are written there at the default level, while the file channel keeps the level it was given.
    if (logging::gLogToConsole || level == Level::Error)
        kConsoleChannel.write(level == Level::Debug || level == Level::Info ? Level::Default : level, "%{public}s\n}", text);
    if (logging::gLogToFile) kFileChannel.write(level, "%{public}s\n}", text);
}

}  // namespace jobwindow

/*
 * Pairs a log handle with a log store and hides private values behind hashes while one
 * process-wide switch is on. The switch starts on, so values are hidden even before the first
 * facility is made. makeLogFacility() sets it anew from preferences or the device, so the latest
 * call decides for the whole process, whatever its subsystem.
 */
#include "daemons/contactferryd/toolkit/LogFacility.h"

#include <atomic>
#include <cstdio>

#include "common/core/StringHash.h"
#include "common/prefs/Preferences.h"
#include "platform/device/Device.h"

namespace contactferryd::toolkit {

namespace {

std::atomic<bool> obfuscating{true};

bool deviceFlag(const char* key) {
    auto value = platform::device::Device::shared().property(key);
    return value && value->asBool().value_or(false);
}

}  // namespace

bool isInternalDevice() {
    static const bool internal = deviceFlag("InternalBuild") || deviceFlag("InternalDebugging");
    return internal;
}

void setObfuscate(bool on) { obfuscating = on; }

bool isObfuscating() { return obfuscating; }

NDTLogFacility makeLogFacility(std::string_view subsystem, std::string_view category) {
    NDTLogFacility facility{common::Log(subsystem, category),
                            std::make_shared<NDTSQLogging>(std::string(subsystem), std::string(category))};
    facility.store->setTrimAmount(30000);
    facility.store->setTrimProbabilityDenominator(1000);
    auto prefs = common::prefs::Preferences::forDomain(std::string(subsystem));
    auto chosen = prefs ? prefs->copyValue("Obfuscate") : std::nullopt;
    auto on = chosen ? chosen->asBool() : std::nullopt;
    setObfuscate(on ? *on : !isInternalDevice());
    return facility;
}

std::string NDTObfuscate(std::string_view text) {
    if (!obfuscating) return std::string(text);
    if (text.empty()) return "[VOID]";
    // Brackets, eight digits and the terminator take 11 of the 16 bytes.
    char hashed[16];
    std::snprintf(hashed, sizeof hashed, "[%08x]", common::stringHash32(text));
    return hashed;
}

std::optional<std::string> NDTObfuscate(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return NDTObfuscate(std::string_view(*text));
}

std::string NDTObfuscate(std::int64_t number) { return NDTObfuscate(std::string_view(std::to_string(number))); }

}  // namespace contactferryd::toolkit

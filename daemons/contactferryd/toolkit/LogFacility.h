#pragma once
// The daemon's log facilities: a handle of the unified log paired with a log store (attached to
// no file unless one is made for it), and the process's obfuscation of private values.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/log/Log.h"
#include "daemons/contactferryd/toolkit/SQLogging.h"

namespace contactferryd::toolkit {

struct NDTLogFacility {
    common::Log log;
    std::shared_ptr<NDTSQLogging> store;
};

// The facility of (subsystem, category); both must live as long as the facility. Sets the
// obfuscation switch again: the boolean "Obfuscate" of the subsystem's preferences, or when it
// is not set, on exactly on devices that are not internal.
NDTLogFacility makeLogFacility(std::string_view subsystem, std::string_view category);
void setObfuscate(bool on);
bool isObfuscating();
// "InternalBuild" or "InternalDebugging" of the device; asked once per process.
bool isInternalDevice();

// A private value as a log line may show it: itself with obfuscation off; otherwise "[%08x]"
// of its text's 32-bit hash (common/core/StringHash.h), "[VOID]" for empty text.
std::string NDTObfuscate(std::string_view text);
inline std::string NDTObfuscate(const char* text) { return NDTObfuscate(std::string_view(text)); }
inline std::string NDTObfuscate(const std::string& text) { return NDTObfuscate(std::string_view(text)); }
std::optional<std::string> NDTObfuscate(const std::optional<std::string>& text);
std::string NDTObfuscate(std::int64_t number);

}  // namespace contactferryd::toolkit

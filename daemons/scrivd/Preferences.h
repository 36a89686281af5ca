#pragma once
// The logging preferences the daemon keeps for every process: the preference files that
// privileged clients store and delete, the two switches read from the system logging file,
// the watched "Subsystems" directories, and the preferences cache compiled from them, mapped
// read-only and shared with every logging client through the firehose server.

#include <string>

#include "common/value/Value.h"

namespace scrivd {

inline constexpr const char* kPreferencesChangedNotification = "com.tamsor.system.logging.prefschanged";

// 1 the preferences directory itself, 2 its "Processes", 3 its "Subsystems".
inline constexpr int kPrefsTypeMinimum = 1, kPrefsTypeMaximum = 3;
// A name that stays inside its directory: no "/", not "." or "..".
bool prefsNameUsable(const std::string& name);

// The system logging file's switches into the diagnostic flags and the preference logging flag.
void prefsLoadEnableFlags();
// Whether the device logs by preference (a development build, or "Enable-Logging").
bool prefsLoggingEnabled();

// Admin operations 2 to 4; the caller checked the type, the name and the data. A status: 0 or
// an error number.
int prefsSet(int type, const std::string& name, const common::Bytes& data);
int prefsReset(int type, const std::string& name);
int prefsResetType(int type);

// At start-up: watches the three "Subsystems" directories and builds the first cache.
void prefsWatchStart();

}  // namespace scrivd

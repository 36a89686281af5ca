#pragma once
// The logging call of the daemon, its wrapper and the migrators: the caller's name, a numeric
// level and a format in the system's log syntax.
//
//   platform::migration::migrationLog("KaldoMigrator", 5, "migrated %d items", count);

#include <string>
#include <string_view>
#include <utility>

#include "common/log/Log.h"

namespace platform::migration {

inline constexpr int kLogLevelError = 3;
inline constexpr int kLogLevelNotice = 5;
inline constexpr int kLogLevelInfo = 6;
inline constexpr int kLogLevelDebug = 7;

inline constexpr common::Log kMigrationLog{"com.tamsor.migration", "migration"};

// 3 error, 5 notice, 6 info, 7 debug; the others follow the syslog priorities.
common::log::Level migrationLogLevel(int level);

// The caller's name prefixes the message; it is the program's own text, so it stays public.
std::string migrationLogFormat(std::string_view caller, const char* format);

template <class... Args>
void migrationLog(std::string_view caller, int level, const char* format, Args&&... args) {
    const common::log::Level mapped = migrationLogLevel(level);
    if (!kMigrationLog.enabled(mapped)) return;
    const std::string prefixed = migrationLogFormat(caller, format);
    kMigrationLog.write(mapped, prefixed.c_str(), std::forward<Args>(args)...);
}

}  // namespace platform::migration

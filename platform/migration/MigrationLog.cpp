#include "platform/migration/MigrationLog.h"

namespace platform::migration {

common::log::Level migrationLogLevel(int level) {
    return common::log::levelForSyslogPriority(level);
}

std::string migrationLogFormat(std::string_view caller, const char* format) {
    std::string prefixed;
    for (char c : caller) {
        prefixed += c;
        if (c == '%') prefixed += '%';  // a caller name is text, never a conversion
    }
    prefixed += ": ";
    prefixed += format;
    return prefixed;
}

}  // namespace platform::migration

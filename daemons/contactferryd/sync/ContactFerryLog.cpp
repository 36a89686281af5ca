/*
 * Hands the daemon its loggers, each built on the first call of its function and shared by later
 * callers. The references point at function statics, so callers may keep them.
 */
#include "daemons/contactferryd/sync/ContactFerryLog.h"

#include "daemons/contactferryd/toolkit/LogFacility.h"

namespace contactferryd {

namespace {
constexpr std::string_view kSubsystem = "com.tamsor.contactferry";
}  // namespace

// Each facility sets the process's obfuscation switch as it is made.
const common::Log& generalLog() {
    static const toolkit::NDTLogFacility facility = toolkit::makeLogFacility(kSubsystem, "ridar");
    return facility.log;
}

const common::Log& syncErrorLog() {
    static const toolkit::NDTLogFacility facility = toolkit::makeLogFacility(kSubsystem, "cs");
    return facility.log;
}

const common::Log& performanceLog() {
    static const toolkit::NDTLogFacility facility = toolkit::makeLogFacility(kSubsystem, "performance");
    return facility.log;
}

const common::Log& regionalLog() {
    // Built directly rather than through makeLogFacility, so this call doesn't run the setup the
    // other three share.
    static const common::Log log{"com.tamsor.contactferry", "ridar.contactsync"};
    return log;
}

}  // namespace contactferryd

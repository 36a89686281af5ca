#include "daemons/contactferryd/sync/ContactFerryLog.h"

namespace contactferryd {

const common::Log& generalLog() {
    static const common::Log log{"com.tamsor.contactferry", "ridar"};
    return log;
}

const common::Log& syncErrorLog() {
    static const common::Log log{"com.tamsor.contactferry", "cs"};
    return log;
}

const common::Log& performanceLog() {
    static const common::Log log{"com.tamsor.contactferry", "performance"};
    return log;
}

const common::Log& regionalLog() {
    static const common::Log log{"com.tamsor.contactferry", "ridar.contactsync"};
    return log;
}

}  // namespace contactferryd

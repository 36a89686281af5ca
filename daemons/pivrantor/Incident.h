#pragma once
// One failure of a plug-in run, as the statistics and the failure report count it, or a
// precautionary stackshot of a long run (never counted). Immutable once made.

#include <optional>
#include <string>

#include "common/value/Value.h"
#include "platform/migration/PluginFileSystemRep.h"

namespace pivrantor {

enum class IncidentKind : unsigned {
    PrecautionaryStackshot = 0,
    ReturnedFalse = 1,
    Crashed = 2,  // after its retries
    Watchdog = 3,  // killed on time-out
};

struct Incident {
    IncidentKind kind;
    std::optional<platform::migration::PluginFileSystemRep> responsiblePluginRep;
    std::string details;
    common::Date date;

    // Stamped with the current date.
    static Incident make(IncidentKind kind, std::optional<platform::migration::PluginFileSystemRep> rep,
                         std::string details);
};

}  // namespace pivrantor

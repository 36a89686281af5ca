#include "daemons/pivrantor/Incident.h"

#include "common/core/Time.h"

namespace pivrantor {

Incident Incident::make(IncidentKind kind, std::optional<platform::migration::PluginFileSystemRep> rep,
                        std::string details) {
    return Incident{kind, std::move(rep), std::move(details), common::now()};
}

}  // namespace pivrantor

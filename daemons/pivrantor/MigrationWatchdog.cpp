#include "daemons/pivrantor/MigrationWatchdog.h"

#include <chrono>

#include "daemons/pivrantor/Diagnostics.h"
#include "platform/migration/MigrationLog.h"

namespace pivrantor {

namespace {
constexpr auto kLeeway = std::chrono::seconds(10);
}

MigrationWatchdog::MigrationWatchdog(std::string migrationPluginDescription, platform::Queue queue, Stackshot stackshot)
    : migrationPluginDescription_(std::move(migrationPluginDescription)),
      stackshot_(std::move(stackshot)),
      timer_(std::move(queue)) {
    // The timer lives no longer than this object: cancel() in the destructor ends its runs.
    timer_.setHandler([this] { fire(); });
    timer_.schedule(platform::Deadline::after(std::chrono::seconds(secondsBeforeNextStackshot_)),
                    platform::Duration::zero(), kLeeway);
}

MigrationWatchdog::~MigrationWatchdog() { cancel(); }

void MigrationWatchdog::resume() { timer_.activate(); }

void MigrationWatchdog::cancel() {
    if (!timer_.isCancelled()) timer_.cancel();
}

void MigrationWatchdog::fire() {
    stackshot_(migrationPluginDescription_);
    secondsBeforeNextStackshot_ *= 4;
    timer_.schedule(platform::Deadline::after(std::chrono::seconds(secondsBeforeNextStackshot_)),
                    platform::Duration::zero(), kLeeway);
}

void MigrationWatchdog::takePrecautionaryStackshot(const std::string& pluginDescription) {
    using namespace platform::migration;
    migrationLog("VPMigrationWatchdog", kLogLevelError,
                 "Taking a PRECAUTIONARY stackshot in case migration is hung or deadlocked. Plugin: %{public}s",
                 pluginDescription);
    const Incident incident = Incident::make(
        IncidentKind::PrecautionaryStackshot, std::nullopt,
        "PRECAUTIONARY stackshot - migration might be hung or deadlocked. Plugin: " + pluginDescription);
    captureDiagnosticsForIncident(incident, Capture::Asynchronous);
}

}  // namespace pivrantor

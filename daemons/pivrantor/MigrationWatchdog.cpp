#include "daemons/pivrantor/MigrationWatchdog.h"

#include <chrono>

#include "daemons/pivrantor/Diagnostics.h"
#include "platform/migration/MigrationLog.h"

namespace pivrantor {

namespace {
constexpr auto kLeeway = std::chrono::seconds(10);
}

MigrationWatchdog::MigrationWatchdog(std::string migrationPluginDescription, platform::Queue queue, Stackshot stackshot)
    : state_(std::make_shared<State>(State{std::move(migrationPluginDescription), std::move(stackshot),
                                           platform::Timer(std::move(queue)), kFirstStackshotSeconds})) {
    // The handler holds the state; cancel() releases it and breaks the cycle.
    state_->timer.setHandler([state = state_] { state->fire(); });
    state_->timer.schedule(platform::Deadline::after(std::chrono::seconds(kFirstStackshotSeconds)),
                           platform::Duration::zero(), kLeeway);
}

MigrationWatchdog::~MigrationWatchdog() { cancel(); }

void MigrationWatchdog::resume() { state_->timer.activate(); }

void MigrationWatchdog::cancel() {
    if (!state_->timer.isCancelled()) state_->timer.cancel();
}

void MigrationWatchdog::State::fire() {
    stackshot(migrationPluginDescription);
    secondsBeforeNextStackshot *= 4;
    timer.schedule(platform::Deadline::after(std::chrono::seconds(secondsBeforeNextStackshot)), platform::Duration::zero(),
                   kLeeway);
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

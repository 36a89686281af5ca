#include "daemons/pivrantor/PivrantPlugin.h"

#include <chrono>
#include <memory>

#include "daemons/pivrantor/Diagnostics.h"
#include "platform/device/Device.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/migration/MigrationEnvironment.h"
#include "platform/migration/MigrationLog.h"
#include "platform/migration/PluginWrapperConnection.h"

namespace pivrantor {

using namespace platform::migration;

namespace {

constexpr std::string_view kPivrantPluginCaller = "PivrantPlugin";

enum class Outcome { Pending, WatchdogFired, Completed };

// What one attempt's timer and completion decide; touched only on the attempt's serial queue,
// so the first outcome needs no lock.
struct Attempt {
    Outcome outcome = Outcome::Pending;
    std::optional<Incident> incident;
    bool needsRetry = false;
    platform::Semaphore finished;
};

std::string formatSeconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

bool isInternalBuild() {
    auto internal = platform::device::Device::shared().property("InternalBuild");
    return internal && internal->asBool().value_or(false);
}

}  // namespace

std::string PivrantPlugin::additionalDescription() const { return rep_ ? rep_->name : "<absent plugin>"; }

std::string PivrantPlugin::description() const {
    std::string parts = additionalDescription();
    if (isUserAgnostic_) parts += parts.empty() ? "user-agnostic" : ", user-agnostic";
    return parts.empty() ? identifier_ : identifier_ + " (" + parts + ")";
}

bool PivrantPlugin::shouldWatchdogPluginsAfterTimeout() {
    static const bool watchdog = [] {
        auto environment = MigrationEnvironment::open();
        return !environment || environment->watchdogPluginsAfterTimeout();
    }();
    return watchdog;
}

std::optional<Incident> PivrantPlugin::performMigrationWithContext(const common::Value& context) const {
    for (int attempt = 1; attempt <= kMaximumAttempts; ++attempt) {
        if (attempt > 1)
            migrationLog(kPivrantPluginCaller, kLogLevelError, "Will retry out-of-process execution for %{public}s", description());
        bool needsRetry = false;
        auto incident = performOneMigrationWithContext(context, needsRetry);
        if (incident || !needsRetry) return incident;
    }
    Incident crashed = Incident::make(IncidentKind::Crashed, rep_, description() + " \u2014 Crashed");
    captureDiagnosticsForIncident(crashed, Capture::Asynchronous);
    return crashed;
}

std::optional<Incident> PivrantPlugin::performOneMigrationWithContext(const common::Value& context,
                                                                       bool& needsRetry) const {
    const double timeout = shouldWatchdogPluginsAfterTimeout() ? timeout_ : 0;
    auto connection = PluginWrapperConnection::connection();
    if (!connection) {
        migrationLog(kPivrantPluginCaller, kLogLevelError, "Out-of-process execution did fail for %{public}s with %{public}@", description(),
                     connection.error());
        needsRetry = true;
        return std::nullopt;
    }
    auto wrapper = std::move(*connection);
    wrapper->resume();
    platform::Queue queue = platform::Queue::serial("com.tamsor.pivrantor.pluginCompletionSerialQueue");
    auto attempt = std::make_shared<Attempt>();
    const std::string description = this->description();
    const auto rep = rep_;

    platform::Timer timer;
    if (timeout > 0) {
        const auto delay = std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(timeout));
        timer = platform::Timer::start(
            queue, delay, platform::Repeat::Once,
            [attempt, wrapper, description, rep, timeout] {
                if (attempt->outcome != Outcome::Pending) return;
                attempt->outcome = Outcome::WatchdogFired;
                const pid_t pid = wrapper->pid();
                migrationLog(kPivrantPluginCaller, kLogLevelError, "Out-of-process execution will watchdog %{public}s pid %d after %g seconds",
                             description, pid, timeout);
                if (isInternalBuild())
                    migrationLog(kPivrantPluginCaller, kLogLevelError,
                                 "(Internal Only) You can disable the watchdog as mobile: defaults write "
                                 "com.tamsor.migration VPWatchdogPluginsAfterTimeout -bool NO");
                const std::string after = "after " + formatSeconds(timeout) + " seconds";
                attempt->incident = Incident::make(
                    IncidentKind::Watchdog, rep,
                    description + (pid > 0 ? " - Got Watchdogged, pid " + std::to_string(pid) + ", " + after
                                           : " - Attempted watchdog failed (couldn't find the pid) " + after));
                captureDiagnosticsForIncident(*attempt->incident, Capture::Synchronous, pid);
                if (pid > 0)
                    wrapper->killWrapper();
                else
                    // Nothing is killed without a confirmed pid; ending the connection still
                    // completes the attempt, so the run cannot hang on this wrapper.
                    wrapper->invalidate();
            },
            platform::Clock::Uptime, delay);
    }

    wrapper->runPlugin(rep_ ? rep_->path : std::string(), context, queue,
                       [attempt, description, rep, timer](common::Result<bool> result) {
                           if (timer) timer.cancel();
                           if (attempt->outcome == Outcome::Pending) attempt->outcome = Outcome::Completed;
                           if (!result || !*result) {
                               if (attempt->outcome == Outcome::WatchdogFired) {
                                   migrationLog(kPivrantPluginCaller, kLogLevelError,
                                                "Out-of-process execution did get watchdogged for %{public}s with %{public}@",
                                                description, result ? std::optional<common::Error>() : result.error());
                               } else if (!result) {
                                   migrationLog(kPivrantPluginCaller, kLogLevelError, "Out-of-process execution did fail for %{public}s with %{public}@",
                                                description, result.error());
                                   attempt->needsRetry = true;
                               } else {
                                   attempt->incident = Incident::make(IncidentKind::ReturnedFalse, rep,
                                                                      description + " - Returned NO from -performMigration:");
                                   captureDiagnosticsForIncident(*attempt->incident, Capture::Asynchronous);
                               }
                           }
                           attempt->finished.signal();
                       });
    attempt->finished.wait();  // the completion has cancelled the timer
    wrapper->invalidate();
    // The outcome is final once the completion has run; read it on the queue that wrote it.
    std::optional<Incident> incident;
    queue.sync([&] {
        incident = attempt->incident;
        needsRetry = attempt->needsRetry;
    });
    return incident;
}

}  // namespace pivrantor

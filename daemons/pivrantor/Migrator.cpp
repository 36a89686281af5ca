#include "daemons/pivrantor/Migrator.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>

#include "daemons/pivrantor/MigrationState.h"
#include "daemons/pivrantor/MigrationWatchdog.h"
#include "daemons/pivrantor/MonitorApp.h"
#include "daemons/pivrantor/UnlockScreen.h"
#include "daemons/pivrantor/UserDataDisposition.h"
#include "daemons/pivrantor/Whitelist.h"
#include "platform/cpumonitor/CpuUsageMonitor.h"
#include "platform/device/Device.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/launch/Launch.h"
#include "platform/migration/MigrationContext.h"
#include "platform/migration/MigrationEnvironment.h"
#include "platform/migration/MigrationLog.h"
#include "platform/migration/PivrantorProtocol.h"
#include "platform/migration/PluginFileSystemRep.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/notify/Notify.h"
#include "platform/systemapps/ProgressWindow.h"

namespace pivrantor {

using namespace platform::migration;
using platform::Queue;
using platform::systemapps::ProgressWindow;

namespace {

constexpr std::string_view kMigratorCaller = "VPMigrator";
constexpr auto kProgressTick = std::chrono::milliseconds(100);
constexpr int kProgressWindowOptions = 5;
constexpr int kDefaultContextLevel = 0;
constexpr int kTestWindowLevel = 3000;
constexpr double kTestWindowSeconds = 15;

// The one window of the process; touched only on the main queue.
std::unique_ptr<ProgressWindow>& progressWindow() {
    static auto* window = new std::unique_ptr<ProgressWindow>();
    return *window;
}

void setWindowVisible(bool visible) {
    if (progressWindow()) progressWindow()->setVisible(visible);
}

void setWindowProgress(float progress) {
    if (progressWindow()) progressWindow()->setProgressValue(progress);
}

// On the device's continuous clock, which runs ahead with it.
double monotonicSeconds() { return static_cast<double>(platform::clockNow(platform::Clock::Continuous)) / 1e9; }

std::optional<std::string> lastBuildVersion() {
    auto env = MigrationEnvironment::open();
    return env ? env->lastBuildVersion() : std::nullopt;
}

// The context is for one run: once the plug-ins have seen it, it is gone.
void clearRestoreContext() {
    auto env = MigrationEnvironment::open();
    if (!env) return;
    if (auto cleared = env->clearContext(); !cleared)
        migrationLog(kMigratorCaller, kLogLevelError, "Cannot clear the restore context: %{public}@", cleared.error());
}

RunConditions runConditions(const std::optional<std::string>& lastBuild) {
    RunConditions conditions;
    auto lock = platform::device::Device::shared().lockState();
    migrationLog(kMigratorCaller, kLogLevelDebug, "QSKUserTypeDeviceMode returned error %{public}@ result %{public}s",
                 lock ? std::optional<common::Error>() : lock.error(), lock ? lock->deviceMode : std::string());
    conditions.deviceIsMultiUser = lock && lock->deviceMode == "MultiUser";
    conditions.sessionIsLoginWindow = platform::launch::sessionName() == "LoginWindow";
    migrationLog(kMigratorCaller, kLogLevelDebug, "QSKUserSessionIsLoginWindow returned error (null) result %{BOOL}d",
                 conditions.sessionIsLoginWindow);
    conditions.lastBuildVersion = lastBuild;
    return conditions;
}

// Waits, once per process, for the signal a developer posts to let the plug-ins start.
void waitForExecutePluginsSignal() {
    static auto* arrived = new platform::Semaphore(0);
    static auto* registration = [] {
        auto registered = platform::notify::registerHandler(kExecutePluginsNotification, Queue::serial("com.tamsor.pivrantor.executePlugins"), [] {
            migrationLog(kMigratorCaller, kLogLevelInfo, "Received com.tamsor.migration.executePlugins ombrin notification");
            arrived->signal();
        });
        if (!registered) migrationLog(kMigratorCaller, kLogLevelError, "Cannot wait for the execute-plugins signal: %{public}@", registered.error());
        return new std::optional<platform::notify::Registration>(registered ? std::optional(std::move(*registered)) : std::nullopt);
    }();
    if (!*registration) return;
    migrationLog(kMigratorCaller, kLogLevelInfo,
                 "Deferring plugin execution until com.tamsor.migration.executePlugins ombrin notification arrives");
    arrived->wait();
}

}  // namespace

common::Value Migrator::dispositionDictionary(const std::optional<std::string>& build,
                                              const std::optional<std::string>& lastBuild) {
    static const Queue queue = Queue::serial("com.tamsor.pivrantor.userDataDispositionQueue");
    if (!build) return {};
    return queue.syncValue([&]() -> common::Value {
        auto env = MigrationEnvironment::open();
        if (!env) return makeDispositionDictionary({}, *build, lastBuild);
        auto stored = env->userDataDisposition();
        if (stored && isDispositionCurrent(*stored, *build)) return *stored;
        if (stored)
            migrationLog(kMigratorCaller, kLogLevelDebug,
                         "Disposition dictionary with build version %{public}@ is out of date relative to current build version %{public}s",
                         stored->find(kBuildVersionKey), *build);
        const common::Value context = env->contextDictionary();
        common::Value made = makeDispositionDictionary(context, *build, lastBuild);
        migrationLog(kMigratorCaller, kLogLevelDebug, "Did create disposition dictionary from context %{public}@", context);
        if (auto kept = env->setUserDataDisposition(made); !kept)
            migrationLog(kMigratorCaller, kLogLevelError, "Cannot keep the disposition dictionary: %{public}@", kept.error());
        return made;
    });
}

Migrator::GatheredPlugins Migrator::gatherPlugins(const std::optional<std::string>& lastBuild) {
    return gatherPlugins(PluginFileSystemRep::allReps(), runConditions(lastBuild));
}

Migrator::GatheredPlugins Migrator::gatherPlugins(const std::vector<PluginFileSystemRep>& reps, const RunConditions& conditions) {
    GatheredPlugins gathered;
    gathered.hasPlugins = !reps.empty();
    migrationLog(kMigratorCaller, kLogLevelDebug, "Found %zu items in migration plugin directory.", reps.size());

    const bool runUserAgnostic = shouldRunUserAgnosticPlugins(conditions);
    const bool runExcludedFromFirstLogin = shouldRunPluginsExcludedFromFirstLogin(conditions);
    if (runUserAgnostic) migrationLog(kMigratorCaller, kLogLevelInfo, "Will run user agnostic migration plugins");
    if (runExcludedFromFirstLogin) migrationLog(kMigratorCaller, kLogLevelInfo, "Will run plugins excluded from first login");

    std::map<std::string, PluginFileSystemRep, std::less<>> byIdentifier;
    for (const PluginFileSystemRep& rep : reps) {
        const bool entered = !rep.name.starts_with(".") && rep.name.ends_with(kPluginBundleExtension) &&
                             rep.isBundleValid && rep.bundleIdentifier;
        if (entered) {
            byIdentifier.insert_or_assign(*rep.bundleIdentifier, rep);
            continue;
        }
        if (!rep.name.starts_with(".") && rep.name.ends_with(kPluginBundleExtension))
            migrationLog(kMigratorCaller, kLogLevelError, "Error instantiating bundle for migration plugin %{public}s: %{public}s",
                         rep.path, rep.problem.empty() ? std::string("no bundle identifier") : rep.problem);
        migrationLog(kMigratorCaller, kLogLevelDebug, "Ignoring plugin directory item: %{public}s", rep.path);
    }

    std::size_t willRun = 0;
    const auto add = [&](const PluginSpecifier& row, bool userAgnostic, bool groupMayRun) {
        std::optional<PluginFileSystemRep> rep;
        if (auto found = byIdentifier.find(row.identifier()); groupMayRun && found != byIdentifier.end()) rep = found->second;
        PivrantPlugin plugin(std::string(row.identifier()), std::move(rep), userAgnostic);
        plugin.setTimeEstimate(plugin.existsAndShouldRun() ? row.estimate() : 0);
        plugin.setTimeout(row.timeout());
        if (plugin.existsAndShouldRun()) ++willRun;
        gathered.plugins.push_back(std::move(plugin));
    };
    for (const PluginSpecifier& row : orderedUserAgnosticPluginSpecifiers()) add(row, true, runUserAgnostic);
    for (const PluginSpecifier& row : orderedUserSpecificPluginSpecifiers())
        add(row, false, !row.isExcludedFromFirstLogin() || runExcludedFromFirstLogin);
    migrationLog(kMigratorCaller, kLogLevelDebug, "Gathered %zu migration plugins", willRun);
    return gathered;
}

bool Migrator::unlockKeyBag() {
    auto lock = platform::device::Device::shared().lockState();
    if (!lock) migrationLog(kMigratorCaller, kLogLevelError, "Cannot read the lock state: %{public}@", lock.error());
    // The stashed key bag opens exactly when the device is not locked.
    const int loadResult = !lock || !lock->locked ? 0 : 1;
    if (loadResult == 0) {
        migrationLog(kMigratorCaller, kLogLevelInfo, "Keybag loaded successfully");
        return true;
    }
    migrationLog(kMigratorCaller, kLogLevelInfo, "Unable to load keybag. Load result %d", loadResult);
    if (lock->unlockedSinceBoot) return true;
    MigrationState::shared().setMigrationPhaseDescription("Waiting for user unlock");
    migrationLog(kMigratorCaller, kLogLevelDebug, "We need to unlock the device. Bringing up the unlock screen...");
    if (!UnlockScreen::bringUpAndWaitUntilUnlocked()) return false;
    migrationLog(kMigratorCaller, kLogLevelDebug, "Unlocked. Continuing...");
    return true;
}

void Migrator::migrate(const MigrateRequest& request, common::OnceCallback<void(std::int64_t)> resultHandler,
                       common::OnceCallback<void()> completion) {
    MigrationState& state = MigrationState::shared();
    // The invocation's completion runs only when the client is answered at admission; a client
    // that starts the migration is completed directly at its end.
    auto ownCompletion = std::make_shared<common::OnceCallback<void()>>(std::move(completion));
    ClientInvocation invocation;
    invocation.checkNecessity = request.checkNecessity;
    invocation.earlyResultsPluginIdentifier = request.lastRelevantPlugin;
    invocation.resultsHandler = std::move(resultHandler);
    invocation.completion = [ownCompletion] {
        if (*ownCompletion) std::move (*ownCompletion)();
    };
    invocation.pid = request.clientPid;
    const auto build = MigrationEnvironment::buildVersion();
    const auto lastBuild = lastBuildVersion();
    if (!state.shouldStartMigration(std::move(invocation), build, lastBuild)) return;
    auto completeThisRequest = std::exchange(*ownCompletion, {});

    state.willStartMigration();
    state.setMigrationPhaseDescription("Preparing to migrate");
    migrationLog(kMigratorCaller, kLogLevelInfo, "Starting data migration...");
    if (!unlockKeyBag()) {
        // No plug-in may run before the key bag can be used; the build stays unrecorded so the
        // next start migrates again.
        migrationLog(kMigratorCaller, kLogLevelError, "Giving up data migration: the device could not be unlocked");
        state.setMigrationPhaseDescription("Notifying clients of completion");
        state.sendMigrationResultsToClients(false, std::nullopt);
        if (completeThisRequest) std::move(completeThisRequest)();
        state.setMigrationPhaseDescription(std::nullopt);
        return;
    }
    state.setMigrationPhaseDescription("Gathering plugins");
    GatheredPlugins gathered = gatherPlugins(lastBuild);

    bool success = false;
    std::atomic<bool> done = false;
    platform::Semaphore completionSignal;
    if (gathered.hasPlugins) {
        migrationLog(kMigratorCaller, kLogLevelInfo, "Showing migration progress window");
        Queue::main().sync([] {
            progressWindow() = ProgressWindow::create(kProgressWindowOptions, kDefaultContextLevel, 0);
            progressWindow()->setVisible(true);
            progressWindow()->setProgressValue(0);
        });
    } else {
        migrationLog(kMigratorCaller, kLogLevelInfo, "No plugins. Not showing the migration progress window.");
        success = true;
        done = true;
        clearRestoreContext();
    }

    if (!done) {
        Queue::global().async([&] {
            if (request.testMigrationInfrastructureOnly) MigrationEnvironment::setTestMigrationInfrastructureOnly(true);
            success = performMigrationUsingPlugins(gathered.plugins, build, lastBuild);
            if (request.testMigrationInfrastructureOnly) MigrationEnvironment::setTestMigrationInfrastructureOnly(false);
            clearRestoreContext();
            done = true;
        });
        auto lastShown = std::make_shared<float>(0);
        platform::Timer timer = platform::Timer::start(
            Queue::main(), kProgressTick, platform::Repeat::Repeating,
            [this, &done, &completionSignal, lastShown, &timer] {
                if (done) {
                    migrationLog(kMigratorCaller, kLogLevelInfo, "Migration progress complete! Signaling...");
                    completionSignal.signal();
                    timer.cancel();
                    return;
                }
                const float progress = currentProgress();
                if (progress != *lastShown) {
                    setWindowProgress(progress);
                    *lastShown = progress;
                }
            },
            platform::Clock::Uptime, kProgressTick);
        auto visibility = platform::NotificationCenter::defaultCenter().addObserver(
            std::string(kChangeProgressWindowVisibilityNotification), nullptr, Queue::main(),
            [](const platform::Notification& notification) {
                if (auto visible = notification.details.boolAt(kProgressWindowVisibilityKey))
                    Queue::main().async([visible = *visible] { setWindowVisible(visible); });
            });
        auto monitor = std::make_shared<MonitorApp>();
        monitor->activate();
        migrationLog(kMigratorCaller, kLogLevelInfo, "Waiting for migration completion signal");
        completionSignal.wait();
        migrationLog(kMigratorCaller, kLogLevelInfo, "Received migration completion signal");
        visibility.remove();
        Queue::main().sync([&] {
            timer.cancel();
            setWindowVisible(false);
        });
        monitor->terminate();
    }
    if (gathered.hasPlugins) Queue::main().sync([] { setWindowProgress(1); });

    state.setMigrationPhaseDescription("Notifying clients of completion");
    state.sendMigrationResultsToClients(success, build);
    if (auto posted = platform::notify::post(kMigrationDidFinishNotification); !posted)
        migrationLog(kMigratorCaller, kLogLevelError, "Cannot post the end of the migration: %{public}@", posted.error());
    migrationLog(kMigratorCaller, kLogLevelInfo, "Data migration complete; waiting 3 seconds.");
    Queue::main().sync([] {
        setWindowVisible(false);
        progressWindow().reset();
    });
    if (completeThisRequest) std::move(completeThisRequest)();
    state.setMigrationPhaseDescription(std::nullopt);
}

bool Migrator::performMigrationUsingPlugins(const std::vector<PivrantPlugin>& plugins, const std::optional<std::string>& build,
                                            const std::optional<std::string>& lastBuild) {
    MigrationState& state = MigrationState::shared();
    state.willRunPlugins(plugins);
    const common::Value disposition = dispositionDictionary(build, lastBuild);
    const std::string* reason = disposition.stringAt(kReasonKey);
    migrationLog(kMigratorCaller, kLogLevelInfo, "%{public}s",
                 reason ? *reason : "Migrating for unknown reason with " + build.value_or("(null)"));
    migrationLog(kMigratorCaller, kLogLevelInfo, "Plugins to be run:");
    for (const PivrantPlugin& plugin : plugins)
        if (plugin.existsAndShouldRun()) migrationLog(kMigratorCaller, kLogLevelInfo, "\t%{public}s", plugin.description());

    if (auto env = MigrationEnvironment::open(); env && env->waitForExecutePluginsSignalMarker()) waitForExecutePluginsSignal();

    double total = 0;
    for (const PivrantPlugin& plugin : plugins) {
        if (!plugin.existsAndShouldRun()) continue;
        migrationLog(kMigratorCaller, kLogLevelInfo, "%{public}s estimates a migration time of %g seconds", plugin.description(),
                     plugin.timeEstimate());
        total += plugin.timeEstimate();
    }
    migrationLog(kMigratorCaller, kLogLevelInfo, "Total migration estimate is %g seconds", total);
    // Reported only when the daemon uses more than a whole core over one and a half times the
    // estimate; at least a second, since small estimates round down to none.
    const int cpuInterval = std::max(1, static_cast<int>(1.5 * total));
    if (auto limited = platform::cpumonitor::setCpuUsageMonitor(100, cpuInterval); !limited)
        migrationLog(kMigratorCaller, kLogLevelError, "Cannot set the CPU usage limit: %{public}@", limited.error());
    progressQueue_.sync([&] { progress_.reset(total); });

    const common::Value context = MigrationContext::fromValue(disposition).toValue();
    bool success = true;
    for (const PivrantPlugin& plugin : plugins) {
        if (plugin.existsAndShouldRun()) {
            const std::string description = plugin.description();
            state.pluginWillRun(plugin, "Running plugin " + description);
            const double started = monotonicSeconds();
            progressQueue_.sync([&] {
                progress_.noteStart(started);
                migrationLog(kMigratorCaller, kLogLevelNotice,
                             "migration start %f; estimate remaining %f; total %f; estimate for next migrator %f", started,
                             progress_.estimatedTotalRemainingDuration(), progress_.estimatedTotalDuration(),
                             plugin.timeEstimate());
            });
            migrationLog(kMigratorCaller, kLogLevelNotice, "Beginning migration for %{public}s; estimate is %g seconds", description,
                         plugin.timeEstimate());
            MigrationWatchdog watchdog(description);
            watchdog.resume();
            std::optional<Incident> incident = plugin.performMigrationWithContext(context);
            watchdog.cancel();
            const double duration = monotonicSeconds() - started;
            success = success && !incident;
            migrationLog(kMigratorCaller, kLogLevelNotice, "... completed migration for %{public}s (%g s) with success %d%{public}s",
                         description, duration, !incident, incident ? " " + incident->details : std::string());
            progressQueue_.sync([&] { progress_.subtractEstimate(plugin.timeEstimate()); });
            state.pluginDidFinish(plugin, !incident, duration, std::move(incident), "Finished plugin " + description);
        }
        state.sendMigrationResultsToClientsInterestedInEarlyResults(plugin.identifier());
    }
    if (auto restored = platform::cpumonitor::restoreCpuUsageMonitorDefaults(); !restored)
        migrationLog(kMigratorCaller, kLogLevelError, "Cannot restore the CPU usage limit: %{public}@", restored.error());
    const double runDuration = progressQueue_.syncValue(
        [&] { return progress_.hasStarted() ? monotonicSeconds() - progress_.migrationStartTime() : 0.0; });
    state.reportTelemetry(runDuration, disposition);
    state.persistIfNecessary();
    return success;
}

float Migrator::currentProgress() {
    return progressQueue_.syncValue([&] { return progress_.currentProgress(monotonicSeconds()); });
}

bool Migrator::isMigrationNeeded(pid_t clientPid) {
    return MigrationState::buildVersionRequiresMigration(MigrationEnvironment::buildVersion(), lastBuildVersion(), clientPid);
}

std::uint64_t Migrator::userDataDisposition() {
    return dispositionBits(dispositionDictionary(MigrationEnvironment::buildVersion(), lastBuildVersion()));
}

std::optional<std::string> Migrator::previousBuildVersion() {
    const common::Value disposition = dispositionDictionary(MigrationEnvironment::buildVersion(), lastBuildVersion());
    const std::string* previous = disposition.stringAt(kPreviousBuildVersionKey);
    return previous ? std::optional(*previous) : std::nullopt;
}

std::vector<std::string> Migrator::orderedPluginDescriptions() {
    std::vector<std::string> descriptions;
    for (const PivrantPlugin& plugin : gatherPlugins(lastBuildVersion()).plugins)
        if (plugin.existsAndShouldRun()) descriptions.push_back(plugin.description());
    return descriptions;
}

void Migrator::forceMigrationOnNextReboot() {
    migrationLog(kMigratorCaller, kLogLevelInfo, "Forcing migration on next reboot...");
    auto env = MigrationEnvironment::open();
    if (!env) return;
    if (auto cleared = env->clearLastBuildVersionAndResult(); !cleared)
        migrationLog(kMigratorCaller, kLogLevelError, "Cannot forget the last migration: %{public}@", cleared.error());
}

void Migrator::reportMigrationFailure() {
    auto env = MigrationEnvironment::open();
    if (env && env->continuousIntegrationMarker()) {
        migrationLog(kMigratorCaller, kLogLevelInfo, "Skipping report of migration failure due to continuous integration configuration");
        return;
    }
    MigrationState::shared().setNeedsMigrationFailureReport();
}

void Migrator::testMigrationUI(bool progress, bool invert, common::OnceCallback<void()> completion) {
    migrationLog(kMigratorCaller, kLogLevelInfo, "Testing migration UI...");
    std::unique_ptr<ProgressWindow> window;
    Queue::main().sync([&] {
        window = ProgressWindow::createForTest(progress, kTestWindowLevel, invert);
        window->setVisible(true);
        window->setProgressValue(0);
    });
    const auto started = std::chrono::steady_clock::now();
    float shown = 0;
    platform::Semaphore never;
    for (;;) {
        (void)never.waitFor(kProgressTick);
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (elapsed >= kTestWindowSeconds) break;
        const float fraction = static_cast<float>(elapsed / kTestWindowSeconds);
        if (fraction != shown) {
            Queue::main().sync([&] { window->setProgressValue(fraction); });
            shown = fraction;
        }
    }
    Queue::main().sync([&] {
        window->setProgressValue(1);
        window->setVisible(false);
        window.reset();
    });
    std::move(completion)();
}

}  // namespace pivrantor
